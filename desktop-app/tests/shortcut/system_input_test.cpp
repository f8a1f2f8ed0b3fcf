/*
 * Runs the blocking input jobs against a recording synthesizer and compares the whole journal, so
 * a missing, extra or misplaced event fails a test. Recorder ties a SystemInput to a journal, a
 * hand-moved clock and a sleep that only writes an entry. A job that gets as far as opening the
 * synthesizer leaves its events between one Open and one Close. Taking the journal empties it, so
 * tests with several calls take it between steps to compare each alone. Keys sent down without an
 * up are tracked in the held-key store, which the tests expire and drain by hand.
 */
#include "shortcut/system_input.hpp"

#include <gtest/gtest.h>

#include "platform/testing/desktop_fakes.hpp"
#include "platform/testing/input_fakes.hpp"

namespace orvane::shortcut {
namespace {

using platform::SyntheticKey;
using platform::SyntheticKeyName;
using platform::fakes::InputEvent;
using Kind = InputEvent::Kind;

// Both enums must span the same distance from Up to F24, so that a key's offset from Up means the
// same in each. Adding a key to one range alone stops the build here; the order within the ranges
// is not compared.
static_assert(static_cast<int>(NamedKey::F24) - static_cast<int>(NamedKey::Up) ==
              static_cast<int>(SyntheticKeyName::F24) - static_cast<int>(SyntheticKeyName::Up));

// Member order matters: the initializers of input copy the journal pointer, so journal comes
// first. The clock lambda holds this, so a Recorder has to stay where it was built.
struct Recorder {
    std::shared_ptr<platform::fakes::InputJournal> journal = std::make_shared<platform::fakes::InputJournal>();
    // Time moves only when a test adds to this, so expiry is exact and needs no waiting.
    std::chrono::steady_clock::time_point now{};
    SystemInput input{
        .open = [j = journal]() -> Result<std::unique_ptr<platform::InputSynthesis>> {
            // Looked up at each open, so a test can make the facility fail and come back midway. A
            // refused open writes nothing to the journal.
            if (j->unavailable) return fail(*j->unavailable);
            return std::make_unique<platform::fakes::RecordingInputSynthesis>(j);
        },
        .sleep =
            [j = journal](std::chrono::milliseconds ms) {
                j->add({Kind::Sleep, std::nullopt, std::to_string(ms.count())});
            },
        .held = std::make_shared<HeldKeys>([this] { return now; }),
    };
};

InputEvent press(SyntheticKey k) { return {Kind::Press, k, {}}; }
InputEvent release(SyntheticKey k) { return {Kind::Release, k, {}}; }
InputEvent sleep_ms(int ms) { return {Kind::Sleep, std::nullopt, std::to_string(ms)}; }
const InputEvent kOpen{Kind::Open, std::nullopt, {}};
const InputEvent kClose{Kind::Close, std::nullopt, {}};
constexpr auto kCtrl = SyntheticKeyName::ControlLeft;
constexpr auto kShift = SyntheticKeyName::ShiftLeft;
// Counts on F1 to F5 being consecutive in the enum: F1 + 4 is F5.
constexpr auto kF5 = static_cast<SyntheticKeyName>(static_cast<int>(SyntheticKeyName::F1) + 4);

TEST(SystemHotkeyJob, SendsTheCombinationsInOrder) {
    struct Case {
        const char* shortcut;
        SystemHotkeyBehavior behavior;
        std::vector<InputEvent> events;
    };
    // Modifiers go down in the written order and come up in reverse. A double press releases
    // everything, waits 120 ms and starts again, while a combination of modifiers alone is held
    // for 70 ms. RightCtrl and RightShift keep their side, but RightAlt and RightCmd are sent as
    // the left keys. A repeated modifier is not merged: Ctrl+Ctrl+A presses and releases Control
    // twice.
    const std::vector<Case> cases = {
        {"Ctrl+C",
         SystemHotkeyBehavior::double_press,
         {kOpen, press(kCtrl), press(U'c'), release(U'c'), release(kCtrl), sleep_ms(120), press(kCtrl), press(U'c'),
          release(U'c'), release(kCtrl), kClose}},
        {"Ctrl+Shift",
         SystemHotkeyBehavior::single_press,
         {kOpen, press(kCtrl), press(kShift), sleep_ms(70), release(kShift), release(kCtrl), kClose}},
        {"RightCmd+C",
         SystemHotkeyBehavior::single_press,
         {kOpen, press(SyntheticKeyName::SuperLeft), press(U'c'), release(U'c'), release(SyntheticKeyName::SuperLeft),
          kClose}},
        {"Ctrl+Ctrl+A",
         SystemHotkeyBehavior::single_press,
         {kOpen, press(kCtrl), press(kCtrl), press(U'a'), release(U'a'), release(kCtrl), release(kCtrl), kClose}},
        {"RightCtrl+RightShift+RightAlt+F5",
         SystemHotkeyBehavior::single_press,
         {kOpen, press(SyntheticKeyName::ControlRight), press(SyntheticKeyName::ShiftRight),
          press(SyntheticKeyName::AltLeft), press(kF5), release(kF5), release(SyntheticKeyName::AltLeft),
          release(SyntheticKeyName::ShiftRight), release(SyntheticKeyName::ControlRight), kClose}},
    };
    for (const Case& c : cases) {
        Recorder r;
        ASSERT_TRUE(send_system_hotkey_blocking(r.input, c.shortcut, c.behavior)) << c.shortcut;
        EXPECT_EQ(r.journal->take(), c.events) << c.shortcut;
    }
}

TEST(SystemHotkeyJob, FailuresSendNothingOrLeaveNothingPressed) {
    Recorder r;
    auto bad = send_system_hotkey_blocking(r.input, "A+Ctrl", SystemHotkeyBehavior::single_press);
    EXPECT_EQ(bad.error().message(), "Invalid shortcut: modifiers must precede key in A+Ctrl");
    // Not even an Open is recorded, because the text is parsed before the synthesizer is opened.
    EXPECT_TRUE(r.journal->take().empty());

    r.journal->unavailable = "no X11 display";
    auto none = send_system_hotkey_blocking(r.input, "Ctrl+C", SystemHotkeyBehavior::single_press);
    EXPECT_EQ(none.error().message(), "input simulation unavailable: no X11 display");
    // Opening must work again, or the next call would stop there and never reach the refused
    // click.
    r.journal->unavailable.reset();

    r.journal->fail_on_click = "refused";
    auto click = send_system_hotkey_blocking(r.input, "Ctrl+C", SystemHotkeyBehavior::double_press);
    EXPECT_EQ(click.error().message(), "click shortcut key: refused");
    // The first repetition fails: Control is released and no second repetition starts.
    EXPECT_EQ(r.journal->take(), (std::vector<InputEvent>{kOpen, press(kCtrl), release(kCtrl), kClose}));
}

TEST(SystemKeyEventJob, DownKeysStayPressedAndAreTracked) {
    Recorder r;
    ASSERT_TRUE(send_system_key_event_blocking(r.input, "a", KeyflowKeyEvent::Down));
    EXPECT_EQ(r.journal->take(), (std::vector<InputEvent>{kOpen, press(U'a'), kClose}));
    EXPECT_EQ(r.input.held->size(), 1u);
    // Letter case does not matter: "A" releases the key that "a" pressed, which also removes it
    // from the held keys.
    ASSERT_TRUE(send_system_key_event_blocking(r.input, "A", KeyflowKeyEvent::Up));
    EXPECT_EQ(r.journal->take(), (std::vector<InputEvent>{kOpen, release(U'a'), kClose}));
    EXPECT_EQ(r.input.held->size(), 0u);

    ASSERT_TRUE(send_system_key_event_blocking(r.input, "Esc", KeyflowKeyEvent::Tap));
    EXPECT_EQ(r.journal->take(), (std::vector<InputEvent>{kOpen, press(SyntheticKeyName::Escape),
                                                          release(SyntheticKeyName::Escape), kClose}));
    ASSERT_TRUE(send_system_key_event_blocking(r.input, "RightShift", KeyflowKeyEvent::Tap));
    // Drops the tap's events so that the emptiness check below speaks for the refused combination
    // alone.
    r.journal->take();

    auto combo = send_system_key_event_blocking(r.input, "Ctrl+C", KeyflowKeyEvent::Tap);
    EXPECT_EQ(combo.error().message(), "Key event must target one key; use multiple key_event steps for combinations");
    EXPECT_TRUE(r.journal->take().empty());
}

TEST(SystemKeyEventJob, HeldKeysAreReleasedAfterAMinuteOrAtTheEnd) {
    Recorder r;
    ASSERT_TRUE(send_system_key_event_blocking(r.input, "Shift", KeyflowKeyEvent::Down));
    r.now += std::chrono::seconds(30);
    ASSERT_TRUE(send_system_key_event_blocking(r.input, "F1", KeyflowKeyEvent::Down));
    r.journal->take();
    // The clock now stands at 60 s: Shift, down since 0 s, has reached the limit exactly and
    // counts as expired, while F1, down since 30 s, has half its time left.
    r.now += std::chrono::seconds(30);
    auto expired = r.input.held->take_expired();
    ASSERT_EQ(expired, (std::vector<SyntheticKey>{kShift}));
    ASSERT_TRUE(release_held_keys(r.input, expired, true));
    EXPECT_EQ(r.journal->take(), (std::vector<InputEvent>{kOpen, release(kShift), kClose}));
    // Taking the expired keys removed Shift from the store, so only F1 is left to release here.
    ASSERT_TRUE(release_held_keys(r.input, r.input.held->take_all(), false));
    EXPECT_EQ(r.journal->take(), (std::vector<InputEvent>{kOpen, release(SyntheticKeyName::F1), kClose}));
    EXPECT_EQ(r.input.held->size(), 0u);
}

TEST(TypingJob, TypesTheTextOrReportsTheFacility) {
    Recorder r;
    ASSERT_TRUE(type_text_via_input_simulation(r.input, "héllo€中"));
    // The text arrives as one Type event with its non-ASCII characters intact, not as a press and
    // release for each character.
    EXPECT_EQ(r.journal->take(), (std::vector<InputEvent>{kOpen, {Kind::Type, std::nullopt, "héllo€中"}, kClose}));
    r.journal->unavailable = "no X11 display";
    EXPECT_EQ(type_text_blocking(r.input, "x").error().message(), "input simulation unavailable: no X11 display");
}

TEST(ClipboardSwap, HandsBackEveryFormAndSetsTheText) {
    platform::fakes::FakeClipboard clipboard;
    // Only a picture is set here, so the items handed back show that formats other than text are
    // kept.
    clipboard.png = "PNGDATA";
    auto before = swap_clipboard_text_blocking(clipboard, "pasted");
    ASSERT_TRUE(before);
    EXPECT_FALSE(before->items.empty());
    EXPECT_EQ(clipboard.texts[platform::Selection::Clipboard], "pasted");
    clipboard.unavailable = "no X11 display";
    // The message names the read, the step that saves the old contents before the new text is set.
    EXPECT_EQ(swap_clipboard_text_blocking(clipboard, "x").error().message(), "read clipboard text: no X11 display");
}

TEST(VoiceLoginRequired, PicksTheMessage) {
    // The whole phrase may stand anywhere in the error, as in the second case with text on both
    // sides. The third has only its beginning and gets the other message.
    EXPECT_EQ(voice_login_required_error("请先登录后再使用语音输入", "sign", "other"), "sign");
    EXPECT_EQ(voice_login_required_error("error: 请先登录后再使用语音输入 (401)", "sign", "other"), "sign");
    EXPECT_EQ(voice_login_required_error("请先登录", "sign", "other"), "other");
}

}  // namespace
}  // namespace orvane::shortcut
