// Synthesized keys on a private X server, seen by a small client that records its key events.

#include <gtest/gtest.h>
// After gtest: Xlib defines None and Bool as macros.
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/desktop_backends.hpp"
#include "platform/global_hotkeys.hpp"
#include "platform/process.hpp"
#include "platform/testing/test_display.hpp"
#include "key_recorder.hpp"
#include "shortcut/system_input.hpp"

namespace orvane::shortcut {
namespace {

using namespace std::chrono_literals;

std::vector<KeySym> keyboard_mapping(const std::string& display_name) {
    Display* d = XOpenDisplay(display_name.c_str());
    int min = 0, max = 0, per = 0;
    XDisplayKeycodes(d, &min, &max);
    KeySym* map = XGetKeyboardMapping(d, static_cast<KeyCode>(min), max - min + 1, &per);
    std::vector<KeySym> out(map, map + (max - min + 1) * per);
    XFree(map);
    XCloseDisplay(d);
    return out;
}

char32_t character_of(KeySym sym) {
    if (sym == XK_EuroSign) return U'€';
    if (sym & 0x01000000) return static_cast<char32_t>(sym & 0xFFFFFF);
    return static_cast<char32_t>(sym);
}

class X11Synthesis : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(x_.open("640x480x24", testing_x::TestDisplay::hold)) << "Xvfb did not start";
        input_ = make_system_input();
        input_.open = [d = x_.name()] { return platform::make_input_synthesis(d); };
    }

    testing_x::TestDisplay x_;
    SystemInput input_;
};

TEST_F(X11Synthesis, HotkeyModifiersAreHeldAndReleasedInReverse) {
    KeyRecorder recorder(x_.name());
    ASSERT_TRUE(recorder.ok());
    ASSERT_TRUE(send_system_hotkey_blocking(input_, "Ctrl+Shift", SystemHotkeyBehavior::single_press));
    ASSERT_TRUE(recorder.wait_for(4));
    EXPECT_EQ(
        recorder.take(),
        (std::vector<KeyRecord>{{true, XK_Control_L}, {true, XK_Shift_L}, {false, XK_Shift_L}, {false, XK_Control_L}}));
    ASSERT_TRUE(send_system_hotkey_blocking(input_, "RightCtrl+F5", SystemHotkeyBehavior::single_press));
    ASSERT_TRUE(recorder.wait_for(4));
    EXPECT_EQ(recorder.take(),
              (std::vector<KeyRecord>{{true, XK_Control_R}, {true, XK_F5}, {false, XK_F5}, {false, XK_Control_R}}));
}

// On a German keyboard the right Alt is AltGr and no key carries Alt_R: a right-hand Alt or Meta
// step presses the left-hand key, which every layout has, while Control and Shift keep their side.
TEST_F(X11Synthesis, RightHandAltAndMetaPressTheLeftHandKeysOnAGermanLayout) {
    auto layout = x_.spawner().run({.program = "setxkbmap",
                                    .args = {"-layout", "de"},
                                    .env_overrides = {{"DISPLAY", x_.name()}},
                                    .deadline = 30s});
    ASSERT_TRUE(layout && layout->succeeded()) << (layout ? layout->stderr_text : layout.error().message());
    ASSERT_EQ(XKeysymToKeycode(x_.held(), XK_Alt_R), 0) << "the German layout has no Alt_R";
    KeyRecorder recorder(x_.name());
    ASSERT_TRUE(recorder.ok());
    struct Case {
        const char* shortcut;
        std::vector<KeyRecord> keys;
    };
    const Case cases[] = {
        {"RightAlt+F5", {{true, XK_Alt_L}, {true, XK_F5}, {false, XK_F5}, {false, XK_Alt_L}}},
        // A letter: Ctrl+Alt with a function key switches the server's terminal instead.
        {"AltRight+RightCtrl+A",
         {{true, XK_Alt_L},
          {true, XK_Control_R},
          {true, XK_a},
          {false, XK_a},
          {false, XK_Control_R},
          {false, XK_Alt_L}}},
        {"RightCmd+C", {{true, XK_Super_L}, {true, XK_c}, {false, XK_c}, {false, XK_Super_L}}},
        {"RightShift+F5", {{true, XK_Shift_R}, {true, XK_F5}, {false, XK_F5}, {false, XK_Shift_R}}},
    };
    for (const auto& c : cases) {
        auto sent = send_system_hotkey_blocking(input_, c.shortcut, SystemHotkeyBehavior::single_press);
        ASSERT_TRUE(sent) << c.shortcut << ": " << sent.error().message();
        ASSERT_TRUE(recorder.wait_for(c.keys.size())) << c.shortcut;
        EXPECT_EQ(recorder.take(), c.keys) << c.shortcut;
    }
    ASSERT_TRUE(send_system_key_event_blocking(input_, "RightAlt", KeyflowKeyEvent::Tap));
    ASSERT_TRUE(recorder.wait_for(2));
    EXPECT_EQ(recorder.take(), (std::vector<KeyRecord>{{true, XK_Alt_L}, {false, XK_Alt_L}}));
}

