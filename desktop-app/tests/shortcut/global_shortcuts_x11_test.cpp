// Saved shortcuts grabbed on a private X display, pressed with xdotool, turned into gestures.

#include <gtest/gtest.h>
// After gtest: Xlib defines None and Bool as macros.
#include <X11/keysym.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "key_recorder.hpp"
#include "platform/process.hpp"
#include "platform/testing/xvfb.hpp"
#include "shortcut/dispatch.hpp"

namespace orvane::shortcut {
namespace {

using namespace std::chrono_literals;

struct Gestures {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> seen;  // "id gesture"

    void add(const RecognizedGesture& g) {
        std::lock_guard lock(mutex);
        seen.push_back(g.action.id + " " + std::string(gesture_name(g.gesture)));
        changed.notify_all();
    }
    // The first `count` gestures, waiting (with a bound that only catches a hang) for them.
    std::vector<std::string> take(std::size_t count) {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, 30s, [&] { return seen.size() >= count; });
        return std::exchange(seen, {});
    }
};

PlannedAction planned(std::string id, std::string shortcut) {
    return {std::move(id), std::move(shortcut), std::nullopt,
            [](const std::string& accelerator) { return "action:" + accelerator; }};
}

class X11GlobalShortcuts : public ::testing::Test {
protected:
    void SetUp() override {
        spawner_ = platform::make_process_spawner();
        auto xvfb = testing_x::start_xvfb(*spawner_, 1720 + static_cast<int>(getpid() % 300), "640x480x24");
        ASSERT_TRUE(xvfb) << "Xvfb did not start";
        xvfb_ = std::move(*xvfb);
        runtime_ = std::make_shared<GestureRuntime>([] { return std::chrono::steady_clock::now(); });
        router_ = std::make_unique<ShortcutEventRouter>(
            runtime_, [this](const RecognizedGesture& g) { gestures_.add(g); }, nullptr);
        facility_.set_event_handler([this](const ShortcutRegistrationEntry& entry, platform::HotkeyState state) {
            const auto mode = entry.id == "short" ? VoiceShortcutActivationMode::ShortPress
                                                  : VoiceShortcutActivationMode::LongPress;
            router_->on_global_shortcut_event({entry.id, mode, {}}, state == platform::HotkeyState::Pressed);
        });
        auto backend = platform::make_global_hotkeys(
            [this](const platform::Hotkey& h, platform::HotkeyState s) { facility_.on_backend_event(h, s); },
            xvfb_.display);
        ASSERT_TRUE(backend) << backend.error().message();
        facility_.set_backend(std::move(*backend));
    }

    void TearDown() override {
        (void)facility_.unregister_all();
        router_.reset();
    }

    void xdotool(std::vector<std::string> args) {
        auto done = spawner_->run({.program = "xdotool", .args = std::move(args),
                                   .env_overrides = {{"DISPLAY", xvfb_.display}}, .deadline = 30s});
        ASSERT_TRUE(done && done->succeeded()) << (done ? done->stderr_text : done.error().message());
    }

    std::unique_ptr<platform::ProcessSpawner> spawner_;
    testing_x::XvfbServer xvfb_;
    std::shared_ptr<GestureRuntime> runtime_;
    Gestures gestures_;
    HotkeyShortcutFacility facility_;
    std::unique_ptr<ShortcutEventRouter> router_;
    ShortcutRegistry registry_;
};

TEST_F(X11GlobalShortcuts, PressesBecomeGestures) {
    const std::vector<PlannedAction> actions = {planned("long", "F9"), planned("short", "Ctrl+Alt+K")};
    reconcile_global_shortcuts(registry_, facility_, actions);
    ASSERT_EQ(registry_.registered().size(), 2u);
    ASSERT_TRUE(registry_.failed().empty());

    xdotool({"keydown", "F9", "keyup", "F9"});
    EXPECT_EQ(gestures_.take(1), std::vector<std::string>{"long tap"});
    // The second tap at once after the first one: a double tap (the tap above is forgotten, as
    // it would be once older than the double-tap window).
    runtime_->reset_gesture_runtime();
    xdotool({"keydown", "F9", "keyup", "F9", "keydown", "F9", "keyup", "F9"});
    EXPECT_EQ(gestures_.take(2), (std::vector<std::string>{"long tap", "long double_tap"}));
    // Held well past the threshold, with the server repeating the key meanwhile.
    auto xset = spawner_->run({.program = "xset", .args = {"r", "on"},
                               .env_overrides = {{"DISPLAY", xvfb_.display}}, .deadline = 30s});
    ASSERT_TRUE(xset && xset->succeeded());
    xdotool({"keydown", "F9", "sleep", "1.5", "keyup", "F9"});
    EXPECT_EQ(gestures_.take(2), (std::vector<std::string>{"long hold", "long hold_release"}));
    xdotool({"keydown", "ctrl+alt+k", "sleep", "1.5", "keyup", "ctrl+alt+k"});
    const auto short_hold = gestures_.take(2);
    ASSERT_FALSE(short_hold.empty());
    EXPECT_EQ(short_hold.front(), "short hold");
    EXPECT_FALSE(runtime_->gesture_in_progress());
}

TEST_F(X11GlobalShortcuts, ACombinationHeldElsewhereIsTakenOnRetryOnceFree) {
    auto other = platform::make_global_hotkeys({}, xvfb_.display);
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

TEST_F(X11GlobalShortcuts, TheEnterLayerKeepsEnterFromTheFocusedWindowUntilReleased) {
    KeyRecorder focused(xvfb_.display);
    ASSERT_TRUE(focused.ok());
    registry_.apply_temporary_layer_updates(
        {{TemporaryShortcutLayer::VoiceResult, std::vector<TemporaryShortcutKey>{TemporaryShortcutKey::Confirm}}});
    reconcile_global_shortcuts(registry_, facility_, {});
    ASSERT_TRUE(registry_.registered().contains("Enter"));
    xdotool({"key", "Return"});
    EXPECT_EQ(gestures_.take(1), std::vector<std::string>{"voice-result-confirm tap"});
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
    EXPECT_EQ(registry.failed().at("F9").error, "global shortcuts are not available");
}

}  // namespace
}  // namespace orvane::shortcut
