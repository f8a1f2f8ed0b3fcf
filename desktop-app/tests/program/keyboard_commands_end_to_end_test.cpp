// The keyboard's seven device commands in the assembled program (the assembly `orvane` and
// `orvane --headless` share), driven through a real command bridge: the simulated RX83154 on the
// test build's simulator socket and a simulated ZMK keyboard behind a socat pty pair on its
// simulator port. Both keyboards are listed, an edited key and a lighting change land in the
// RX83154's memory, "backlight off" is refused, and each command logs what it did.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>

#include "app_core/app_identity.hpp"
#include "app_core/async_runtime.hpp"
#include "app_core/serial_thread_poster.hpp"
#include "bridge_fixture.hpp"
#include "platform/directories.hpp"
#include "platform/hid.hpp"
#include "platform/testing/eventually.hpp"
#include "platform/testing/log_capture.hpp"
#include "platform/testing/rx83154_simulator.hpp"
#include "platform/testing/secret_fakes.hpp"
#include "platform/testing/zmk_keyboard_simulator.hpp"
#include "program/program.hpp"
#include "surfaces/page_commands.hpp"

namespace orvane::app {
namespace {

using surfaces::Json;

TEST(KeyboardCommandsProgram, TheSevenCommandsReachBothSimulatedKeyboards) {
    if (!platform::hid_simulator_hook_built()) GTEST_SKIP() << "built without ORVANE_HID_SIMULATOR_HOOK";
    testing_support::LogCapture log;
    platform::fakes::TempDir home;
    ::setenv("HOME", home.path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home.path() / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home.path() / "cache").c_str(), 1);
    auto* rx = new testing_support::Rx83154Simulator;  // outlives the runtime's jobs, like the program
    const std::string socket = (home.path() / "rx83154.sock").string();
    ASSERT_TRUE(rx->listen(socket));
    auto pair = testing_support::SocatPtyPair::start(home.path());
    ASSERT_TRUE(pair) << pair.error().message();
    auto* zmk = new testing_support::ZmkKeyboardSimulator;
    ASSERT_TRUE(zmk->serve((*pair)->keyboard_end()));
    ::setenv("ORVANE_HID_SIMULATOR_SOCKET", socket.c_str(), 1);
    ::setenv("ORVANE_ZMK_SIMULATOR_PORT", (*pair)->host_end().c_str(), 1);

    auto* registry = new StateRegistry;
    auto* program = assemble_program({
                                         .runtime = bounded_async_runtime(),
                                         .registry = *registry,
                                         .main_thread = make_serial_thread_poster("orvane-keyboard-test"),
                                         .settings = std::make_shared<settings_store::SettingsStore>(
                                             platform::make_app_directories(std::string(kAppIdentifier))),
                                         .secrets = std::make_shared<platform::fakes::MemorySecretStore>(),
                                         .directories = platform::make_app_directories(std::string(kAppIdentifier)),
                                     })
                        .release();
    for (const char* name : {"ORVANE_HID_SIMULATOR_SOCKET", "ORVANE_ZMK_SIMULATOR_PORT"}) ::unsetenv(name);

    auto* page = new commands::testing::BridgeFixture;
    program->pages.bind(page->bridge);
    program->page_commands.install(page->bridge);
    const auto call = [&](const std::string& command, Json args) {
        return page->call_until_answered(command, std::move(args));
    };

    const Json listed = call("discover_orvane_devices", Json::object());
    ASSERT_EQ(listed.value("ok", false), true) << listed.dump();
    std::map<std::string, std::string> ids;
    for (const auto& device : listed.at("value")) ids[device.at("protocol")] = device.at("deviceId");
    ASSERT_EQ(ids.size(), 2u) << listed.dump();
    const std::string rx_id = ids.at("rx83154");
    const std::string zmk_id = ids.at("zmk");

    // Every command has its body: a bad device id is the dispatcher's argument error, never "not
    // available yet".
    for (const char* command :
         {"read_orvane_keymap", "write_orvane_keymap", "read_rx83154_lighting_mode", "set_rx83154_lighting_mode",
          "apply_orvane_backlight_settings", "apply_orvane_runtime_lighting"}) {
        const Json answer = call(command, {{"deviceId", 7}});
        EXPECT_TRUE(answer.at("error").get<std::string>().starts_with(
            std::string("invalid args `deviceId` for command `") + command + "`: "))
            << answer.dump();
    }

