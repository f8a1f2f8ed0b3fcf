// The cost of one look of the keyboard's audio connection supervisor while no voice keyboard is on
// Bluetooth (the state it spends most of its life in on a machine without one): the presence check
// over every protocol driver, under the HID enumeration lock, against the system's own HID and
// serial ports. Its share of the 1 s absent poll and of the 2 s covered poll is reported beside it.
#include <benchmark/benchmark.h>

#include <chrono>

#include "keyboard/audio_discovery.hpp"
#include "orvane_keyboard/driver.hpp"
#include "platform/ble.hpp"
#include "orvane_keyboard/zmk_driver.hpp"
#include "platform/hid.hpp"
#include "platform/serial_port.hpp"

namespace {

void BM_KeyboardSupervisorAbsentTick(benchmark::State& state) {
    using namespace orvane;
    auto hid = platform::make_program_hid_backend();
    auto serial = platform::make_program_serial_ports();
    keyboard::KeyboardDrivers drivers(
        *hid, std::make_unique<keyboard::ZmkDriver>(*hid, *serial),
        std::make_unique<keyboard::NotBuiltDriver>(keyboard::OrvaneKeyboardProtocolId::android_tv,
                                                   keyboard::android_tv_capabilities));
    voice_keyboard::DriverCandidateScan scan(drivers);
    voice_keyboard::HidEnumerationLock lock;
    auto ble = platform::make_bluez_client();
    voice_keyboard::BleKeyboardLinkState links(*ble);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        auto present = voice_keyboard::rx83154_bluetooth_keyboard_present(lock, scan, links);
        benchmark::DoNotOptimize(present);
    }
    const double seconds_per_tick = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                                    static_cast<double>(state.iterations());
    state.counters["share_of_1s_poll_pct"] = seconds_per_tick / 1.0 * 100.0;
    state.counters["share_of_2s_poll_pct"] = seconds_per_tick / 2.0 * 100.0;
}
BENCHMARK(BM_KeyboardSupervisorAbsentTick)->Unit(benchmark::kMicrosecond);

}  // namespace
