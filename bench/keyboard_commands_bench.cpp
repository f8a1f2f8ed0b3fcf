// The voice keyboard's device commands over the simulated RX83154: `write_orvane_keymap` of its 82
// keys through the page-command dispatcher (argument reading, the keyboard's lookup, the verified
// writes and the read-back), against the driver's bare verified write of the same 82 keys (goal at
// most 1.2×); and one runtime status-lighting update (sync off, three keys written and read back,
// the main effect), against one bare key lighting write of the driver (goal at most 4×, for its
// four writes). The pairs are also measured interleaved, each iteration running both forms.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <vector>

#include "app_settings/preferred_audio_input.hpp"
#include "base/runtime.hpp"
#include "keyboard/audio_discovery.hpp"
#include "keyboard/device_lighting.hpp"
#include "keyboard/module.hpp"
#include "keyboard/software_remap.hpp"
#include "orvane_keyboard/device_keymap_records.hpp"
#include "orvane_keyboard/rx83154_driver.hpp"
#include "platform/testing/ble_fakes.hpp"
#include "platform/testing/fakes.hpp"
#include "platform/testing/rx83154_simulator.hpp"
#include "platform/testing/serial_fakes.hpp"
#include "settings_store/settings_store.hpp"
#include "surfaces/exit_tasks.hpp"
#include "surfaces/page_commands.hpp"
#include "surfaces/procedures.hpp"
#include "surfaces/rpc.hpp"
#include "surfaces/setup_steps.hpp"
#include "surfaces/surfaces.hpp"

namespace {

namespace vk = orvane::voice_keyboard;
using orvane::surfaces::Json;

// Events of the firmware update go nowhere here.
class SilentPages final : public orvane::surfaces::PagePort {
public:
    // Both forms of emit drop their event, and a listener given to on_page_gone is never called.
    void emit(std::string_view, const Json&, std::optional<std::string_view>) override {}
    void emit_from_any_thread(std::string, Json, std::optional<std::string>) override {}
    void on_page_gone(PageGoneListener) override {}
    orvane::surfaces::WindowHost* windows() override { return nullptr; }
};

// Makes a store whose folders lie under the given home. The rig calls it with two different
// temporary folders, so its two stores don't write over each other's settings.
std::shared_ptr<orvane::settings_store::SettingsStore> keyboard_bench_settings(const std::filesystem::path& home) {
    return std::make_shared<orvane::settings_store::SettingsStore>(
        std::make_shared<orvane::platform::fakes::FakeAppDirectories>(home));
}

// Both keyboard modules over the simulated keyboard, their commands in a dispatcher of their own.
struct KeyboardCommandsRig {
    // Runs after all the members declared below have been built. Installing comes first because it
    // fills the tables that `call` goes through. The device id must then be found before the
    // keymap can be read, since that command takes it as an argument.
    KeyboardCommandsRig() {
        orvane::surfaces::Surfaces tables{page_commands, rpc, router, setup, exit_tasks};
        devices.install(tables);
        control.install(tables);
        auto listed = call("discover_orvane_devices", Json::object());
        device_id = listed.value().at(0).at("deviceId").get<std::string>();
        keymap = call("read_orvane_keymap", {{"deviceId", device_id}}).value();
        // The bare benchmarks skip the commands and need the driver's own target. It is resolved
        // from the first device of a fresh scan, as device_id is from the first one listed, so
        // both forms reach the one simulated keyboard.
        auto candidates = vk::scan_hid_candidates(devices.hid_enumeration_lock(), devices.candidate_scan());
        target = *vk::resolve_hardware_target(vk::build_device_list(*candidates).at(0));
    }

    // Turns the dispatcher's callback into a plain blocking call. The page call holds a pointer to
    // `args` and the callback a reference to `answered`, both living in this frame; waiting for
    // the answer before returning keeps them valid until the callback has run. A command that
    // never answers would block here forever.
    orvane::surfaces::CommandResult call(const std::string& command, Json args) {
        std::promise<orvane::surfaces::CommandResult> answered;
        auto answer = answered.get_future();
        orvane::surfaces::PageCall page_call{"main", "orvane-app://localhost/index.html", command, &args};
        page_commands.run_task(
            page_call, [&answered](orvane::surfaces::CommandResult result) { answered.set_value(std::move(result)); });
        return answer.get();
    }

