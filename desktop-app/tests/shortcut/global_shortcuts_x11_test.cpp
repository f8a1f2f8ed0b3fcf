// Saved shortcuts grabbed on a private X display, pressed with xdotool, turned into gestures.

#include <gtest/gtest.h>
// After gtest: Xlib defines None and Bool as macros.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "key_recorder.hpp"
#include "x11_helpers.hpp"
#include "platform/process.hpp"
#include "platform/testing/test_display.hpp"
#include "shortcut/dispatch.hpp"
#include "flows_doubles.hpp"
#include "shortcut/routing.hpp"
#include "base/runtime.hpp"
#include "voice_seams_doubles.hpp"

namespace orvane::shortcut {
namespace {

using namespace std::chrono_literals;

ShortcutAction voice_action(std::string id, std::string shortcut,
                            VoiceShortcutActivationMode mode = VoiceShortcutActivationMode::long_press) {
    ShortcutAction action;
    action.id = std::move(id);
    action.shortcut = std::move(shortcut);
    action.activation_mode = mode;
    action.steps = {ShortcutWorkflowStep{VoiceInput{}}};
    action.target = ShortcutActionTarget{VoiceInput{}};
    return action;
}

PlannedAction planned(std::string id, std::string shortcut,
                      VoiceShortcutActivationMode mode = VoiceShortcutActivationMode::long_press) {
    return planned_shortcut_action(voice_action(std::move(id), std::move(shortcut), mode));
}

// The real grabs and the real routing; the flows and the pending result are recording stand-ins
// (the pending one decides like an idle process and its own action: start, then stop).
class X11GlobalShortcuts : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(x_.open("640x480x24")) << "Xvfb did not start";
        runtime_ = std::make_shared<GestureRuntime>([] { return std::chrono::steady_clock::now(); });
        flows_->on_call([this](const std::string& call) { decisions_.add(call); });
        pending_->on_gesture([this](const std::string& gesture) { gestures_.add(gesture.substr(8)); });
        routing_ = ShortcutRouting::create({
            .gestures = runtime_,
            .flows = flows_,
            .pending = pending_,
            .surface = std::make_shared<InMemoryVoiceSurface>(),
            .process = std::make_shared<InMemoryVoiceProcessQuery>(),
            .agent_delivery = std::make_shared<InMemoryAgentDeliverySettlement>(),
            .executor = tasks_.executor(),
            .spawn = nullptr,
            .time = steady_hold_watch_time(),
            .read_pet_escape_registration = nullptr,
            .emit_app_event = nullptr,
        });
        facility_.set_event_handler([this](const ShortcutRegistrationEntry& entry, platform::HotkeyState state) {
            const bool pressed = state == platform::HotkeyState::Pressed;
            if (const auto* key = std::get_if<TemporaryShortcutKey>(&entry.source)) {
                if (pressed) routing_->handle_temporary_shortcut_press(*key);
                return;
            }
            ASSERT_TRUE(entry.action);
            routing_->on_global_shortcut_event(*entry.action, pressed);
        });
        auto backend = platform::make_global_hotkeys(
            [this](const platform::Hotkey& h, platform::HotkeyState s) { facility_.on_backend_event(h, s); },
            x_.name());
        ASSERT_TRUE(backend) << backend.error().message();
        facility_.set_backend(std::move(*backend));
    }

    void TearDown() override {
        (void)facility_.unregister_all();
        tasks_.stop();
    }

    void xdotool(std::vector<std::string> args) { run_xdotool(x_.spawner(), x_.name(), std::move(args)); }

    testing_x::TestDisplay x_;
    Runtime tasks_{{.workers = 2, .blocking_threads = 1}};
    std::shared_ptr<GestureRuntime> runtime_;
    std::shared_ptr<RecordingShortcutFlows> flows_ = std::make_shared<RecordingShortcutFlows>();
    std::shared_ptr<RecordingPendingResultControl> pending_ = std::make_shared<RecordingPendingResultControl>();
    std::shared_ptr<ShortcutRouting> routing_;
    Seen gestures_;
    Seen decisions_;
    HotkeyShortcutFacility facility_;
    ShortcutRegistry registry_;
};

