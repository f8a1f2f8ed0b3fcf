// The remap on a private X display: xdotool presses the keys, a window of the test that takes the
// focus itself records what the applications get.

#include <gtest/gtest.h>
// After gtest: Xlib defines None and Bool as macros.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <future>
#include <thread>

#include "key_recorder.hpp"
#include "keyboard/software_remap_runtime.hpp"
#include "platform/input_synthesis.hpp"
#include "platform/process.hpp"
#include "platform/session_lock.hpp"
#include "platform/testing/eventually.hpp"
#include "platform/testing/log_capture.hpp"
#include "platform/testing/session_lock_peers.hpp"
#include "platform/testing/test_display.hpp"
#include "x11_helpers.hpp"

namespace orvane::voice_keyboard {
namespace {

using namespace std::chrono_literals;

constexpr VirtualKey kXL = 0x4C;
constexpr VirtualKey kXA = 0x41, kXB = 0x42, kXC = 0x43, kXM = 0x4D, kXD = 0x44, kXF5 = 0x74;
constexpr VirtualKey kXShift = 0xA0, kXCtrl = 0xA2;

class SoftwareRemapOnX : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(x_.open("640x480x24")) << "Xvfb did not start";
        recorder_ = std::make_unique<shortcut::KeyRecorder>(x_.name());
        ASSERT_TRUE(recorder_->ok());
        // No key repeats but in the test of repeats: on a busy machine a held key would otherwise
        // repeat before the test's next step.
        set_auto_repeat(false);
    }
    void TearDown() override {
        runtime_.reset();
        recorder_.reset();
    }

    void start(const std::map<VirtualKey, SoftwareRemapTarget>& rules) {
        auto runtime = start_software_remap_runtime(rules, desktop_key_remap_hook_opener(x_.name()));
        ASSERT_TRUE(runtime) << runtime.error().message();
        runtime_ = std::move(*runtime);
    }
    void set_auto_repeat(bool on) {
        auto xset = x_.spawner().run({.program = "xset",
                                      .args = {"r", on ? "on" : "off"},
                                      .env_overrides = {{"DISPLAY", x_.name()}},
                                      .deadline = 30s});
        ASSERT_TRUE(xset && xset->succeeded());
    }
    void xdotool(std::vector<std::string> args) { shortcut::run_xdotool(x_.spawner(), x_.name(), std::move(args)); }

    // What the window got, "+sym" for a press and "-sym" for a release; the stray releases of the
    // source keys (the applications get those, never their presses) are left out. With `last`, it
    // waits for that line to end what came (a held key's repeats make the count no end).
    std::vector<std::string> received(std::size_t count, const std::vector<std::string>& sources = {"a"},
                                      const std::string& last = {}) {
        std::vector<std::string> lines;
        const auto end = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < end) {
            lines.clear();
            for (const auto& record : recorder_->records()) {
                const char* name = XKeysymToString(record.sym);
                const std::string sym = name ? name : "?";
                if (!record.press && std::find(sources.begin(), sources.end(), sym) != sources.end()) continue;
                lines.push_back((record.press ? "+" : "-") + sym);
            }
            if (lines.size() >= count && (last.empty() || lines.back() == last)) break;
            std::this_thread::sleep_for(20ms);
        }
        return lines;
    }

    std::vector<KeyCode> keys_down() {
        Display* display = XOpenDisplay(x_.name().c_str());
        char keys[32] = {};
        XQueryKeymap(display, keys);
        std::vector<KeyCode> down;
        for (int code = 8; code < 256; ++code) {
            if (keys[code / 8] & (1 << (code % 8))) down.push_back(static_cast<KeyCode>(code));
        }
        XCloseDisplay(display);
        return down;
    }

    // The text the window got: the letters of its presses, capitals where Shift was down.
    std::string typed() {
        std::string text;
        for (const auto& record : recorder_->records()) {
            if (!record.press) continue;
            if (record.sym == XK_Return) text += '\n';
            if (record.sym < XK_a || record.sym > XK_z) continue;
            const char letter = static_cast<char>('a' + (record.sym - XK_a));
            text += record.shift ? static_cast<char>(letter - 'a' + 'A') : letter;
        }
        return text;
    }
    // Waits (with a bound that only catches a hang) for `length` letters and no key down.
    std::string typed_once_settled(std::size_t length) {
        const auto end = std::chrono::steady_clock::now() + 30s;
        std::string text = typed();
        while (std::chrono::steady_clock::now() < end && (text.size() < length || !keys_down().empty())) {
            std::this_thread::sleep_for(5ms);
            text = typed();
        }
        return text;
    }

    testing_x::TestDisplay x_;
    std::unique_ptr<shortcut::KeyRecorder> recorder_;
    std::unique_ptr<SoftwareRemapRuntime> runtime_;
};