    // The keymap with every key's binding set to one key name.
    Json keymap_of_all(const std::string& key) const {
        // Edits a copy of the keymap read from the keyboard, so everything but each binding's
        // action stays as the device reported it, and the rig's own keymap is left unchanged.
        Json edited = keymap;
        for (auto& binding : edited["keyBindings"]) binding["action"] = {{"type", "key"}, {"value", key}};
        return edited;
    }
    // The driver's counterpart of keymap_of_all: key indexes 0 to 81, all bound to the same name,
    // so the bare write carries as many keys as the command.
    std::vector<orvane::keyboard::KeymapWriteBinding> bare_bindings_of_all(const std::string& key) const {
        std::vector<orvane::keyboard::KeymapWriteBinding> out;
        for (std::uint64_t i = 0; i < 82; ++i) out.push_back({i, orvane::keyboard::KeymapKeyName{key}});
        return out;
    }

    // Members are built from top to bottom and destroyed in reverse. The runtime stands first so
    // that it outlives the modules that use it; the simulator, the ports and the folders likewise
    // precede `devices`, and `devices` precedes `control`. Moving one below its user would hand
    // over an object not yet built.
    orvane::Runtime runtime{{.workers = 2, .blocking_threads = 2}};
    // Work handed to this executor runs at once on the calling thread, so the rig needs no event
    // loop of its own.
    orvane::surfaces::PageCommandDispatcher page_commands{[](std::function<void()> work) { work(); }};
    orvane::surfaces::RpcDispatcher rpc{{.before = [](std::string_view, const Json&) { return std::nullopt; },
                                         .after = [](std::string_view, const Json&, const Json&) {}}};
    orvane::surfaces::ProcedureRouter router;
    orvane::surfaces::SetupOwners setup;
    orvane::surfaces::ExitTasks exit_tasks;
    // The HID backend below is built on this simulator, so it has to come first.
    orvane::testing_support::Rx83154Simulator keyboard;
    orvane::testing_support::SimulatedHidBackend hid{keyboard};
    orvane::platform::fakes::FakeBle bluetooth;
    orvane::platform::fakes::FakeSerialPorts serial{std::vector<orvane::platform::SerialPortInfo>{}, nullptr};
    orvane::platform::fakes::TempDir home;
    orvane::platform::fakes::TempDir audio_home;
    vk::KeyboardDevices devices{
        {.runtime = runtime,
         .hid = hid,
         .serial = serial,
         .ble = bluetooth,
         .settings = keyboard_bench_settings(home.path()),
         .preferred_audio_input = std::make_shared<orvane::app_settings::PreferredAudioInputService>(
             keyboard_bench_settings(audio_home.path()),
             std::make_shared<orvane::app_settings::PreferredAudioInputRoutingState>(), nullptr,
             [] { return std::chrono::steady_clock::now(); })}};
    // Declared ahead of `control`, which is given it.
    SilentPages pages;
    vk::KeyboardControl control{{.runtime = runtime,
                                 .devices = devices,
                                 .software_remap = std::make_shared<vk::SoftwareRemapRuntimeState>(),
                                 .pages = pages,
                                 .firmware_source = vk::built_in_firmware_source()}};
    std::string device_id;
    Json keymap;
    orvane::keyboard::KeyboardHardwareTarget target;
};

// The two keymaps take turns, F13, F14, F13 and so on, so from the second pass on each write
// changes every key. With a single keymap, later passes would write what the keyboard already
// holds.
void BM_WriteOrvaneKeymapThroughDispatcher(benchmark::State& state) {
    KeyboardCommandsRig rig;
    // Both are prepared before the loop. Copying one into the argument object is still timed, as
    // part of the cost of a command.
    const std::array<Json, 2> keymaps{rig.keymap_of_all("F13"), rig.keymap_of_all("F14")};
    std::size_t turn = 0;
    for (auto _ : state) {
        auto written = rig.call("write_orvane_keymap", {{"deviceId", rig.device_id}, {"keymap", keymaps[turn++ % 2]}});
        if (!written) state.SkipWithError(written.error().dump().c_str());
    }
}
// Real time is used because `call` waits on a future, and time spent waiting doesn't show in this
// thread's CPU time.
BENCHMARK(BM_WriteOrvaneKeymapThroughDispatcher)->UseRealTime()->Unit(benchmark::kMillisecond);

// Uses the same rig and the same F13 and F14 turns as the command's benchmark, but calls the
// driver directly, so the difference between the two is what the dispatcher and the keyboard
// module add.
void BM_Rx83154BareKeymapWrite(benchmark::State& state) {
    KeyboardCommandsRig rig;
    const std::array bindings{rig.bare_bindings_of_all("F13"), rig.bare_bindings_of_all("F14")};
    std::size_t turn = 0;
    // Taken from the rig's own driver set, so the bare write goes over the same simulated HID
    // backend as the command.
    auto& driver = rig.devices.drivers().rx83154();
    for (auto _ : state) {
        auto written =
            driver.keymap_write(rig.target, orvane::keyboard::KeymapLayerIndex{0}, bindings[turn++ % 2], false);
        if (!written) state.SkipWithError(written.error().message().c_str());
    }
}
BENCHMARK(BM_Rx83154BareKeymapWrite)->UseRealTime()->Unit(benchmark::kMillisecond);

// Switches between idle and busy, so each update after the first asks for another state than the
// last one. The device and its configuration are prepared before the loop, and neither scanning
// nor normalizing is timed.
void BM_RuntimeStatusLightingUpdate(benchmark::State& state) {
    KeyboardCommandsRig rig;
    auto device = vk::build_device_list(
                      *vk::scan_hid_candidates(rig.devices.hid_enumeration_lock(), rig.devices.candidate_scan()))
                      .at(0);
    auto config = vk::default_orvane_device_config();
    config.model_id = "RX83154-Zentrova";
    config.lighting.effect = 17;
    // Normalized after the model and the effect are set, so that both pass through the same rules
    // as the rest of the configuration.
    config = vk::normalize_orvane_device_config(config);
    // Local to this benchmark and shared with no other thread here, so the figure holds the cost
    // of taking the lock but no waiting for it.
    vk::HidLightingLock lock;
    const std::array states{vk::LightingPetState::idle, vk::LightingPetState::busy};
    std::size_t turn = 0;
    for (auto _ : state) {
        auto lit = vk::apply_runtime_lighting_blocking(rig.devices.drivers(), lock, device, config, states[turn++ % 2],
                                                       vk::OrvaneLightingApplyPhase::steady);
        if (!lit) state.SkipWithError(lit.error().message().c_str());
    }
}
BENCHMARK(BM_RuntimeStatusLightingUpdate)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Writes key 0 with a first colour value that goes up by one each pass. It wraps from 255 to 0, so
// two writes in a row never carry the same colour.
void BM_Rx83154BareKeyLightingWrite(benchmark::State& state) {
    KeyboardCommandsRig rig;
    auto& driver = rig.devices.drivers().rx83154();
    std::uint8_t shade = 0;
    for (auto _ : state) {
        auto written = driver.lighting_write_key(rig.target, 0, shade, 0, 0);
        ++shade;
        if (!written) state.SkipWithError(written.error().message().c_str());
    }
}
BENCHMARK(BM_Rx83154BareKeyLightingWrite)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Takes its list by value, so sorting leaves the caller's samples in order. With an even count it
// returns the upper of the two middle values: 1, 2, 3, 4 gives 3. An empty list gives 0, which the
// callers check before dividing.
double keyboard_bench_median(std::vector<double> v) {
    std::ranges::sort(v);
    return v.empty() ? 0 : v[v.size() / 2];
}

// Each pair in turn on one keyboard, so both forms meet the same machine state (a shared machine's
// load swings the separate figures above by a factor of two); reports the medians and their ratio.
void BM_KeymapCommandOverBareWrite(benchmark::State& state) {
    KeyboardCommandsRig rig;
    const std::array<Json, 2> keymaps{rig.keymap_of_all("F13"), rig.keymap_of_all("F14")};
    // The bare writes use other keys than the commands. The keyboard sees F13, F15, F14, F16 and
    // then F13 again, so each write of either form changes all the bindings. With shared names,
    // the bare write would only repeat what the command had just written.
    const std::array bindings{rig.bare_bindings_of_all("F15"), rig.bare_bindings_of_all("F16")};
    auto& driver = rig.devices.drivers().rx83154();
    std::vector<double> command, bare;
    std::size_t turn = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        auto written = rig.call("write_orvane_keymap", {{"deviceId", rig.device_id}, {"keymap", keymaps[turn % 2]}});
        // Ends the command's time and starts the bare write's, so nothing between the two goes
        // uncounted.
        const auto t1 = std::chrono::steady_clock::now();
        auto raw = driver.keymap_write(rig.target, orvane::keyboard::KeymapLayerIndex{0}, bindings[turn % 2], false);
        const auto t2 = std::chrono::steady_clock::now();
        ++turn;
        // Checked before the samples are stored, so the two lists stay equally long and hold only
        // pairs in which both writes succeeded.
        if (!written || !raw) {
            state.SkipWithError("a write failed");
            // Google Benchmark allows leaving the loop early only once the run has been marked as
            // skipped, so the error has to be set before this.
            break;
        }
        command.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        bare.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
    }
    const double c = keyboard_bench_median(command), b = keyboard_bench_median(bare);
    state.counters["command_ms"] = c;
    state.counters["bare_ms"] = b;
    // The ratio of the two medians, not the median of the ratios: 6 ms over 5 ms gives 1.2. It is
    // 0 when no pair was recorded. The benchmark's own time column covers both writes together, so
    // these counters are the figures to compare.
    state.counters["ratio"] = b > 0 ? c / b : 0;
}
BENCHMARK(BM_KeymapCommandOverBareWrite)->UseRealTime()->Unit(benchmark::kMillisecond);