TEST_F(X11Synthesis, TypesCharactersTheLayoutLacksAndRestoresTheKeymap) {
    const auto before = keyboard_mapping(x_.name());
    KeyRecorder recorder(x_.name());
    ASSERT_TRUE(recorder.ok());
    const std::u32string expected = U"Héllo€中";
    ASSERT_TRUE(type_text_via_input_simulation(input_, "Héllo€中"));
    ASSERT_TRUE(recorder.wait_for(2 * expected.size() + 2));  // H comes with Shift
    std::u32string typed;
    for (const KeyRecord& r : recorder.records()) {
        if (!r.press || r.sym == XK_Shift_L) continue;
        const char32_t c = character_of(r.sym);
        typed += (c == U'h' && typed.empty()) ? U'H' : c;  // level 0 of the H key is h
    }
    EXPECT_EQ(typed, expected);
    EXPECT_EQ(keyboard_mapping(x_.name()), before);
}

// The display connection one job leaves for the next has missed nothing when the next takes it:
// a keyboard map another program changed in between is the one the next job types with.
TEST_F(X11Synthesis, AKeyboardMapChangedBetweenTwoJobsIsTheOneTheNextJobTypesWith) {
    KeyRecorder recorder(x_.name());
    ASSERT_TRUE(recorder.ok());
    ASSERT_TRUE(type_text_via_input_simulation(input_, "q"));
    ASSERT_TRUE(recorder.wait_for(2));
    (void)recorder.take();
    // Another program swaps the symbols of the q and w keys.
    Display* other = XOpenDisplay(x_.name().c_str());
    ASSERT_NE(other, nullptr);
    const KeyCode q = XKeysymToKeycode(other, XK_q), w = XKeysymToKeycode(other, XK_w);
    ASSERT_NE(q, 0);
    ASSERT_NE(w, 0);
    KeySym now_w[] = {XK_w, XK_W}, now_q[] = {XK_q, XK_Q};
    XChangeKeyboardMapping(other, q, 2, now_w, 1);
    XChangeKeyboardMapping(other, w, 2, now_q, 1);
    XSync(other, False);
    XCloseDisplay(other);

    ASSERT_TRUE(type_text_via_input_simulation(input_, "q"));
    ASSERT_TRUE(recorder.wait_for(2));
    EXPECT_EQ(recorder.take(), (std::vector<KeyRecord>{{true, XK_q}, {false, XK_q}}));
}

TEST_F(X11Synthesis, ADownKeyStaysPressedUntilItsUpEvent) {
    KeyRecorder recorder(x_.name());
    ASSERT_TRUE(recorder.ok());
    ASSERT_TRUE(send_system_key_event_blocking(input_, "a", KeyflowKeyEvent::Down));
    ASSERT_TRUE(send_system_key_event_blocking(input_, "Esc", KeyflowKeyEvent::Tap));
    ASSERT_TRUE(send_system_key_event_blocking(input_, "a", KeyflowKeyEvent::Up));
    ASSERT_TRUE(recorder.wait_for(4));
    EXPECT_EQ(recorder.records(),
              (std::vector<KeyRecord>{{true, XK_a}, {true, XK_Escape}, {false, XK_Escape}, {false, XK_a}}));
}

