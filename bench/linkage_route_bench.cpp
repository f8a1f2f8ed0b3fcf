// A linked input device's key, from its report on the device's link to the call of the shortcut
// routing, through the device input monitor as the linkage runs it (10 ms poll, real clock): the
// p99 of that latency against the poll period in the same run, whose target is at most the poll
// period plus 1 ms.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "orvane_keyboard/input_monitor.hpp"
#include "platform/testing/scripted_hid.hpp"

namespace {

using LinkageBenchClock = std::chrono::steady_clock;

void BM_LinkedKeyReportToRoute(benchmark::State& state) {
    using namespace orvane;
    platform::testing::ScriptedReportHid hid{{platform::testing::scripted_remote_collection("/dev/hidraw-bench")}};
    std::mutex lock;
    std::condition_variable routed_cv;
    std::uint64_t routed = 0;
    LinkageBenchClock::time_point routed_at{};
    keyboard::DeviceInputRouting routing;
    routing.triggers = {"voice"};
    routing.route = [&](std::size_t, bool) {
        const auto now = LinkageBenchClock::now();
        std::lock_guard guard(lock);
        routed_at = now;
        ++routed;
        routed_cv.notify_all();
    };
    keyboard::DeviceInputMonitorRequest request{
        keyboard::InputDeviceIdentity{.device_id = "bench", .vendor_id = 0x1234, .product_id = 0x5678},
        std::chrono::hours(1), std::chrono::milliseconds(10)};
    std::atomic<bool> stop{false};
    std::thread monitor([&] { (void)keyboard::monitor_device_input(hid, request, stop, routing); });
    while (hid.opens() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));

    std::vector<double> latencies_ms;
    bool down = false;
    for (auto _ : state) {
        std::unique_lock guard(lock);
        const std::uint64_t before = routed;
        guard.unlock();
        // The voice key down, then its usage-0 release: every report routes one edge.
        down = !down;
        const auto sent_at = LinkageBenchClock::now();
        hid.send(down ? std::vector<std::uint8_t>{0xCF, 0x00} : std::vector<std::uint8_t>{0x00, 0x00});
        guard.lock();
        routed_cv.wait(guard, [&] { return routed > before; });
        latencies_ms.push_back(std::chrono::duration<double, std::milli>(routed_at - sent_at).count());
        guard.unlock();
        // A pause of its own between keys, so a report meets the monitor anywhere in its poll.
        std::this_thread::sleep_for(std::chrono::microseconds(1'300 * (latencies_ms.size() % 7)));
    }
    stop = true;
    monitor.join();
    std::ranges::sort(latencies_ms);
    const auto at = [&](double q) {
        return latencies_ms.empty()
                   ? 0.0
                   : latencies_ms[std::min(latencies_ms.size() - 1, static_cast<std::size_t>(q * latencies_ms.size()))];
    };
    state.counters["p50_ms"] = at(0.50);
    state.counters["p99_ms"] = at(0.99);
    state.counters["poll_ms"] = 10.0;
    state.counters["target_ms"] = 11.0;
}
BENCHMARK(BM_LinkedKeyReportToRoute)->Unit(benchmark::kMillisecond)->Iterations(200)->UseRealTime();

}  // namespace
