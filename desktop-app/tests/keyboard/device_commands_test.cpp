#include "keyboard/device_commands.hpp"

#include <gtest/gtest.h>

#include "app_settings/preferred_audio_input.hpp"
#include "base/runtime.hpp"
#include "bridge_fixture.hpp"
#include "keyboard/module.hpp"
#include "keyboard/software_remap.hpp"
#include "platform/testing/ble_fakes.hpp"
#include "platform/testing/eventually.hpp"
#include "platform/testing/fakes.hpp"
#include "platform/testing/log_capture.hpp"
#include "platform/testing/rx83154_simulator.hpp"
#include "platform/testing/serial_fakes.hpp"
#include "settings_store/settings_store.hpp"
#include "surfaces/exit_tasks.hpp"
#include "surfaces/page_commands.hpp"
#include "surfaces/procedures.hpp"
#include "surfaces/rpc.hpp"
#include "surfaces/setup_steps.hpp"
#include "surfaces/surfaces.hpp"

namespace orvane::voice_keyboard {
namespace {

using surfaces::Json;
using testing_support::LogCapture;

// A whole configuration as the page sends it, from the default with `lighting` merged in.
Json page_config(const Json& lighting, std::string model_id = "Orvane-ZMK") {
    auto config = json::to_value(default_orvane_device_config());
    config["enabled"] = true;
    config["modelId"] = std::move(model_id);
    for (const auto& [key, value] : lighting.items()) config["lighting"][key] = value;
    return config;
}

std::shared_ptr<settings_store::SettingsStore> settings_in(const std::filesystem::path& home) {
    return std::make_shared<settings_store::SettingsStore>(std::make_shared<platform::fakes::FakeAppDirectories>(home));
}

// Both keyboard modules over the simulated RX83154, their commands reached through a real bridge
// and the dispatcher.
struct DeviceCommandsOverBridge : ::testing::Test {
    DeviceCommandsOverBridge() {
        surfaces::Surfaces tables{page_commands, rpc, router, setup, exit_tasks};
        devices.install(tables);
        control.install(tables);
        page_commands.install(page.bridge);
        auto listed = page.call_until_answered("discover_orvane_devices");
        device_id = listed["value"].at(0).at("deviceId").get<std::string>();
        keyboard.clear_requests();
    }
    Json call(const std::string& command, Json args) { return page.call_until_answered(command, std::move(args)); }
    static Json ok(Json value) { return Json{{"ok", true}, {"value", std::move(value)}}; }
    static Json error(std::string text) { return Json{{"ok", false}, {"error", std::move(text)}}; }

