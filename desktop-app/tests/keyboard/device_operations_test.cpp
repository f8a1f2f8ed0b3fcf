#include "keyboard/device_operations.hpp"

#include <gtest/gtest.h>

#include "config/stored_forms.hpp"
#include "keyboard/audio_discovery.hpp"
#include "platform/testing/fakes.hpp"
#include "platform/testing/log_capture.hpp"
#include "platform/testing/rx83154_simulator.hpp"
#include "platform/testing/run_awaitable.hpp"
#include "settings_store/settings_store.hpp"

namespace orvane::voice_keyboard {
namespace {

using keyboard::KeyActionKey;
using testing_support::LogCapture;

// The levels of the captured lines that begin with `prefix`.
std::vector<log::Level> levels_of(std::string_view prefix) {
    std::vector<log::Level> out;
    for (const auto& record : LogCapture::all())
        if (record.message.starts_with(prefix)) out.push_back(record.level);
    return out;
}
using testing_support::run_awaitable_on;

// The operations over the simulated RX83154 on USB, with the program's runtime and a settings file
// of its own; `listed` is what the cached discovery answers.
struct KeyboardOperationsOnSimulator : ::testing::Test {
    KeyboardOperationsOnSimulator() {
        auto candidates = scan_hid_candidates(hid_lock, scan);
        listed = build_device_list(*candidates);
        rx = listed.at(0);
        keyboard.clear_requests();
    }
    template <class T>
    T run(asio::awaitable<T> work) {
        return run_awaitable_on(runtime.executor(), std::move(work));
    }
    std::uint16_t timer_at(std::size_t at) const {
        const auto info = keyboard.function_info();
        return static_cast<std::uint16_t>(info[at] | (info[at + 1] << 8));
    }