TEST_F(SoftwareRemapOnX, ASourceKeyTypesItsShortcutAndTheUsersCtrlCombinesWithIt) {
    start({{kXA, RemapShortcut{{kXShift}, kXB}}});
    xdotool({"key", "a"});
    EXPECT_EQ(received(4), (std::vector<std::string>{"+Shift_L", "+b", "-b", "-Shift_L"}));
    recorder_->take();

    xdotool({"keydown", "ctrl", "key", "a", "sleep", "0.3", "keyup", "ctrl"});
    EXPECT_EQ(received(6), (std::vector<std::string>{"+Control_L", "+Shift_L", "+b", "-b", "-Shift_L", "-Control_L"}));
    const auto states = recorder_->states();
    ASSERT_GE(states.size(), 3u);
    EXPECT_EQ(states[2] & (ControlMask | ShiftMask), unsigned{ControlMask | ShiftMask});
}

TEST_F(SoftwareRemapOnX, AHeldSourceKeyRepeatsItsTargetAndNumLockDoesNotHideIt) {
    start({{kXA, RemapShortcut{{kXShift}, kXB}}});
    set_auto_repeat(true);
    xdotool({"keydown", "a", "sleep", "1.5", "keyup", "a"});
    auto lines = received(4, {"a"}, "-Shift_L");
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines.front(), "+Shift_L");
    EXPECT_GE(std::count(lines.begin(), lines.end(), "+b"), 2) << ::testing::PrintToString(lines);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "+Shift_L"), 1);
    EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()), (std::vector<std::string>{"-b", "-Shift_L"}));
    recorder_->take();

    xdotool({"key", "Num_Lock", "key", "a", "key", "Num_Lock"});
    EXPECT_EQ(received(6, {"a", "Num_Lock"}),
              (std::vector<std::string>{"+Num_Lock", "+Shift_L", "+b", "-b", "-Shift_L", "+Num_Lock"}));
}

TEST_F(SoftwareRemapOnX, AMacroPlaysItsStepsInOrderAndRulesNeverChain) {
    // C is both a target and a source: pressing A gives C, not what C is remapped to.
    start({{kXA, RemapShortcut{{}, kXC}},
           {kXC, RemapShortcut{{}, kXD}},
           {kXM, RemapMacro{{{{kXShift}, kXB, 100}, {{}, kXC, 0}, {{kXCtrl}, kXD, 0}}}}});
    xdotool({"key", "a"});
    EXPECT_EQ(received(2, {"a", "m"}), (std::vector<std::string>{"+c", "-c"}));
    recorder_->take();
    xdotool({"key", "m"});
    EXPECT_EQ(received(10, {"a", "m"}), (std::vector<std::string>{"+Shift_L", "+b", "-b", "-Shift_L", "+c", "-c",
                                                                  "+Control_L", "+d", "-d", "-Control_L"}));
}

TEST_F(SoftwareRemapOnX, StoppingWithASourceHeldAndAMacroPlayingLeavesNoRemappedKeyDown) {
    start({{kXF5, RemapShortcut{{kXCtrl, kXShift}, kXB}}, {kXM, RemapMacro{{{{}, kXD, 5000}, {{}, kXC, 0}}}}});
    xdotool({"keydown", "F5"});
    xdotool({"key", "m"});
    // The shortcut is held; the macro's first step went and its delay runs.
    EXPECT_EQ(received(5, {"F5", "m"}), (std::vector<std::string>{"+Control_L", "+Shift_L", "+b", "+d", "-d"}));
    runtime_->stop();
    Display* display = XOpenDisplay(x_.name().c_str());
    const KeyCode f5 = XKeysymToKeycode(display, XK_F5);
    XCloseDisplay(display);
    // Only the key the user still holds is down.
    EXPECT_EQ(keys_down(), std::vector<KeyCode>{f5});
    xdotool({"keyup", "F5"});
    EXPECT_EQ(received(8, {"F5", "m"}),
              (std::vector<std::string>{"+Control_L", "+Shift_L", "+b", "+d", "-d", "-b", "-Shift_L", "-Control_L"}));
}

