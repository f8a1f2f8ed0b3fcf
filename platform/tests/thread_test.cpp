/*
 * Checks the thread helpers against the running kernel: names are cut to the length Linux keeps,
 * and a requested time slice is read back with a raw system call instead of trusting the helper's
 * answer. Both tests change settings on threads they start themselves, so the test runner's own
 * thread keeps its name, nice value and slice.
 */
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <thread>

#include "platform/thread.hpp"

namespace {
using namespace orvane::platform;

TEST(ThreadName, LongNamesAreCutToFifteenCharacters) {
    // Sixteen characters go in and fifteen come out, as Linux stores a thread name in 16 bytes
    // including the terminator.
    EXPECT_EQ(fit_thread_name("orvane-rt-worker"), "orvane-rt-worke");
    EXPECT_EQ(fit_thread_name("short"), "short");
    std::string seen;
    std::thread([&] {
        set_current_thread_name("orvane-rt-worker");
        seen = current_thread_name();
    }).join();
    EXPECT_EQ(seen, "orvane-rt-worke");
}

// Mirrors the kernel's sched_attr, 56 bytes without padding; the kernel fills it by offset, so
// order and widths must stay.
struct SchedAttrForTest {
    std::uint32_t size, policy;
    std::uint64_t flags;
    std::int32_t nice;
    std::uint32_t priority;
    std::uint64_t runtime, deadline, period;
    std::uint32_t util_min, util_max;
};

// What the kernel holds for the calling thread: its slice in microseconds and its nice value.
std::pair<std::uint64_t, int> own_slice_and_nice() {
    SchedAttrForTest attr;
    std::memset(&attr, 0, sizeof attr);
    if (::syscall(SYS_sched_getattr, 0, &attr, static_cast<unsigned>(sizeof attr), 0u) != 0) return {0, 0};
    // The kernel counts in nanoseconds: 300000 becomes 300.
    return {attr.runtime / 1000, attr.nice};
}

TEST(ThreadTimeSlices, TheSliceIsHeldInheritedByNewThreadsAndTheNiceValueKept) {
    std::optional<std::chrono::microseconds> granted;
    std::pair<std::uint64_t, int> after{}, in_child{};
    std::thread([&] {
        // A nice value the request must not reset (raising it needs no privilege).
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 5);
        granted = request_short_time_slices(std::chrono::microseconds{300});
        after = own_slice_and_nice();
        std::thread([&] { in_child = own_slice_and_nice(); }).join();
    }).join();
    if (!granted) GTEST_SKIP() << "this kernel keeps no time slice of a thread's own";
    EXPECT_EQ(granted->count(), 300);
    EXPECT_EQ(after.first, 300u);
    EXPECT_EQ(after.second, 5);
    EXPECT_EQ(in_child.first, 300u) << "a thread started afterwards runs in the same slices";
}

}  // namespace
