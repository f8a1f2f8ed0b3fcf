// The TV-remote scan against a BlueZ slow to answer (python3-dbusmock's template on a private bus,
// every listing, discovery call and property read answered after a delay), the scan window left
// out. Many devices on one adapter: the time is reported in delays waited (`delays`), which grows
// with the devices when each is asked apart. Many adapters whose every call is slow, at a twentieth
// of the program's figures (calls answered after 350 ms under a 400 ms bound, for 7 s under 8 s):
// the time is reported against that bound (`of_calls_bound`), which the scan's one deadline keeps
// near 1 however many adapters there are.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "orvane_keyboard/tv_remote.hpp"
#include "platform/testing/bluez_mock.hpp"

namespace {

using namespace std::chrono_literals;

// A BlueZ with `adapters` adapters of `devices` advertising remotes each, answering after `delay`.
std::unique_ptr<orvane::platform::fakes::BluezMock> slow_bluez_with_remotes(int adapters, int devices,
                                                                            std::chrono::milliseconds delay) {
    auto mock = orvane::platform::fakes::BluezMock::start();
    if (!mock) return nullptr;
    for (int a = 0; a < adapters; ++a) {
        const std::string adapter = "hci" + std::to_string(a);
        mock->add_adapter(adapter);
        for (int d = 0; d < devices; ++d) {
            char address[32];
            std::snprintf(address, sizeof address, "A4:C1:38:00:%02X:%02X", a, d);
            mock->add_advertiser(address, "Mi Remote", {std::string(orvane::keyboard::android_tv_voice_service_uuid)},
                                 -60, adapter);
        }
    }
    mock->answer_after(delay);
    return mock;
}

void run_slow_scan(benchmark::State& state, int adapters, int devices, std::chrono::milliseconds delay,
                   std::chrono::milliseconds calls_bound) {
    double seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto mock = slow_bluez_with_remotes(adapters, devices, delay);
        if (!mock) {
            state.SkipWithError(orvane::platform::fakes::BluezMock::start_error().c_str());
            return;
        }
        auto ble = orvane::platform::make_bluez_client();
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        auto endpoints = orvane::keyboard::scan_tv_remote_ble_endpoints(
            *ble, 0ms, [](std::chrono::milliseconds) {}, calls_bound);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize(endpoints);
        state.PauseTiming();
        ble.reset();
        mock.reset();
        state.ResumeTiming();
    }
    const double per_scan = seconds / static_cast<double>(state.iterations());
    state.counters["delays"] = per_scan / std::chrono::duration<double>(delay).count();
    state.counters["of_calls_bound"] = per_scan / std::chrono::duration<double>(calls_bound).count();
}

// 40 devices on one adapter, each call answered after 50 ms.
void BM_TvRemoteScanFortyDevicesSlowBluez(benchmark::State& state) {
    run_slow_scan(state, 1, 40, 50ms, orvane::keyboard::tv_remote_scan_calls_bound);
}
BENCHMARK(BM_TvRemoteScanFortyDevicesSlowBluez)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// Four adapters of one remote each, each call answered after 350 ms under a 400 ms bound.
void BM_TvRemoteScanFourAdaptersSlowBluez(benchmark::State& state) { run_slow_scan(state, 4, 1, 350ms, 400ms); }
BENCHMARK(BM_TvRemoteScanFourAdaptersSlowBluez)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
