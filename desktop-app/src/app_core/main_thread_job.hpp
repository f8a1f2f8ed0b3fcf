#pragma once

// A caller off the main thread that needs an answer from it, within a bound. One rule for every
// such wait: a job still queued when the caller gives up never runs (it is abandoned, so nothing
// acts later on an answer nobody waits for), and a job that had started just then is waited for.

#include <atomic>
#include <cstdint>
#include <expected>
#include <chrono>
#include <functional>
#include <future>
#include <memory>

namespace orvane::app {

enum class MainThreadJobFailure : std::uint8_t {
    timed_out,  // the wait gave up before the job started; it never will
    dropped,    // the main thread dropped the job unrun
};

// `post` hands a closure to the main thread (it may drop it, for example when its owner is gone).
template <class T>
std::expected<T, MainThreadJobFailure> run_main_thread_job_within(
    const std::function<void(std::function<void()>)>& post, std::chrono::milliseconds limit, std::function<T()> job) {
    enum : int { kPending, kRunning, kAbandoned };
    auto state = std::make_shared<std::atomic<int>>(kPending);
    // The closure alone holds the promise: one dropped unrun breaks it, and the wait sees that.
    auto promise = std::make_shared<std::promise<T>>();
    auto answer = promise->get_future();
    post([promise = std::move(promise), state, job = std::move(job)] {
        int expected = kPending;
        if (!state->compare_exchange_strong(expected, kRunning)) return;
        promise->set_value(job());
    });
    if (answer.wait_for(limit) != std::future_status::ready) {
        int expected = kPending;
        if (state->compare_exchange_strong(expected, kAbandoned)) {
            return std::unexpected(MainThreadJobFailure::timed_out);
        }
        answer.wait();  // it started just now: its answer is on the way
    }
    try {
        return answer.get();
    } catch (const std::future_error&) {
        return std::unexpected(MainThreadJobFailure::dropped);
    }
}

}  // namespace orvane::app
