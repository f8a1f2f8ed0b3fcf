#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "platform/thread.hpp"

namespace orvane::platform {
namespace {

// The kernel's own layout of sched_setattr(2)'s argument; glibc has no wrapper before 2.41.
struct KernelSchedAttr {
    std::uint32_t size;
    std::uint32_t sched_policy;
    std::uint64_t sched_flags;
    std::int32_t sched_nice;
    std::uint32_t sched_priority;
    std::uint64_t sched_runtime;
    std::uint64_t sched_deadline;
    std::uint64_t sched_period;
    std::uint32_t sched_util_min;
    std::uint32_t sched_util_max;
};

bool read_own_sched_attr(KernelSchedAttr& attr) {
    std::memset(&attr, 0, sizeof attr);
    return ::syscall(SYS_sched_getattr, 0, &attr, static_cast<unsigned>(sizeof attr), 0u) == 0;
}

}  // namespace

std::string fit_thread_name(std::string_view name) { return std::string(name.substr(0, kMaxThreadNameLength)); }

void set_current_thread_name(std::string_view name) {
    ::pthread_setname_np(::pthread_self(), fit_thread_name(name).c_str());
}

std::string current_thread_name() {
    char name[kMaxThreadNameLength + 1] = {};
    if (::pthread_getname_np(::pthread_self(), name, sizeof name) != 0) return {};
    return name;
}

std::optional<std::chrono::microseconds> request_short_time_slices(std::chrono::microseconds slice) {
    KernelSchedAttr attr;
    if (!read_own_sched_attr(attr)) return std::nullopt;
    // Real-time and deadline threads are scheduled by other rules; a slice means nothing to them.
    if (attr.sched_policy != SCHED_OTHER && attr.sched_policy != SCHED_BATCH) return std::nullopt;
    attr.size = sizeof attr;
    attr.sched_flags = 0;
    attr.sched_runtime = static_cast<std::uint64_t>(std::chrono::nanoseconds(slice).count());
    // The policy and nice value read above go back unchanged: only the slice is asked for.
    if (::syscall(SYS_sched_setattr, 0, &attr, 0u) != 0) return std::nullopt;
    if (!read_own_sched_attr(attr) || attr.sched_runtime == 0) return std::nullopt;
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::nanoseconds(attr.sched_runtime));
}

}  // namespace orvane::platform
