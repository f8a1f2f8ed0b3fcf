/*
 * Tests the keyboard commands a page can send, from JSON arguments through the bridge and
 * dispatcher to a simulated keyboard and back as a JSON reply. The fixture runs one discovery to
 * learn the device id, and the tests then check up to three places: the reply, the captured log
 * lines and the simulator's own memory or request list. The last two tests start calls through the
 * asynchronous bridge entry and pump the page loop themselves, because they examine what happens
 * while calls overlap.
 */
#include "keyboard/device_commands.hpp"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "keyboard/audio_discovery.hpp"
#include "keyboard_module_rig.hpp"
#include "platform/testing/eventually.hpp"
#include "platform/testing/log_capture.hpp"

namespace orvane::voice_keyboard {
namespace {

using surfaces::Json;
using testing_support::LogCapture;

// A whole configuration as the page sends it, from the default with `lighting` merged in.
Json page_config(const Json& lighting, std::string model_id = "Orvane-ZMK") {
    auto config = json::to_value(default_orvane_device_config());
    config["enabled"] = true;
    config["modelId"] = std::move(model_id);
    // The merge is one level deep: a key in `lighting` replaces the default's whole value for that
    // key, and an empty object leaves the default lighting untouched.
    for (const auto& [key, value] : lighting.items()) config["lighting"][key] = value;
    return config;
}

// Both keyboard modules over the simulated RX83154, their commands reached through a real bridge
// and the dispatcher; the keyboard as the list gives it.
struct DeviceCommandsOverBridge : ::testing::Test, keyboard_testing::KeyboardModuleRig {
    DeviceCommandsOverBridge() {
        auto listed = page.call_until_answered("discover_orvane_devices");
        // `at` throws when the list is empty or the field is missing, so a failed discovery stops
        // the test here instead of letting it run on with an empty id.
        device_id = listed["value"].at(0).at("deviceId");
        // Discovery may itself talk to the keyboard. Clearing here means that `requests()` holds
        // only what the test's own commands cause, which the emptiness and order checks below
        // depend on.
        keyboard.clear_requests();
    }
    Json call(const std::string& command, Json args) { return page.call_until_answered(command, std::move(args)); }
    static Json ok(Json value) { return Json{{"ok", true}, {"value", std::move(value)}}; }
    static Json error(std::string text) { return Json{{"ok", false}, {"error", std::move(text)}}; }
    std::string device_id;
};

// A bad argument is the dispatcher's argument error, answered before anything runs or is logged.
TEST_F(DeviceCommandsOverBridge, BadArgumentsAreAnsweredBeforeAnythingRuns) {
    LogCapture log(log::Level::info);
    const Json runtime_args{{"config", page_config(Json::object())}, {"petState", "idle"}};
    // Covers a `deviceId` of the wrong type (5, true), a null one and a missing one. The rows
    // without it still carry other arguments where the command has them, so the error has to name
    // `deviceId` and not a neighbour.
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
        // Only the start of the message is compared; the explanation after the colon may change
        // without breaking the test.
        const std::string prefix = "invalid args `deviceId` for command `" + command + "`: ";
        EXPECT_TRUE(answer["error"].get<std::string>().starts_with(prefix)) << answer.dump();
    }
    // 256 and -1 lie just outside the range of an unsigned byte, and "5" is a number sent as text.
    // The device id is valid in these calls, so the answer must be about `effect`.
    const std::pair<Json, std::string> effects[] = {{256, "effect"}, {-1, "effect"}, {"5", "effect"}};
    for (const auto& [effect, key] : effects) {
        const auto answer = call("set_rx83154_lighting_mode", {{"deviceId", device_id}, {"effect", effect}});
        EXPECT_TRUE(answer["error"].get<std::string>().starts_with(
            "invalid args `effect` for command `set_rx83154_lighting_mode`: "))
            << answer.dump();
    }
    // The device id and configuration are both good here, which leaves the unknown state name as
    // the one thing to reject.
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
    // The request is logged before the lookup fails, while the lookup failure adds no "read
    // failed" line. The page gets the reason in its reply.
    EXPECT_EQ(LogCapture::starting_with("[OrvaneKeyboard] keymap read requested device_id=nobody").size(), 1u);
    EXPECT_TRUE(LogCapture::starting_with("[OrvaneKeyboard] keymap read failed").empty());
}

TEST_F(DeviceCommandsOverBridge, AKeymapEditLandsInTheKeyboardAndReadsBack) {
    LogCapture log(log::Level::info);
    auto read = call("read_orvane_keymap", {{"deviceId", device_id}});
    // A fatal check, since the lines below index into the reply's value and would be meaningless
    // on an error reply.
    ASSERT_EQ(read["ok"], true) << read.dump();
    EXPECT_EQ(read["value"]["source"], "device");
    EXPECT_EQ(read["value"]["keyBindings"].size(), 82u);
    auto keymap = read["value"];
    keymap["keyBindings"][7]["action"] = {{"type", "key"}, {"value", "F19"}};
    auto written = call("write_orvane_keymap", {{"deviceId", device_id}, {"keymap", keymap}});
    ASSERT_EQ(written["ok"], true) << written.dump();
    EXPECT_EQ(written["value"]["keyBindings"][7]["action"], (Json{{"type", "key"}, {"value", "F19"}}));
    // The simulator keeps three bytes per key, so binding 7 starts at 7 * 3 = 21 and its third
    // byte is at index 23. 0x6e is the USB HID usage code for F19.
    EXPECT_EQ(keyboard.keymap()[7 * 3 + 2], 0x6e) << "F19 in the simulator's memory";
    // A fresh read must equal the write's reply in full, so the reply describes what the keyboard
    // now holds and not merely what the page sent.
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
    // Two reads have completed by now, the first one and the read-back; the write in between does
    // not count as a read in the log.
    EXPECT_EQ(LogCapture::starting_with("[OrvaneKeyboard] keymap read completed" + id).size(), 2u);

    // The page's own "writable" flag guards a fallback keymap; the write fails and says so.
    keymap["writable"] = false;
    // The keymap still says its source is the device and holds the same 82 bindings, so the flag
    // alone causes the refusal.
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
    // Byte 1 of the function info holds the effect number, so this confirms the change in the
    // keyboard itself and not just in the reply.
    EXPECT_EQ(keyboard.function_info()[1], 5);
    const auto read = call("read_rx83154_lighting_mode", {{"deviceId", device_id}});
    EXPECT_EQ(read["value"], set["value"]);
    // The call passed only an effect, so the brightness, speed and colour logged here are not
    // taken from its arguments.
    EXPECT_EQ(LogCapture::starting_with("[OrvaneKeyboard] RX83154 lighting mode set completed device_id=" + device_id +
                                        " enabled=true effect=5 brightness=80 speed=2 color=#112233")
                  .size(),
              1u);

    keyboard.clear_requests();
    // 18 fits in a byte and so passes the argument check that turns away 256; the refusal comes
    // from the command, with its own text and a "failed" log line.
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
    // The whole function info is compared, so a refused call may not alter any part of it, not
    // just the enabled state.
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
    // The page sent 150, which is limited to 100 before use. The reply and the completion log both
    // carry the limited value.
    EXPECT_EQ(lit["value"]["brightness"], 100);
    // The page's "thinking" becomes "busy". The "requested" log line already shows Busy, so the
    // name is converted before that line is written.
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
    // Byte 2 holds the brightness in the keyboard's own form: 100 in the reply is stored as 99.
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
    // Each call carries a pointer into `args`. The vector is filled completely before this loop,
    // because a later push_back could reallocate it and leave earlier pointers dangling.
    for (auto& a : args) {
        surfaces::PageCall call{"main", std::string(shell::kPageOrigin) + "/index.html",
                                "apply_orvane_runtime_lighting", &a};
        page.bridge.handle_async(call, [&](std::string text) {
            std::lock_guard lock(mutex);
            replies.push_back(std::move(text));
        });
    }
    ASSERT_TRUE(testing_support::eventually([&] {
        // The loop runs before the mutex is taken. A reply callback that ran inside `run_pending`
        // on this thread would otherwise try to lock a mutex the thread already holds.
        page.loop.run_pending();
        std::lock_guard lock(mutex);
        return replies.size() == 2;
    }));
    for (const auto& r : replies) EXPECT_EQ(Json::parse(r)["ok"], true) << r;
    std::vector<std::uint8_t> order;
    // Other commands are dropped, leaving just the three kinds whose order matters.
    for (const auto& r : keyboard.requests())
        if (r.command == 0x1E || r.command == 0x1A || r.command == 0x15) order.push_back(r.command);
    const std::vector<std::uint8_t> one{0x1E, 0x1A, 0x1A, 0x1A, 0x15, 0x15};
    std::vector<std::uint8_t> twice = one;
    twice.insert(twice.end(), one.begin(), one.end());
    // Both calls produce the same six commands, so the test passes whichever runs first.
    // Interleaving would show up as, for example, a second 0x1E before the first call's 0x15.
    EXPECT_EQ(order, twice);
}

// The page asks what discovery is doing while a pass is held up (here by another HID enumeration)
// and is answered at once; the pass still answers its list once it can run, and the activity
// returns to idle after its routing.
TEST_F(DeviceCommandsOverBridge, DiscoveryActivityIsAnsweredWhileAPassWaits) {
    using testing_support::eventually;
    const auto activity = [&] { return page.call("get_orvane_discovery_activity"); };
    // The fixture's own discovery may still be settling, so the test waits for idle before it
    // starts; otherwise a later "scanning" could belong to that earlier pass.
    ASSERT_TRUE(eventually([&] { return activity() == ok({{"activity", "idle"}}); })) << activity().dump();

    std::promise<void> held;
    std::promise<void> release;
    std::thread enumeration([&] {
        (void)devices.hid_enumeration_lock().with_lock([&]() -> Result<void> {
            held.set_value();
            release.get_future().wait();
            return {};
        });
    });
    // Discovery must not start until the thread owns the enumeration lock. Started sooner, the
    // pass could take the lock first and finish without ever waiting.
    held.get_future().wait();

    std::mutex mutex;
    std::optional<std::string> listed;
    Json no_args = Json::object();
    const surfaces::PageCall discover{"main", std::string(shell::kPageOrigin) + "/index.html",
                                      "discover_orvane_devices", &no_args};
    page.bridge.handle_async(discover, [&](std::string text) {
        std::lock_guard lock(mutex);
        listed = std::move(text);
    });
    // The result is stored and checked only after the join. A fatal assertion here would leave the
    // test with the thread still joinable, and destroying it in that state terminates the whole
    // program.
    const bool scanning = eventually([&] { return activity() == ok({{"activity", "scanning"}}); });
    // Releasing has to come before the join, since the thread sits in `wait` until this promise is
    // set.
    release.set_value();
    enumeration.join();
    EXPECT_TRUE(scanning) << activity().dump();

    ASSERT_TRUE(eventually([&] {
        page.loop.run_pending();
        std::lock_guard lock(mutex);
        return listed.has_value();
    }));
    EXPECT_EQ(Json::parse(*listed)["value"].at(0).at("deviceId"), device_id);
    // The list can arrive before the activity changes back, so idle is polled for and not expected
    // at once.
    EXPECT_TRUE(eventually([&] { return activity() == ok({{"activity", "idle"}}); })) << activity().dump();
}

}  // namespace
}  // namespace orvane::voice_keyboard
