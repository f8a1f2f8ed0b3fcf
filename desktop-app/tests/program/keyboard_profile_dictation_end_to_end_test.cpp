// The voice keyboard's managed F20 key through the whole program (`orvane --headless`) on the
// dictation desk: the keyboard profile's first classic key is a tapped dictation, kept in the
// shortcut list as its managed action and grabbed by keycode (198 gives no F20 under the layout).
// A press of keycode 198 from xdotool starts the voice road; the scripted stand-in closes the
// utterance while the turn goes on, and only the key's next press ends the turn: the recognised
// text waits as the turn's result, and the end of the voice flow sets the simulated keyboard's
// idle backlight time-out back to the profile's value.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include <nlohmann/json.hpp>

#include "dictation_desk.hpp"
#include "orvane_account/account_records.hpp"
#include "orvane_account/account_state.hpp"
#include "platform/hid.hpp"
#include "platform/testing/files.hpp"
#include "platform/testing/rx83154_simulator.hpp"
#include "volcengine_proxy_stand_in.hpp"

namespace orvane::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kProfileToken = "e2e-profile-token";

nlohmann::json tapped_profile_dictation() {
    const nlohmann::json dictation = {{"type", "system_voice_action"}, {"scenario", "dictation"}};
    return {{"id", "keyboard-profile-classic-key-1"},
            {"shortcut", "F20"},
            {"activationMode", "short_press"},
            {"steps", nlohmann::json::array({dictation})},
            {"target", dictation}};
}

TEST(KeyboardProfileDictationEndToEnd, TheManagedF20KeycodeRunsADictationAndItsEndResetsTheIdleTimeout) {
    if (!platform::hid_simulator_hook_built()) GTEST_SKIP() << "built without ORVANE_HID_SIMULATOR_HOOK";
    platform::fakes::TempDir dir;
    DictationDesk desk(dir.path());
    if (auto failure = desk.start()) FAIL() << *failure;
    const orvane_account::StoredCredential session{{"u-e2e", {}, {}, {}}, std::string(kProfileToken), std::nullopt};
    if (auto failure = desk.store_secret(orvane_account::account_credential_target_name(),
                                         *orvane_account::write_stored_credential(session)))
        FAIL() << *failure;

    const fs::path settings = desk.home() / "config" / "com.quor.orvane" / "settings.json";
    fs::create_directories(settings.parent_path());
    // The default voice shortcut stays beside the profile's key, as a saved profile leaves it.
    const nlohmann::json voice_input = {{"type", "voice_input"}};
    const nlohmann::json default_voice = {{"id", "voice-input"},
                                          {"shortcut", "Ctrl+Shift+Space"},
                                          {"activationMode", "long_press"},
                                          {"steps", nlohmann::json::array({voice_input})},
                                          {"target", voice_input}};
    std::ofstream(settings) << nlohmann::json{{"shortcut_actions", {default_voice, tapped_profile_dictation()}}}.dump();

    testing_support::Rx83154Simulator keyboard;
    const std::string socket = (dir.path() / "rx83154.sock").string();
    ASSERT_TRUE(keyboard.listen(socket));

    const std::string scripted = "quartz meadow ✓";
    VolcengineProxyStandIn proxy({.bearer_token = std::string(kProfileToken),
                                  .scripted_text = scripted,
                                  .segment_final_after_bytes = 16000 * 2});
    if (auto failure =
            desk.start_program(ORVANE_EXE, {"--headless"}, proxy.port(),
                               {{"ORVANE_HID_SIMULATOR_SOCKET", socket},
                                {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (dir.path() / "no-bus").string()}}))
        FAIL() << *failure << "\n" << desk.log();
    ASSERT_TRUE(desk.logged("[GlobalHotkeys] F20 grabbed by keycode 198")) << desk.log();

    // The turn's target: a terminal in front.
    const fs::path out = dir.path() / "out.txt";
    ASSERT_TRUE(desk.start_child("xterm", {"-u8", "-T", "OrvaneProfileTerm", "-geometry", "60x10", "-e", "sh", "-c",
                                           "exec cat > \"$0\"", out.string()}));
    ASSERT_TRUE(desk.bring_to_front("OrvaneProfileTerm"));

    static const std::string started = "[VoiceInput] Recording started";
    bool recording = false;
    for (int attempt = 0; attempt < 6 && !recording; ++attempt) {
        ASSERT_TRUE(desk.xdotool({"key", "198"}));
        recording = desk.logged(started, 1, 10s);
    }
    ASSERT_TRUE(recording) << desk.log();
    EXPECT_NE(desk.log().find("[Shortcut] Gesture decision action_id=keyboard-profile-classic-key-1 gesture=tap "
                              "decision=start"),
              std::string::npos)
        << desk.log();
    const auto requests_at_start = keyboard.requests().size();

    desk.microphone().play(std::string(3 * 48000 * 2 * 2, '\0'));
    ASSERT_TRUE(desk.played());
    // The utterance closed a second into the audio ended nothing: the turn records on until the
    // key is pressed again.
    EXPECT_EQ(desk.log().find("[VoiceDelivery] voice turn finished"), std::string::npos) << desk.log();
    ASSERT_TRUE(desk.xdotool({"key", "198"}));
    // The dictation key's turn is polished; with no chat model behind the stand-in the recognised
    // text waits as the pending result, which Escape dismisses: that ends the voice flow.
    ASSERT_TRUE(desk.logged("[VoiceDelivery] voice turn finished surface_generation=1 outcome=2 text_chars=15", 1, 60s))
        << desk.log();
    ASSERT_TRUE(desk.xdotool({"key", "Escape"}));
    EXPECT_TRUE(desk.logged("[KeyboardProfileRuntime] voice flow idle backlight timeout applied", 1, 30s))
        << desk.log();
    EXPECT_TRUE(desk.logged("[OrvaneKeyboard] native idle backlight timeout update completed", 1, 30s)) << desk.log();
    EXPECT_NE(desk.log().find("timeout_seconds=120"), std::string::npos) << desk.log();
    // The time-out went to the simulated keyboard itself: its FunctionInfo written after the press.
    const auto requests = keyboard.requests();
    EXPECT_TRUE(std::any_of(requests.begin() + static_cast<std::ptrdiff_t>(requests_at_start), requests.end(),
                            [](const auto& request) { return request.command == 0x15 && request.crc_ok; }));
}

}  // namespace
}  // namespace orvane::testing
