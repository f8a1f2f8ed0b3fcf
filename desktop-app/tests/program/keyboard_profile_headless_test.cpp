// The keyboard profile in a real `orvane --headless` on a private X display, with a home of its
// own: a profile saved in an earlier run leaves its managed F20-F18 actions in the shortcut list,
// which the start grabs by keycode (the layout gives keycode 198 no F20 of its own), and a profile
// stored in the removed multi form is rewritten once into its normal form at start.
#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "headless_program.hpp"
#include "platform/global_hotkeys.hpp"
#include "platform/process.hpp"
#include "platform/testing/eventually.hpp"
#include "platform/testing/fakes.hpp"
#include "platform/testing/xvfb.hpp"

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

Json managed_dictation_action(int position, const char* key) {
    const Json dictation = {{"type", "system_voice_action"}, {"scenario", "dictation"}};
    return {{"id", "keyboard-profile-classic-key-" + std::to_string(position)},
            {"shortcut", key},
            {"activationMode", "long_press"},
            {"steps", Json::array({dictation})},
            {"target", dictation}};
}

Json legacy_multi_profile() {
    const Json dictation = {{"type", "voice_action"}, {"scenario", "dictation"}};
    return {{"mode", "multi"},
            {"multiTargets", {"a", "b", "c"}},
            {"multiActions", Json::array()},
            {"statusBacklightTimeoutSeconds", 45},
            {"classicActions", {dictation, dictation, dictation}}};
}

Json settings_of(const std::filesystem::path& home) {
    std::ifstream in(home / "config" / "com.quor.orvane" / "settings.json");
    std::stringstream text;
    text << in.rdbuf();
    return Json::parse(text.str(), nullptr, false);
}

TEST(KeyboardProfileHeadless, TheManagedKeysAreGrabbedByKeycodeAndALegacyProfileIsRewrittenOnce) {
    auto spawner = orvane::platform::make_process_spawner();
    auto xvfb = orvane::testing_x::start_xvfb(*spawner, "640x480x24");
    ASSERT_TRUE(xvfb) << "Xvfb did not start";
    orvane::platform::fakes::TempDir home;
    std::filesystem::create_directories(home.path() / "config" / "com.quor.orvane");
    std::ofstream(home.path() / "config" / "com.quor.orvane" / "settings.json") << Json{
        {"work_modes_config", legacy_multi_profile()},
        {"shortcut_actions",
         {managed_dictation_action(1, "F20"), managed_dictation_action(2, "F19"),
          managed_dictation_action(3, "F18")}}}.dump();
    auto env = orvane::testing_headless::headless_home_environment(home.path());
    env["DISPLAY"] = xvfb->display;
    env["DBUS_SYSTEM_BUS_ADDRESS"] = "unix:path=" + (home.path() / "no-bus").string();
    auto child = orvane::testing_headless::start_headless(home.path(), env);
    ASSERT_TRUE(child);
    const auto log = [&] { return orvane::testing_headless::log_of(home.path()); };
    EXPECT_TRUE(orvane::testing_support::eventually(
        [&] { return log().find("[GlobalHotkeys] F18 grabbed by keycode 196") != std::string::npos; }, 60s))
        << log();
    EXPECT_NE(log().find("[GlobalHotkeys] F20 grabbed by keycode 198 (layout symbol XF86AudioMicMute)"),
              std::string::npos)
        << log();
    // A probe client's grab of keycode 198 is refused: the program holds it.
    auto probe = orvane::platform::make_global_hotkeys({}, xvfb->display);
    ASSERT_TRUE(probe) << probe.error().message();
    EXPECT_FALSE((*probe)->grab({0, "XF86AudioMicMute", 190}));

    EXPECT_TRUE(orvane::testing_support::eventually(
        [&] { return settings_of(home.path())["work_modes_config"].value("mode", "") == "classic"; }, 30s));
    const Json rewritten = settings_of(home.path())["work_modes_config"];
    EXPECT_FALSE(rewritten.contains("multiTargets")) << rewritten.dump();
    EXPECT_EQ(rewritten["statusBacklightTimeoutSeconds"], 120);
    EXPECT_EQ(rewritten["classicKeys"].size(), 3u);
    orvane::testing_headless::stop_headless(*child);
    const std::string text = log();
    const auto first = text.find("migrating removed single/multi profile config to classic");
    EXPECT_NE(first, std::string::npos) << text;
    EXPECT_EQ(text.find("migrating removed single/multi profile config to classic", first + 1), std::string::npos);
}

}  // namespace