    Runtime runtime{{.workers = 2, .blocking_threads = 2}};
    surfaces::PageCommandDispatcher page_commands{[](std::function<void()> work) { work(); }};
    surfaces::RpcDispatcher rpc{{.before = [](std::string_view, const Json&) { return std::nullopt; },
                                 .after = [](std::string_view, const Json&, const Json&) {}}};
    surfaces::ProcedureRouter router;
    surfaces::SetupOwners setup;
    surfaces::ExitTasks exit_tasks;
    testing_support::Rx83154Simulator keyboard;
    testing_support::SimulatedHidBackend hid{keyboard};
    platform::fakes::FakeBle bluetooth;
    platform::fakes::FakeSerialPorts serial{std::vector<platform::SerialPortInfo>{}, nullptr};
    platform::fakes::TempDir home;
    platform::fakes::TempDir audio_home;
    KeyboardDevices devices{
        {.runtime = runtime,
         .hid = hid,
         .serial = serial,
         .ble = bluetooth,
         .settings = settings_in(home.path()),
         .preferred_audio_input = std::make_shared<app_settings::PreferredAudioInputService>(
             settings_in(audio_home.path()), std::make_shared<app_settings::PreferredAudioInputRoutingState>(), nullptr,
             [] { return std::chrono::steady_clock::now(); })}};
    commands::testing::BridgeFixture page;
    KeyboardControl control{{.runtime = runtime,
                             .devices = devices,
                             .software_remap = std::make_shared<SoftwareRemapRuntimeState>(),
                             .pages = page.bridge,
                             .firmware_source = built_in_firmware_source()}};
    std::string device_id;
};

// A bad argument is the dispatcher's argument error, answered before anything runs or is logged.
TEST_F(DeviceCommandsOverBridge, BadArgumentsAreAnsweredBeforeAnythingRuns) {
    LogCapture log(log::Level::info);
    const Json runtime_args{{"config", page_config(Json::object())}, {"petState", "idle"}};
    const std::pair<std::string, Json> cases[] = {
        {"read_orvane_keymap", Json{{"deviceId", 5}}},
        {"write_orvane_keymap", Json{{"keymap", Json::object()}}},
        {"read_rx83154_lighting_mode", Json::object()},
        {"set_rx83154_lighting_mode", Json{{"deviceId", nullptr}, {"effect", 1}}},
        {"apply_orvane_backlight_settings", Json{{"deviceId", true}, {"settings", {{"enabled", true}}}}},
        {"apply_orvane_runtime_lighting", runtime_args},
    };
    for (const auto& [command, args] : cases) {
        const auto answer = call(command, args);
        EXPECT_EQ(answer["ok"], false) << command;
        const std::string prefix = "invalid args `deviceId` for command `" + command + "`: ";
        EXPECT_TRUE(answer["error"].get<std::string>().starts_with(prefix)) << answer.dump();
    }
    const std::pair<Json, std::string> effects[] = {{256, "effect"}, {-1, "effect"}, {"5", "effect"}};
    for (const auto& [effect, key] : effects) {
        const auto answer = call("set_rx83154_lighting_mode", {{"deviceId", device_id}, {"effect", effect}});
        EXPECT_TRUE(answer["error"].get<std::string>().starts_with(
            "invalid args `effect` for command `set_rx83154_lighting_mode`: "))
            << answer.dump();
    }
    const auto pet = call("apply_orvane_runtime_lighting",
                          {{"deviceId", device_id}, {"config", page_config(Json::object())}, {"petState", "dancing"}});
    EXPECT_TRUE(pet["error"].get<std::string>().starts_with(
        "invalid args `petState` for command `apply_orvane_runtime_lighting`: "))
        << pet.dump();
    EXPECT_TRUE(LogCapture::starting_with("[OrvaneKeyboard]").empty());
    EXPECT_TRUE(keyboard.requests().empty());
}

TEST_F(DeviceCommandsOverBridge, AnUnknownKeyboardLogsTheRequestAndAnswersTheLookupsText) {
    LogCapture log(log::Level::info);
    EXPECT_EQ(call("read_orvane_keymap", {{"deviceId", "nobody"}}), error("Orvane keyboard device not found: nobody"));
    EXPECT_EQ(LogCapture::starting_with("[OrvaneKeyboard] keymap read requested device_id=nobody").size(), 1u);
    EXPECT_TRUE(LogCapture::starting_with("[OrvaneKeyboard] keymap read failed").empty());
}

TEST_F(DeviceCommandsOverBridge, AKeymapEditLandsInTheKeyboardAndReadsBack) {
    LogCapture log(log::Level::info);
    auto read = call("read_orvane_keymap", {{"deviceId", device_id}});
    ASSERT_EQ(read["ok"], true) << read.dump();
    EXPECT_EQ(read["value"]["source"], "device");
    EXPECT_EQ(read["value"]["keyBindings"].size(), 82u);
    auto keymap = read["value"];
    keymap["keyBindings"][7]["action"] = {{"type", "key"}, {"value", "F19"}};
    auto written = call("write_orvane_keymap", {{"deviceId", device_id}, {"keymap", keymap}});
    ASSERT_EQ(written["ok"], true) << written.dump();
    EXPECT_EQ(written["value"]["keyBindings"][7]["action"], (Json{{"type", "key"}, {"value", "F19"}}));
    EXPECT_EQ(keyboard.keymap()[7 * 3 + 2], 0x6e) << "F19 in the simulator's memory";
    EXPECT_EQ(call("read_orvane_keymap", {{"deviceId", device_id}})["value"], written["value"]);

    const std::string id = " device_id=" + device_id;
    EXPECT_EQ(LogCapture::starting_with("[OrvaneKeyboard] keymap write requested" + id +
                                        " layer=0 bindings=82 source=Device writable=true")
                  .size(),
              1u);
    EXPECT_EQ(LogCapture::starting_with("[OrvaneKeyboard] keymap write completed" + id +
                                        " protocol=Rx83154 source=Device writable=true key_count=82 layer=0 "
                                        "bindings=82")
                  .size(),
              1u);
    EXPECT_EQ(LogCapture::starting_with("[OrvaneKeyboard] keymap read completed" + id).size(), 2u);

    // The page's own "writable" flag guards a fallback keymap; the write fails and says so.
    keymap["writable"] = false;
    const auto refused = call("write_orvane_keymap", {{"deviceId", device_id}, {"keymap", keymap}});
    EXPECT_EQ(refused, error("This keymap is a local fallback draft; reconnect the device before writing."));
    EXPECT_EQ(LogCapture::starting_with("[OrvaneKeyboard] keymap write failed" + id + " protocol=Rx83154: ").size(),
              1u);
}

TEST_F(DeviceCommandsOverBridge, TheLightingModeIsSetReadAndEffect18Refused) {
    LogCapture log(log::Level::info);
    const auto set = call("set_rx83154_lighting_mode", {{"deviceId", device_id}, {"effect", 5}});
    ASSERT_EQ(set["ok"], true) << set.dump();
    EXPECT_EQ(set["value"]["effect"], 5);
    EXPECT_EQ(set["value"]["effectName"], "fly");
    EXPECT_EQ(keyboard.function_info()[1], 5);
    const auto read = call("read_rx83154_lighting_mode", {{"deviceId", device_id}});
    EXPECT_EQ(read["value"], set["value"]);
    EXPECT_EQ(LogCapture::starting_with("[OrvaneKeyboard] RX83154 lighting mode set completed device_id=" + device_id +
                                        " enabled=true effect=5 brightness=80 speed=2 color=#112233")
                  .size(),
              1u);

    keyboard.clear_requests();
    EXPECT_EQ(call("set_rx83154_lighting_mode", {{"deviceId", device_id}, {"effect", 18}}),
              error(std::string(kLightingEffect18ReadOnly)));
    EXPECT_EQ(keyboard.function_info()[1], 5);
    EXPECT_EQ(LogCapture::starting_with("[OrvaneKeyboard] RX83154 lighting mode set failed device_id=" + device_id +
                                        ": " + std::string(kLightingEffect18ReadOnly))
                  .size(),
              1u);
}

TEST_F(DeviceCommandsOverBridge, BacklightOffIsRefusedAndOnIsApplied) {
    LogCapture log(log::Level::info);
    const auto before = keyboard.function_info();
    EXPECT_EQ(call("apply_orvane_backlight_settings", {{"deviceId", device_id}, {"settings", {{"enabled", false}}}}),
              error(std::string(kBacklightOffRefusal)));
    EXPECT_EQ(keyboard.function_info(), before);
    EXPECT_EQ(LogCapture::starting_with("[OrvaneKeyboard] backlight settings failed device_id=" + device_id +
                                        " protocol=Rx83154: " + std::string(kBacklightOffRefusal))
                  .size(),
              1u);
    EXPECT_EQ(call("apply_orvane_backlight_settings", {{"deviceId", device_id}, {"settings", {{"enabled", true}}}}),
              ok({{"enabled", true}}));
    EXPECT_EQ(LogCapture::starting_with("[OrvaneKeyboard] backlight settings completed device_id=" + device_id +
                                        " protocol=Rx83154 enabled=true")
                  .size(),
              1u);
}

TEST_F(DeviceCommandsOverBridge, RuntimeLightingUsesTheNormalisedConfiguration) {
    LogCapture log(log::Level::info);
    const Json config =
        page_config({{"mode", "static"}, {"brightness", 150}, {"staticColor", "#102030"}}, "RX83154-Zentrova");
    const auto lit =
        call("apply_orvane_runtime_lighting", {{"deviceId", device_id}, {"config", config}, {"petState", "thinking"}});
    ASSERT_EQ(lit["ok"], true) << lit.dump();
    EXPECT_EQ(lit["value"]["mode"], "static");
    EXPECT_EQ(lit["value"]["brightness"], 100);
    EXPECT_EQ(lit["value"]["petState"], "busy");
    EXPECT_EQ(lit["value"]["keys"].size(), 82u);
    EXPECT_EQ(LogCapture::starting_with("[OrvaneKeyboard] runtime lighting requested device_id=" + device_id +
                                        " pet_state=Busy lighting_phase=None")
                  .size(),
              1u);
    EXPECT_EQ(LogCapture::starting_with("[OrvaneKeyboard] runtime lighting completed device_id=" + device_id +
                                        " protocol=Rx83154 requested_mode=Static brightness=100 applied_mode=Static "
                                        "pet_state=Busy keys=82")
                  .size(),
              1u);
    EXPECT_EQ(keyboard.function_info()[2], 99);
}

// Two runtime lightings at once: each one's sync-off, key writes and main effect come together.
TEST_F(DeviceCommandsOverBridge, TwoConcurrentRuntimeLightingsAreSerialised) {
    const Json config = page_config({{"mode", "static"}, {"effect", 17}});
    std::mutex mutex;
    std::vector<std::string> replies;
    std::vector<Json> args;
    for (const char* state : {"idle", "pending"})
        args.push_back({{"deviceId", device_id}, {"config", config}, {"petState", state}, {"lightingPhase", "flash"}});
    for (auto& a : args) {
        surfaces::PageCall call{"main", std::string(shell::kPageOrigin) + "/index.html",
                                "apply_orvane_runtime_lighting", &a};
        page.bridge.handle_async(call, [&](std::string text) {
            std::lock_guard lock(mutex);
            replies.push_back(std::move(text));
        });
    }
    ASSERT_TRUE(testing_support::eventually([&] {
        page.loop.run_pending();
        std::lock_guard lock(mutex);
        return replies.size() == 2;
    }));
    for (const auto& r : replies) EXPECT_EQ(Json::parse(r)["ok"], true) << r;
    std::vector<std::uint8_t> order;
    for (const auto& r : keyboard.requests())
        if (r.command == 0x1E || r.command == 0x1A || r.command == 0x15) order.push_back(r.command);
    const std::vector<std::uint8_t> one{0x1E, 0x1A, 0x1A, 0x1A, 0x15, 0x15};
    std::vector<std::uint8_t> twice = one;
    twice.insert(twice.end(), one.begin(), one.end());
    EXPECT_EQ(order, twice);
}

}  // namespace
}  // namespace orvane::voice_keyboard