// Works like the keymap pair above, in microseconds: each pass times one status update, then one
// bare key write on the same keyboard, and keeps both only if both succeeded.
void BM_StatusLightingOverBareKeyWrite(benchmark::State& state) {
    KeyboardCommandsRig rig;
    auto device = vk::build_device_list(
                      *vk::scan_hid_candidates(rig.devices.hid_enumeration_lock(), rig.devices.candidate_scan()))
                      .at(0);
    auto config = vk::default_orvane_device_config();
    config.model_id = "RX83154-Zentrova";
    config.lighting.effect = 17;
    config = vk::normalize_orvane_device_config(config);
    vk::HidLightingLock lock;
    auto& driver = rig.devices.drivers().rx83154();
    // Alternated by `turn`, which is raised once per pass after both calls, so the update and the
    // bare write of a pass use the same count.
    const std::array states{vk::LightingPetState::idle, vk::LightingPetState::busy};
    std::vector<double> update, bare;
    std::size_t turn = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        auto lit = vk::apply_runtime_lighting_blocking(rig.devices.drivers(), lock, device, config, states[turn % 2],
                                                       vk::OrvaneLightingApplyPhase::steady);
        const auto t1 = std::chrono::steady_clock::now();
        // The cast keeps the low eight bits of `turn`, so the colour value runs from 0 to 255 and
        // starts again at pass 256. Successive bare writes therefore differ.
        auto raw = driver.lighting_write_key(rig.target, 5, static_cast<std::uint8_t>(turn), 0, 0);
        const auto t2 = std::chrono::steady_clock::now();
        ++turn;
        if (!lit || !raw) {
            state.SkipWithError("a lighting write failed");
            break;
        }
        update.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        bare.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
    }
    const double u = keyboard_bench_median(update), b = keyboard_bench_median(bare);
    state.counters["update_us"] = u;
    state.counters["bare_us"] = b;
    // With no samples the bare median is 0, and the guard reports 0 instead of dividing by it.
    state.counters["ratio"] = b > 0 ? u / b : 0;
}
BENCHMARK(BM_StatusLightingOverBareKeyWrite)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