    Runtime runtime{{.workers = 1, .blocking_threads = 2}};
    testing_support::Rx83154Simulator keyboard;
    testing_support::SimulatedHidBackend hid{keyboard};
    keyboard::KeyboardDrivers drivers{hid};
    DriverCandidateScan scan{drivers};
    HidEnumerationLock hid_lock;
    platform::fakes::TempDir home;
    std::shared_ptr<settings_store::SettingsStore> settings = std::make_shared<settings_store::SettingsStore>(
        std::make_shared<platform::fakes::FakeAppDirectories>(home.path()));
    std::vector<OrvaneKeyboardDevice> listed;
    std::size_t listings = 0;
    KeyboardDeviceOperations operations{
        {.runtime = runtime,
         .drivers = drivers,
         .hid_lock = hid_lock,
         .scan = scan,
         .settings = settings,
         .cached_devices = [this]() -> asio::awaitable<Result<std::vector<OrvaneKeyboardDevice>>> {
             ++listings;
             co_return listed;
         }}};
    OrvaneKeyboardDevice rx;
};

TEST_F(KeyboardOperationsOnSimulator, TheProfileKeymapWriteLogsRequestedAndCompleted) {
    LogCapture log(log::Level::info);
    keyboard::OrvaneKeyboardProfileKeymapWriteRequest request{
        .device_id = rx.id, .layer = std::nullopt, .key_bindings = {{0, KeyActionKey{"F18"}}}};
    auto written = run(operations.write_profile_keymap(request));
    ASSERT_TRUE(written) << written.error().message();
    EXPECT_EQ(keyboard.keymap()[2], 0x6d) << "F18 in key 0";
    EXPECT_EQ(LogCapture::starting_with("[OrvaneKeyboard] Keyboard Profile keymap write requested device_id=" + rx.id +
                                        " layer=0 bindings=1")
                  .size(),
              1u);
    EXPECT_EQ(LogCapture::starting_with("[OrvaneKeyboard] Keyboard Profile keymap write completed device_id=" + rx.id +
                                        " protocol=Rx83154 source=Device writable=true key_count=82 layer=0 "
                                        "bindings=1")
                  .size(),
              1u);

    // A keyboard nobody has: the lookup's text, and only the requested line.
    request.device_id = "nobody";
    auto missing = run(operations.write_profile_keymap(request));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "Orvane keyboard device not found: nobody");
    EXPECT_TRUE(LogCapture::starting_with("[OrvaneKeyboard] Keyboard Profile keymap write failed").empty());
}

TEST_F(KeyboardOperationsOnSimulator, TheIdleTimeoutGoesToTheConfiguredKeyboardOrIsSkipped) {
    LogCapture log(log::Level::debug);
    auto applied = run(operations.apply_native_idle_backlight_timeout("test.source", 42));
    ASSERT_TRUE(applied) << applied.error().message();
    EXPECT_TRUE(*applied);
    EXPECT_EQ(timer_at(15), 42);
    EXPECT_EQ(timer_at(19), 42);
    EXPECT_EQ(timer_at(23), 42);
    EXPECT_EQ(LogCapture::starting_with("[OrvaneKeyboard] native idle backlight timeout applied source=test.source "
                                        "device_id=" +
                                        rx.id + " timeout_seconds=42")
                  .size(),
              1u);

    // A configured keyboard that is not connected: skipped, naming it.
    auto config = default_orvane_device_config();
    config.selected_device_id = "zmk-corne";
    ASSERT_TRUE(save_orvane_device_config_setting(*settings, config));
    keyboard.clear_requests();
    auto skipped = run(operations.apply_native_idle_backlight_timeout("test.source", 7));
    ASSERT_TRUE(skipped);
    EXPECT_FALSE(*skipped);
    EXPECT_TRUE(keyboard.requests().empty());
    EXPECT_EQ(levels_of("[OrvaneKeyboard] native idle backlight timeout skipped source=test.source "
                        "reason=no_supported_device selected_device_id=zmk-corne"),
              std::vector<log::Level>{log::Level::debug});
    // No keyboard at all, nothing configured: "-".
    listed.clear();
    ASSERT_TRUE(save_orvane_device_config_setting(*settings, default_orvane_device_config()));
    EXPECT_FALSE(*run(operations.apply_native_idle_backlight_timeout("test.source", 7)));
    EXPECT_EQ(levels_of("[OrvaneKeyboard] native idle backlight timeout skipped source=test.source "
                        "reason=no_supported_device selected_device_id=-"),
              std::vector<log::Level>{log::Level::debug});
}

TEST_F(KeyboardOperationsOnSimulator, StatusLightingLightsTheChosenKeyboard) {
    LogCapture log(log::Level::debug);
    auto request = default_orvane_device_config();
    request.enabled = true;
    request.lighting.mode = OrvaneLightingMode::static_color;
    request.lighting.effect = 17;
    request.lighting.key_colors = {{0, "#00ff00", {}}, {1, "#000000", {}}, {2, "#000000", {}}};
    auto lit = run(operations.apply_status_runtime_lighting("keyboard-profile-runtime-status-lights.combined", request,
                                                            config::WorkModeStatusBacklightPattern::flash,
                                                            LightingPetState::idle));
    ASSERT_TRUE(lit) << lit.error().message();
    EXPECT_EQ(*lit, StatusLightingOutcome::applied);
    const auto lighting = keyboard.lighting();
    EXPECT_EQ((std::vector<std::uint8_t>(lighting.begin(), lighting.begin() + 8)),
              (std::vector<std::uint8_t>{1, 0x00, 0xff, 0x00, 1, 0, 0, 0}))
        << "flash marks the keys with metadata 1";
    EXPECT_EQ(keyboard.function_info()[1], 17);
    EXPECT_EQ(LogCapture::starting_with("[OrvaneKeyboard] runtime lighting applied "
                                        "source=keyboard-profile-runtime-status-lights.combined device_id=" +
                                        rx.id)
                  .size(),
              1u);

    listed.clear();
    auto none = run(operations.apply_status_runtime_lighting(
        "s", request, config::WorkModeStatusBacklightPattern::steady, LightingPetState::busy));
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, StatusLightingOutcome::no_supported_device);
    // No keyboard is no fault: the log file keeps it, the terminal is not told.
    EXPECT_EQ(levels_of("[OrvaneKeyboard] runtime lighting skipped source=s reason=no_supported_device"),
              std::vector<log::Level>{log::Level::debug});
}

// A blocking body that throws is answered with its operation's text; the caller is not left
// waiting.
TEST_F(KeyboardOperationsOnSimulator, AThrowingBlockingBodyAnswersItsFailureText) {
    auto failed = run(operations.run_blocking("apply Orvane runtime lighting task failed: ", []() -> Result<int> {
        throw std::runtime_error("worker panicked");
    }));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "apply Orvane runtime lighting task failed: worker panicked");
}

}  // namespace
}  // namespace orvane::voice_keyboard