TEST_F(X11GlobalShortcuts, PressesBecomeGesturesAndDecisionsCarriedOutThroughTheFlows) {
    const std::vector<PlannedAction> actions = {
        planned("long", "F9"), planned("short", "Ctrl+Alt+K", VoiceShortcutActivationMode::short_press)};
    reconcile_global_shortcuts(registry_, facility_, actions);
    ASSERT_EQ(registry_.registered().size(), 2u);
    ASSERT_TRUE(registry_.failed().empty());

    // Long press: a hold starts, its release stops. The server repeats the key meanwhile.
    auto xset = x_.spawner().run(
        {.program = "xset", .args = {"r", "on"}, .env_overrides = {{"DISPLAY", x_.name()}}, .deadline = 30s});
    ASSERT_TRUE(xset && xset->succeeded());
    xdotool({"keydown", "F9", "sleep", "1.5", "keyup", "F9"});
    EXPECT_EQ(gestures_.take(2), (std::vector<std::string>{"long hold", "long hold_release"}));
    EXPECT_EQ(decisions_.take_sorted(3), (std::vector<std::string>{"arm layer", "start long ConfiguredGesture gate=1",
                                                                   "stop long surface=none gate=1"}));

    // A tap alone decides nothing under long press; a second tap at once is a double tap, which
    // starts, and the next double tap stops.
    xdotool({"keydown", "F9", "keyup", "F9", "keydown", "F9", "keyup", "F9"});
    EXPECT_EQ(gestures_.take(2), (std::vector<std::string>{"long tap", "long double_tap"}));
    EXPECT_EQ(decisions_.take_sorted(2), (std::vector<std::string>{"arm layer", "start long DoubleTap gate=2"}));
    runtime_->reset_gesture_runtime();
    xdotool({"keydown", "F9", "keyup", "F9", "keydown", "F9", "keyup", "F9"});
    EXPECT_EQ(gestures_.take(2), (std::vector<std::string>{"long tap", "long double_tap"}));
    EXPECT_EQ(decisions_.take(1), std::vector<std::string>{"stop long surface=none gate=2"});

    // Short press: a tap starts, the next tap stops; a hold is reported at its release.
    xdotool({"keydown", "ctrl+alt+k", "keyup", "ctrl+alt+k"});
    EXPECT_EQ(gestures_.take(1), std::vector<std::string>{"short tap"});
    EXPECT_EQ(decisions_.take_sorted(2),
              (std::vector<std::string>{"arm layer", "start short ConfiguredGesture gate=3"}));
    xdotool({"keydown", "ctrl+alt+k", "keyup", "ctrl+alt+k"});
    EXPECT_EQ(gestures_.take(1), std::vector<std::string>{"short tap"});
    EXPECT_EQ(decisions_.take(1), std::vector<std::string>{"stop short surface=none gate=3"});
    xdotool({"keydown", "ctrl+alt+k", "sleep", "1.5", "keyup", "ctrl+alt+k"});
    const auto short_hold = gestures_.take(1);
    ASSERT_FALSE(short_hold.empty());
    EXPECT_EQ(short_hold.front(), "short hold");
    EXPECT_FALSE(runtime_->gesture_in_progress());
}

// A shortcut removed while its key is down: the desktop sends that key's release to the focused
// window, so the hold it began is ended by the removal itself.
TEST_F(X11GlobalShortcuts, AShortcutRemovedWhileItsKeyIsHeldEndsItsHold) {
    reconcile_global_shortcuts(registry_, facility_, {planned("long", "F9")});
    ASSERT_EQ(registry_.registered().size(), 1u);
    xdotool({"keydown", "F9"});
    EXPECT_EQ(gestures_.take(1), std::vector<std::string>{"long hold"});
    reconcile_global_shortcuts(registry_, facility_, {});
    EXPECT_TRUE(registry_.registered().empty());
    EXPECT_EQ(gestures_.take(1), std::vector<std::string>{"long hold_release"});
    EXPECT_FALSE(runtime_->gesture_in_progress());
    xdotool({"keyup", "F9"});
    // Registered again, the key's next press and release are its own.
    reconcile_global_shortcuts(registry_, facility_, {planned("long", "F9")});
    xdotool({"keydown", "F9", "keyup", "F9"});
    EXPECT_EQ(gestures_.take(1), std::vector<std::string>{"long tap"});
}