    // The RX83154: an edited key lands in its memory and reads back.
    Json keymap = call("read_orvane_keymap", {{"deviceId", rx_id}}).at("value");
    keymap["keyBindings"][3]["action"] = {{"type", "key"}, {"value", "F24"}};
    const Json written = call("write_orvane_keymap", {{"deviceId", rx_id}, {"keymap", keymap}});
    ASSERT_EQ(written.value("ok", false), true) << written.dump();
    EXPECT_EQ(rx->keymap()[3 * 3 + 2], 0x73) << "F24 in the keyboard's memory";
    EXPECT_EQ(call("read_orvane_keymap", {{"deviceId", rx_id}}).at("value"), written.at("value"));

    // A lighting change lands in it too; effect 18 and "backlight off" are refused and change nothing.
    const Json set = call("set_rx83154_lighting_mode", {{"deviceId", rx_id}, {"effect", 9}});
    ASSERT_EQ(set.value("ok", false), true) << set.dump();
    EXPECT_EQ(rx->function_info()[1], 9);
    EXPECT_EQ(call("read_rx83154_lighting_mode", {{"deviceId", rx_id}}).at("value").at("effectName"), "breath");
    const auto before = rx->function_info();
    EXPECT_EQ(call("set_rx83154_lighting_mode", {{"deviceId", rx_id}, {"effect", 18}}).at("error"),
              "RX83154 main lighting effect 18 is read-only and cannot be written");
    EXPECT_EQ(call("apply_orvane_backlight_settings", {{"deviceId", rx_id}, {"settings", {{"enabled", false}}}}),
              (Json{{"ok", false}, {"error", "Backlight off is not supported by this keyboard; nothing was changed"}}));
    EXPECT_EQ(rx->function_info(), before);
    Json config = call("get_orvane_device_config", Json::object()).at("value");
    const Json lit =
        call("apply_orvane_runtime_lighting",
             {{"deviceId", rx_id}, {"config", config}, {"petState", "pending"}, {"lightingPhase", nullptr}});
    ASSERT_EQ(lit.value("ok", false), true) << lit.dump();
    EXPECT_EQ(lit.at("value").at("petState"), "pending");

    // The ZMK keyboard over its Studio link: read, write (saved on the keyboard), no lighting.
    Json zmk_keymap = call("read_orvane_keymap", {{"deviceId", zmk_id}}).at("value");
    EXPECT_EQ(zmk_keymap.at("source"), "device") << zmk_keymap.dump();
    zmk_keymap["keyBindings"][0]["action"] = {{"type", "key"}, {"value", "F13"}};
    const Json zmk_written = call("write_orvane_keymap", {{"deviceId", zmk_id}, {"keymap", zmk_keymap}});
    ASSERT_EQ(zmk_written.value("ok", false), true) << zmk_written.dump();
    EXPECT_EQ(zmk_written.at("value").at("keyBindings").at(0).at("action").at("value"), "F13");
    EXPECT_EQ(zmk->saved_keymap().at(0).bindings, zmk->working_keymap().at(0).bindings);
    EXPECT_EQ(call("read_rx83154_lighting_mode", {{"deviceId", zmk_id}}).at("error"),
              "RX83154 lighting mode requires an RX83154 keyboard, got Zmk for device " + zmk_id);

    const auto messages = testing_support::LogCapture::messages();
    const auto logged = [&](const std::string& text) {
        return std::ranges::any_of(messages, [&](const std::string& m) { return m.starts_with(text); });
    };
    EXPECT_TRUE(logged("[OrvaneKeyboard] keymap write requested device_id=" + rx_id));
    EXPECT_TRUE(logged("[OrvaneKeyboard] keymap write completed device_id=" + rx_id + " protocol=Rx83154"));
    EXPECT_TRUE(
        logged("[OrvaneKeyboard] RX83154 lighting mode set completed device_id=" + rx_id + " enabled=true effect=9"));
    EXPECT_TRUE(logged("[OrvaneKeyboard] backlight settings failed device_id=" + rx_id));
    EXPECT_TRUE(logged("[OrvaneKeyboard] runtime lighting completed device_id=" + rx_id));
    EXPECT_TRUE(logged("[OrvaneKeyboard] keymap write completed device_id=" + zmk_id + " protocol=Zmk"));
}

}  // namespace
}  // namespace orvane::app