TEST_F(X11Synthesis, TheClipboardSwapHandsBackThePreviousContents) {
    auto clipboard = platform::make_x11_clipboard(x_.name());
    ASSERT_TRUE(clipboard->set_text(platform::Selection::Clipboard, "before"));
    auto previous = swap_clipboard_text_blocking(*clipboard, "pasted text");
    ASSERT_TRUE(previous) << previous.error().message();
    auto read = x_.spawner().run({.program = "xclip",
                                  .args = {"-selection", "clipboard", "-o"},
                                  .env_overrides = {{"DISPLAY", x_.name()}},
                                  .deadline = 20s});
    ASSERT_TRUE(read && read->succeeded());
    EXPECT_EQ(read->stdout_text, "pasted text");
    ASSERT_TRUE(clipboard->restore(std::move(*previous)));
    auto again = x_.spawner().run({.program = "xclip",
                                   .args = {"-selection", "clipboard", "-o"},
                                   .env_overrides = {{"DISPLAY", x_.name()}},
                                   .deadline = 20s});
    ASSERT_TRUE(again && again->succeeded());
    EXPECT_EQ(again->stdout_text, "before");
}

// A shortcut held while the program types: once the hotkeys let go of the keyboard, the typed
// characters reach the focused window without the held Ctrl and Shift, the held key no longer
// repeats, and its release is still reported, after which it repeats again and grabs as before.
TEST_F(X11Synthesis, TextTypedWhileAShortcutIsHeldReachesTheWindowWithoutItsModifiers) {
    KeyRecorder recorder(x_.name());
    ASSERT_TRUE(recorder.ok());
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<platform::HotkeyState> heard;
    auto hotkeys = platform::make_global_hotkeys(
        [&](const platform::Hotkey&, platform::HotkeyState state) {
            std::lock_guard lock(mutex);
            heard.push_back(state);
            changed.notify_all();
        },
        x_.name());
    ASSERT_TRUE(hotkeys) << hotkeys.error().message();
    ASSERT_TRUE((*hotkeys)->grab({platform::hotkey_mod::kControl | platform::hotkey_mod::kShift, "Space"}));
    auto heard_count = [&](std::size_t n) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 30s, [&] { return heard.size() >= n; });
    };
    auto xdotool = [&](std::vector<std::string> args) {
        auto done = x_.spawner().run({.program = "xdotool",
                                      .args = std::move(args),
                                      .env_overrides = {{"DISPLAY", x_.name()}},
                                      .deadline = 20s});
        return done && done->succeeded();
    };
    const KeyCode space = XKeysymToKeycode(x_.held(), XK_space);
    auto space_repeats = [&] {
        XKeyboardState state{};
        XGetKeyboardControl(x_.held(), &state);
        return (state.auto_repeats[space / 8] & (1 << (space % 8))) != 0;
    };
    ASSERT_TRUE(space_repeats());

    ASSERT_TRUE(xdotool({"keydown", "ctrl+shift+space"}));
    ASSERT_TRUE(heard_count(1));
    (*hotkeys)->let_go_of_keyboard();
    EXPECT_FALSE(space_repeats()) << "a held key let go of would take the grab again when it repeats";
    recorder.take();
    ASSERT_TRUE(type_text_via_input_simulation(input_, "ab"));
    // The held Ctrl and Shift are let go of first (their releases reach the window), then the text.
    ASSERT_TRUE(recorder.wait_for(6));
    const auto records = recorder.records();
    const auto states = recorder.states();
    std::vector<KeyRecord> typed;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const KeySym sym = records[i].sym;
        if (sym == XK_Control_L || sym == XK_Shift_L) {
            EXPECT_FALSE(records[i].press);
            continue;
        }
        typed.push_back(records[i]);
        EXPECT_EQ(states[i] & (ControlMask | ShiftMask), 0u) << "key " << sym << " state " << states[i];
    }
    EXPECT_EQ(typed, (std::vector<KeyRecord>{{true, XK_a}, {false, XK_a}, {true, XK_b}, {false, XK_b}}));

    ASSERT_TRUE(xdotool({"keyup", "ctrl+shift+space"}));
    ASSERT_TRUE(heard_count(2)) << "the release of a key let go of is still heard";
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(heard, (std::vector<platform::HotkeyState>{platform::HotkeyState::Pressed,
                                                             platform::HotkeyState::Released}));
    }
    EXPECT_TRUE(space_repeats());
    ASSERT_TRUE(xdotool({"key", "ctrl+shift+space"}));
    ASSERT_TRUE(heard_count(4)) << "the combination is grabbed again";
}

TEST(X11SynthesisWithoutADisplay, EveryJobNamesTheMissingDisplay) {
    SystemInput input = make_system_input();
    input.open = [] { return platform::make_input_synthesis(":9998"); };
    EXPECT_EQ(type_text_blocking(input, "x").error().message(), "input simulation unavailable: no X11 display");
}

}  // namespace
}  // namespace orvane::shortcut