TEST_F(X11GlobalShortcuts, ACombinationHeldElsewhereIsTakenOnRetryOnceFree) {
    auto other = platform::make_global_hotkeys({}, x_.name());
    ASSERT_TRUE(other);
    ASSERT_TRUE((*other)->grab({0, "F11"}));
    const std::vector<PlannedAction> actions = {planned("a", "F11"), planned("b", "Shift+Digit5")};
    reconcile_global_shortcuts(registry_, facility_, actions);
    ASSERT_TRUE(registry_.failed().contains("F11"));
    EXPECT_TRUE(registry_.registered().contains("Shift+Digit5"));
    reconcile_global_shortcuts(registry_, facility_, actions, {.retry_failed = true});
    EXPECT_TRUE(registry_.failed().contains("F11"));
    (*other)->release({0, "F11"});
    reconcile_global_shortcuts(registry_, facility_, actions, {.retry_failed = true});
    EXPECT_TRUE(registry_.failed().empty());
    EXPECT_TRUE(registry_.registered().contains("F11"));
    xdotool({"keydown", "F11", "keyup", "F11"});
    EXPECT_EQ(gestures_.take(1), std::vector<std::string>{"a tap"});
}

// The voice keyboard's F20 arrives as X keycode 198, which the usual layout names
// XF86AudioMicMute: an action taken by its device code is grabbed on that keycode, so the key runs
// it, and another client's grab of the keycode is refused while the action holds it.
TEST_F(X11GlobalShortcuts, AnActionTakenByItsDeviceCodeIsGrabbedByKeycode) {
    facility_.set_device_key_code([](std::string_view id, const GlobalHotkey& hotkey) -> std::optional<std::uint16_t> {
        if (id == "device-key" && hotkey.code == "F20") return 190;  // KEY_F20
        return std::nullopt;
    });
    const std::vector<PlannedAction> actions = {planned("device-key", "F20")};
    reconcile_global_shortcuts(registry_, facility_, actions);
    ASSERT_TRUE(registry_.registered().contains("F20")) << (registry_.failed().contains("F20") ? "failed" : "absent");
    EXPECT_TRUE(facility_.is_registered(*parse_global_hotkey("F20")));
    auto probe = platform::make_global_hotkeys({}, x_.name());
    ASSERT_TRUE(probe);
    const platform::Hotkey keycode_198{0, "XF86AudioMicMute", 190};
    auto refused = (*probe)->grab(keycode_198);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "the key combination is taken by another program");
    xdotool({"keydown", "198", "keyup", "198"});
    EXPECT_EQ(gestures_.take(1), std::vector<std::string>{"device-key tap"});
    // Given up with the action: the keycode is free for the probe.
    reconcile_global_shortcuts(registry_, facility_, {});
    EXPECT_FALSE(facility_.is_registered(*parse_global_hotkey("F20")));
    EXPECT_TRUE((*probe)->grab(keycode_198));
}

// Two saved actions on the two names of the play key: the second is recorded failed, not held;
// removing the first leaves the key to nobody until the retry gives it to the second.
TEST_F(X11GlobalShortcuts, TwoNamesOfOneKeyAreOneShortcutAndTheOtherTakesItWhenFree) {
    const std::vector<PlannedAction> both = {planned("play", "MediaPlay"), planned("pause", "MediaPlayPause")};
    reconcile_global_shortcuts(registry_, facility_, both);
    EXPECT_TRUE(registry_.registered().contains("MediaPlay"));
    ASSERT_TRUE(registry_.failed().contains("MediaPlayPause")) << "the second name was recorded as held";
    EXPECT_FALSE(registry_.registered().contains("MediaPlayPause"));

    const std::vector<PlannedAction> pause_only = {planned("pause", "MediaPlayPause")};
    reconcile_global_shortcuts(registry_, facility_, pause_only);
    reconcile_global_shortcuts(registry_, facility_, pause_only, {.retry_failed = true});
    EXPECT_TRUE(registry_.failed().empty());
    EXPECT_EQ(registry_.registered().size(), 1u);
    EXPECT_TRUE(registry_.registered().contains("MediaPlayPause"));
    xdotool({"keydown", "XF86AudioPlay", "keyup", "XF86AudioPlay"});
    EXPECT_EQ(gestures_.take(1), std::vector<std::string>{"pause tap"});
}

