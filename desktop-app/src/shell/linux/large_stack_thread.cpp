/*
 * Runs a job to completion on a new pthread with a caller-chosen stack size, blocking the caller
 * until it ends.
 */
#include <pthread.h>

#include <cstring>
#include <string>

#include "platform/large_stack_thread.hpp"
#include "platform/thread.hpp"

namespace orvane::platform {
namespace {

struct Job {
    std::string name;
    const std::function<void()>* job;
};

void* thread_main(void* raw) {
    auto* job = static_cast<Job*>(raw);
    set_current_thread_name(job->name);
    (*job->job)();
    return nullptr;
}

}  // namespace

Result<void> run_on_thread_with_stack(std::size_t stack_bytes, std::string_view name,
                                      const std::function<void()>& job) {
    pthread_attr_t attr;
    if (int rc = pthread_attr_init(&attr); rc != 0) return fail(std::strerror(rc));
    Job state{std::string(name), &job};
    pthread_t thread{};
    // pthread calls return their error instead of setting errno; a size below PTHREAD_STACK_MIN
    // gives EINVAL here, which skips the creation.
    int rc = pthread_attr_setstacksize(&attr, stack_bytes);
    if (rc == 0) rc = pthread_create(&thread, &attr, thread_main, &state);
    pthread_attr_destroy(&attr);
    if (rc != 0) return fail(std::strerror(rc));
    // The thread reads `state` and the caller's `job` through pointers, so neither may go away
    // before it ends.
    pthread_join(thread, nullptr);
    return {};
}

}  // namespace orvane::platform
