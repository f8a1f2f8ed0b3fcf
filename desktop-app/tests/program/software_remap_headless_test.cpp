// The software remap in a real `orvane --headless` on a private display: the rule stored in
// settings.json is applied at start, a key pressed with xdotool reaches a window of the test as the
// rule's shortcut, and SIGTERM stops the remap with no key of it left down.

#include <gtest/gtest.h>
// After gtest: Xlib defines None and Bool as macros.
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "headless_program.hpp"
#include "key_recorder.hpp"
#include "platform/testing/eventually.hpp"
#include "platform/testing/fakes.hpp"
#include "platform/testing/files.hpp"
#include "platform/testing/xvfb.hpp"
#include "x11_helpers.hpp"

namespace {

using namespace std::chrono_literals;

std::vector<KeyCode> remap_keys_down(const std::string& display_name) {
    Display* display = XOpenDisplay(display_name.c_str());
    char keys[32] = {};
    XQueryKeymap(display, keys);
    XCloseDisplay(display);
    std::vector<KeyCode> down;
    for (int code = 8; code < 256; ++code) {
        if (keys[code / 8] & (1 << (code % 8))) down.push_back(static_cast<KeyCode>(code));
    }
    return down;
}

TEST(SoftwareRemapHeadless, AStoredRuleWorksFromTheStartAndSigtermLetsGoOfItsKeys) {
    auto spawner = orvane::platform::make_process_spawner();
    auto xvfb = orvane::testing_x::start_xvfb(*spawner, "640x480x24");
    ASSERT_TRUE(xvfb) << "Xvfb did not start";
    orvane::shortcut::KeyRecorder recorder(xvfb->display);
    ASSERT_TRUE(recorder.ok());

    orvane::platform::fakes::TempDir home;
    const auto settings = home.path() / "config" / "com.quor.orvane" / "settings.json";
    std::filesystem::create_directories(settings.parent_path());
    std::ofstream(settings)
        << nlohmann::json{{"software_remap",
                           {{"rules",
                             {{{"id", "r1"}, {"enabled", true}, {"sourceKey", "a"}, {"targetShortcut", "shift+b"}}}}}}}
               .dump();
    auto env = orvane::testing_headless::headless_home_environment(home.path());
    env["DISPLAY"] = xvfb->display;
    auto child = orvane::testing_headless::start_headless(home.path(), env);
    ASSERT_TRUE(child);
    ASSERT_TRUE(orvane::testing_support::eventually(
        [&] {
            return orvane::testing_headless::log_of(home.path())
                       .find("[SoftwareRemap] configuration applied enabled_rules=1 phase=active") != std::string::npos;
        },
        60s))
        << orvane::testing_headless::log_of(home.path());

    orvane::shortcut::run_xdotool(*spawner, xvfb->display, {"keydown", "a"});
    ASSERT_TRUE(recorder.wait_for(2));
    const auto records = recorder.records();
    EXPECT_EQ(records[0], (orvane::shortcut::KeyRecord{true, XK_Shift_L}));
    EXPECT_EQ(records[1], (orvane::shortcut::KeyRecord{true, XK_b}));

    // The user still holds A when the session ends the program: what the remap held goes up.
    orvane::testing_headless::stop_headless(*child);
    Display* display = XOpenDisplay(xvfb->display.c_str());
    const KeyCode a = XKeysymToKeycode(display, XK_a);
    XCloseDisplay(display);
    EXPECT_EQ(remap_keys_down(xvfb->display), std::vector<KeyCode>{a});
    orvane::shortcut::run_xdotool(*spawner, xvfb->display, {"keyup", "a"});
    EXPECT_NE(orvane::testing_headless::log_of(home.path()).find("[SoftwareRemap] cleanup releasing synthetic_keys=2"),
              std::string::npos);
}

}  // namespace