TEST_F(X11GlobalShortcuts, TheEnterLayerKeepsEnterFromTheFocusedWindowUntilReleased) {
    KeyRecorder focused(x_.name());
    ASSERT_TRUE(focused.ok());
    registry_.apply_temporary_layer_updates(
        {{TemporaryShortcutLayer::VoiceResult, std::vector<TemporaryShortcutKey>{TemporaryShortcutKey::Confirm}}});
    reconcile_global_shortcuts(registry_, facility_, {});
    ASSERT_TRUE(registry_.registered().contains("Enter"));
    xdotool({"key", "Return"});
    EXPECT_EQ(decisions_.take(1), std::vector<std::string>{"key Enter"});
    EXPECT_TRUE(focused.records().empty());

    registry_.clear_voice_layers(std::nullopt);
    reconcile_global_shortcuts(registry_, facility_, {});
    ASSERT_TRUE(registry_.registered().empty());
    xdotool({"key", "Return"});
    ASSERT_TRUE(focused.wait_for(2));
    EXPECT_EQ(focused.records(), (std::vector<KeyRecord>{{true, XK_Return}, {false, XK_Return}}));
}

TEST(GlobalShortcutsWithoutADisplay, EveryRegistrationIsRefused) {
    HotkeyShortcutFacility facility;
    ShortcutRegistry registry;
    reconcile_global_shortcuts(registry, facility, {planned("a", "F9")});
    ASSERT_TRUE(registry.failed().contains("F9"));
    EXPECT_EQ(registry.failed().at("F9").error,
              "Failed to register shortcut action a: global shortcuts are not available");
}

// A shortcut names a place on the keyboard ("KeyP"), the same physical key under every layout: X
// key code 33 under evdev whether the layout prints p, з (Russian), p (German, French) or l
// (Dvorak) on it, at start and after a switch; the key Dvorak prints P on (code 27) is not it.
struct LayoutCase {
    const char* name;
    std::vector<std::string> at_start;  // setxkbmap arguments
    std::vector<std::string> switched;
};
class ShortcutUnderLayouts : public ::testing::TestWithParam<LayoutCase> {
protected:
    void setxkbmap(std::vector<std::string> args) {
        args.insert(args.begin(), {"-display", x_.name()});
        auto done = x_.spawner().run({.program = "setxkbmap", .args = std::move(args), .deadline = 30s});
        ASSERT_TRUE(done && done->succeeded()) << (done ? done->stderr_text : done.error().message());
    }
    // A press and release of the physical key `code` with Control and Shift held, through XTest.
    void press_with_ctrl_shift(unsigned code) {
        Display* display = XOpenDisplay(x_.name().c_str());
        ASSERT_NE(display, nullptr);
        const unsigned ctrl = XKeysymToKeycode(display, XK_Control_L), shift = XKeysymToKeycode(display, XK_Shift_L);
        for (auto [key, down] :
             {std::pair{ctrl, true}, {shift, true}, {code, true}, {code, false}, {shift, false}, {ctrl, false}})
            XTestFakeKeyEvent(display, key, down ? True : False, CurrentTime);
        XSync(display, False);
        XCloseDisplay(display);
    }
    testing_x::TestDisplay x_;
};

TEST_P(ShortcutUnderLayouts, ThePhysicalKeyTheCodeNamesStartsItUnderEveryLayout) {
    ASSERT_TRUE(x_.open("640x480x24")) << "Xvfb did not start";
    setxkbmap(GetParam().at_start);
    if (HasFatalFailure()) return;
    Seen seen;
    auto backend = platform::make_global_hotkeys(
        [&](const platform::Hotkey& h, platform::HotkeyState s) {
            seen.add(h.key + (s == platform::HotkeyState::Pressed ? " down" : " up"));
        },
        x_.name());
    ASSERT_TRUE(backend) << backend.error().message();
    const platform::Hotkey polish{platform::hotkey_mod::kControl | platform::hotkey_mod::kShift, "KeyP"};
    ASSERT_TRUE((*backend)->grab(polish)) << "the shortcut was not registered";
    // F5 is the same key under every layout: its press ends what each step looks at.
    const platform::Hotkey sentinel{platform::hotkey_mod::kControl | platform::hotkey_mod::kShift, "F5"};
    ASSERT_TRUE((*backend)->grab(sentinel));
    const std::vector<std::string> polished{"KeyP down", "KeyP up", "F5 down", "F5 up"}, other{"F5 down", "F5 up"};
    constexpr unsigned kPlaceOfP = 33, kDvorakP = 27, kF5 = 71;
    const auto press_then_f5 = [&](unsigned code) {
        press_with_ctrl_shift(code);
        press_with_ctrl_shift(kF5);
    };
    press_then_f5(kDvorakP);
    EXPECT_EQ(seen.take(2), other) << "at start, the key Dvorak prints P on";
    press_then_f5(kPlaceOfP);
    EXPECT_EQ(seen.take(4), polished) << "at start";
    setxkbmap(GetParam().switched);
    if (HasFatalFailure()) return;
    press_then_f5(kDvorakP);
    EXPECT_EQ(seen.take(2), other) << "after the switch, the key Dvorak prints P on";
    press_then_f5(kPlaceOfP);
    EXPECT_EQ(seen.take(4), polished) << "after the switch";
    (*backend)->release_all(std::vector<platform::Hotkey>{polish, sentinel});
}

