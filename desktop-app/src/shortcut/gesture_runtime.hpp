#pragma once

// Turns the presses and releases of shortcut actions into gestures: a tap, a double tap, a hold
// (reported by a poll while the key is down, or on release under the short-press mode) and the
// release of a hold. Any thread; one lock serialises the operations. Time comes from an injected
// monotonic clock.

#include <any>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "shortcut/types.hpp"

namespace orvane::shortcut {

enum class ShortcutGesture : std::uint8_t { Tap = 0, DoubleTap = 1, Hold = 2, HoldRelease = 3 };
std::string_view gesture_name(ShortcutGesture gesture);  // "tap", "double_tap", "hold", "hold_release"

enum class GestureDecision : std::uint8_t {
    Start = 0,
    StartFromDoubleTap,
    StartReadyResultEditing,
    Stop,
    StopReadyResultEditing,
    Cancel,
    CancelPreparation,
    ConfirmReadyResult,
    CancelReadyResult,
    Ignore,
};
std::string_view decision_name(GestureDecision decision);  // "start", ..., "ignore"

std::string_view activation_mode_name(VoiceShortcutActivationMode mode);  // "long_press", "short_press"

// The polish template a delivery target runs, when it is a polish target: a voice input's template,
// or the system scenario's own ("voice_input_cleanup", "translate", "vibe_coding"); none for the
// text assistant and every other kind.
std::optional<std::string> polish_template_of(const ShortcutActionTarget& target);
// Whether the action's delivery target (its first delivering step's, else its own) is a polish
// target; the voice process asks this when a gesture meets a running polish.
bool action_has_polish_target(const ShortcutAction& action);

// What the runtime keeps of a pressed action: its id, its mode and the caller's full copy of the
// action, handed back with the gesture.
struct GestureAction {
    std::string id;
    VoiceShortcutActivationMode activation_mode = VoiceShortcutActivationMode::long_press;
    std::any action;
};

struct RecognizedGesture {
    ShortcutGesture gesture;
    GestureAction action;
};

class GestureRuntime {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    static constexpr std::chrono::milliseconds kHoldThreshold{400};
    static constexpr std::chrono::milliseconds kDoubleTapWindow{350};
    // How often the hold timer polls while a press is tracked.
    static constexpr std::chrono::milliseconds kHoldPollInterval{25};

    explicit GestureRuntime(Clock clock);

    bool gesture_press(const GestureAction& action);
    std::optional<RecognizedGesture> gesture_release(const GestureAction& action);
    std::optional<RecognizedGesture> poll_hold_gesture(const GestureAction& action);
    void reset_gesture_runtime();
    bool gesture_in_progress() const;

private:
    struct TrackedPress {
        GestureAction action;
        std::chrono::steady_clock::time_point pressed_at;
        bool hold_fired = false;
    };
    struct RememberedTap {
        std::string action_id;
        std::chrono::steady_clock::time_point released_at;
    };

    Clock clock_;
    mutable std::mutex mutex_;
    std::optional<TrackedPress> tracked_;
    std::optional<RememberedTap> remembered_;
};

}  // namespace orvane::shortcut