TEST_F(SoftwareRemapOnX, ALostDisplayEndsTheHookAndSaysWhy) {
    std::promise<std::string> failed;
    auto reason = failed.get_future();
    auto runtime = start_software_remap_runtime({{kXA, RemapShortcut{{kXShift}, kXB}}},
                                                desktop_key_remap_hook_opener(x_.name()), kSoftwareRemapStartupWait,
                                                [&failed](const std::string& text) { failed.set_value(text); });
    ASSERT_TRUE(runtime) << runtime.error().message();
    recorder_.reset();
    x_.stop();
    ASSERT_EQ(reason.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(reason.get(), "the X display connection was lost");
    (*runtime)->stop();
}

// The user's keys come from the test's own XTest connection, one key (press and release) every
// `delay`; at 0 all of them go in one flush, so the server has every key before the hook sees the
// first source key.
TEST_F(SoftwareRemapOnX, TextTypedThroughARemapArrivesWholeAndInOrder) {
    start({{kXL, RemapShortcut{{kXShift}, kXB}}});
    Display* user = XOpenDisplay(x_.name().c_str());
    ASSERT_NE(user, nullptr);
    std::vector<KeyCode> hello;
    for (const char* name : {"h", "e", "l", "l", "o"}) hello.push_back(XKeysymToKeycode(user, XStringToKeysym(name)));
    for (const int delay_ms : {0, 2, 5, 10, 30}) {
        for (int run = 0; run < 20; ++run) {
            recorder_->take();
            for (const KeyCode code : hello) {
                XTestFakeKeyEvent(user, code, True, CurrentTime);
                XTestFakeKeyEvent(user, code, False, CurrentTime);
                if (delay_ms == 0) continue;
                XFlush(user);
                std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
            }
            XSync(user, False);
            ASSERT_EQ(typed_once_settled(5), "heBBo") << "at " << delay_ms << " ms a key, run " << run;
        }
    }
    XCloseDisplay(user);
}

// The program's own typing goes through the remap like the user's keys: remapped once, in order.
// Its keys come from the XTest keyboard the remap sends on, each press a moment before its release:
// a key passed on has to reach the application although that keyboard already holds it, and the
// target's Shift still down at the next source key is the remap's, not the user's.
TEST_F(SoftwareRemapOnX, TheProgramsOwnTypingIsRemappedOnceAndKeepsItsOrder) {
    start({{kXL, RemapShortcut{{kXShift}, kXB}}});
    for (int run = 0; run < 10; ++run) {
        recorder_->take();
        auto input = platform::make_input_synthesis(x_.name());
        ASSERT_TRUE(input) << input.error().message();
        ASSERT_TRUE((*input)->type("hello"));
        ASSERT_TRUE((*input)->click(platform::SyntheticKeyName::Return));
        input->reset();
        ASSERT_EQ(typed_once_settled(6), "heBBo\n") << "run " << run;
    }
}

// With the session locked (logind's LockedHint, on python3-dbusmock) a macro's steps are refused,
// and the log says why; unlocked, the next press plays it.
TEST_F(SoftwareRemapOnX, InALockedSessionAMacroTypesNothingAndSaysWhy) {
    auto peers = platform::fakes::SessionLockPeers::start();
    ASSERT_TRUE(peers) << platform::fakes::SessionLockPeers::start_error();
    peers->add_session("c9", platform::fakes::SessionLockPeers::Found::by_environment);
    peers->set_locked_hint("c9", true);
    testing_support::LogCapture log;
    start({{kXM, RemapMacro{{{{}, kXC, 0}}}}});
    xdotool({"key", "m"});
    const std::string refused =
        "[SoftwareRemap] macro step could not be sent: " + std::string(platform::kSessionLockedRefusal);
    ASSERT_TRUE(testing_support::eventually([&] { return !log.starting_with(refused).empty(); }, 30s));
    EXPECT_FALSE(log.starting_with("refused a software macro step while the session is locked (logind)").empty());
    peers->set_locked_hint("c9", false);
    xdotool({"key", "m"});
    EXPECT_EQ(received(2, {"m"}), (std::vector<std::string>{"+c", "-c"}));
}

// A rule's source is the physical key (the one a US keyboard prints A on, X key code 38), and its
// target Shift+B types "B" under every layout and group: the layout's own b key where it has one,
// a spare key given b where it has none (Russian). At start and after each switch of the layout;
// a new keymap drops the spare key's b, so going back to Russian needs it given again.
struct RemapLayouts {
    const char* name;
    std::vector<std::string> at_start;  // setxkbmap arguments
    std::vector<std::vector<std::string>> switches;
};
class SoftwareRemapUnderLayouts : public SoftwareRemapOnX, public ::testing::WithParamInterface<RemapLayouts> {
protected:
    void setxkbmap(std::vector<std::string> args) {
        args.insert(args.begin(), {"-display", x_.name()});
        auto done = x_.spawner().run({.program = "setxkbmap", .args = std::move(args), .deadline = 30s});
        ASSERT_TRUE(done && done->succeeded()) << (done ? done->stderr_text : done.error().message());
    }
    // Two taps of the physical key `code`, through XTest.
    void tap_twice(unsigned code) {
        Display* display = XOpenDisplay(x_.name().c_str());
        ASSERT_NE(display, nullptr);
        for (int tap = 0; tap < 2; ++tap) {
            XTestFakeKeyEvent(display, code, True, CurrentTime);
            XTestFakeKeyEvent(display, code, False, CurrentTime);
            XSync(display, False);
        }
        XCloseDisplay(display);
    }
};

TEST_P(SoftwareRemapUnderLayouts, ThePhysicalKeyTypesItsTargetLetterUnderEveryLayout) {
    setxkbmap(GetParam().at_start);
    if (HasFatalFailure()) return;
    start({{kXA, RemapShortcut{{kXShift}, kXB}}});
    if (HasFatalFailure()) return;
    constexpr unsigned kPlaceOfA = 38;
    tap_twice(kPlaceOfA);
    EXPECT_EQ(typed_once_settled(2), "BB") << "at start";
    for (std::size_t n = 0; n < GetParam().switches.size(); ++n) {
        recorder_->take();
        setxkbmap(GetParam().switches[n]);
        if (HasFatalFailure()) return;
        tap_twice(kPlaceOfA);
        EXPECT_EQ(typed_once_settled(2), "BB") << "after switch " << n + 1;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, SoftwareRemapUnderLayouts,
    ::testing::Values(RemapLayouts{"ru", {"-layout", "ru"}, {{"-layout", "us"}}},
                      RemapLayouts{"ru_with_us", {"-layout", "ru,us"}, {{"-layout", "us", "-variant", "dvorak"}}},
                      RemapLayouts{"de", {"-layout", "de"}, {{"-layout", "ru"}}},
                      RemapLayouts{"fr", {"-layout", "fr"}, {{"-layout", "us", "-variant", "dvorak"}}},
                      RemapLayouts{"us_to_dvorak", {"-layout", "us"}, {{"-layout", "us", "-variant", "dvorak"}}},
                      RemapLayouts{"us_dvorak", {"-layout", "us", "-variant", "dvorak"}, {{"-layout", "fr"}}},
                      RemapLayouts{"ru_us_ru", {"-layout", "ru"}, {{"-layout", "us"}, {"-layout", "ru"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SoftwareRemapWithoutDisplay, AnswersTheUnavailableTextWithoutAThread) {
    auto runtime = start_software_remap_runtime({{kXA, RemapShortcut{{}, kXB}}},
                                                desktop_key_remap_hook_opener("unix:/nonexistent-display:99"));
    ASSERT_FALSE(runtime);
    EXPECT_EQ(runtime.error().message(), "Software remap is not available on this platform");
}

}  // namespace
}  // namespace orvane::voice_keyboard