// What the user is shown of the key: what the layout in force prints on it, where that is not P.
TEST_P(ShortcutUnderLayouts, TheUserIsShownWhatTheLayoutPrintsOnTheKey) {
    ASSERT_TRUE(x_.open("640x480x24")) << "Xvfb did not start";
    const std::map<std::string, std::optional<std::string>> printed = {
        {"ru", "З"}, {"de", std::nullopt}, {"fr", std::nullopt}, {"us_dvorak", "L"}};
    setxkbmap(GetParam().at_start);
    if (HasFatalFailure()) return;
    EXPECT_EQ(platform::layout_label_of_key("KeyP", x_.name()), printed.at(GetParam().name));
    EXPECT_EQ(platform::layout_label_of_key("P", x_.name()), printed.at(GetParam().name));
    EXPECT_EQ(platform::layout_label_of_key("Space", x_.name()), std::nullopt);
}

// The same for the keys that print a sign on a US keyboard, named by their code or by that sign
// ("Slash" or "/"): the sign is the key's own name, and the layout may print another there (a dead
// key prints nothing of its own).
TEST_P(ShortcutUnderLayouts, TheUserIsShownWhatTheLayoutPrintsOnASignsKey) {
    ASSERT_TRUE(x_.open("640x480x24")) << "Xvfb did not start";
    using Printed = std::map<std::string, std::optional<std::string>>;
    const std::map<std::string, Printed> printed = {
        {"ru", {{"Slash", "."}, {"Semicolon", "Ж"}, {"BracketLeft", "Х"}, {"Minus", std::nullopt}}},
        {"de", {{"Slash", "-"}, {"Semicolon", "Ö"}, {"BracketLeft", "Ü"}, {"Backslash", "#"}}},
        {"fr", {{"Slash", "!"}, {"Semicolon", "M"}, {"BracketLeft", std::nullopt}, {"Minus", ")"}}},
        {"us_dvorak", {{"Slash", "Z"}, {"Semicolon", "S"}, {"BracketLeft", "/"}, {"Minus", "["}}}};
    setxkbmap(GetParam().at_start);
    if (HasFatalFailure()) return;
    for (const auto& [code, label] : printed.at(GetParam().name))
        EXPECT_EQ(platform::layout_label_of_key(code, x_.name()), label) << code;
    EXPECT_EQ(platform::layout_label_of_key("/", x_.name()), printed.at(GetParam().name).at("Slash"));
    // Under US every such key prints its own sign.
    setxkbmap({"-layout", "us"});
    if (HasFatalFailure()) return;
    for (const auto& [code, label] : printed.at(GetParam().name))
        EXPECT_EQ(platform::layout_label_of_key(code, x_.name()), std::nullopt) << code << " under US";
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, ShortcutUnderLayouts,
    ::testing::Values(LayoutCase{"ru", {"-layout", "ru"}, {"-layout", "us"}},
                      LayoutCase{"de", {"-layout", "de"}, {"-layout", "ru"}},
                      LayoutCase{"fr", {"-layout", "fr"}, {"-layout", "us", "-variant", "dvorak"}},
                      LayoutCase{"us_dvorak", {"-layout", "us", "-variant", "dvorak"}, {"-layout", "fr"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvane::shortcut
