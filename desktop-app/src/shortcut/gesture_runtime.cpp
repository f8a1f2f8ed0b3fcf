/*
 * Follows one pressed shortcut action at a time and works out which gesture it makes. A press is
 * stored with its time; polls made while the key is down can report a hold once, and the release
 * reports what the press came to, from its length, the action's mode and whether a poll already
 * fired. A short tap in long-press mode is remembered, so that a second one soon after counts as a
 * double tap. This state is guarded by one mutex. Beside it are the names used in log lines and
 * the lookup of an action's polish template.
 */
#include "shortcut/gesture_runtime.hpp"

#include "base/log.hpp"

namespace orvane::shortcut {
namespace {

constexpr std::string_view kGestureRuntimeLog = "shortcut::gesture_runtime";

void info(const std::string& message) { log::write(log::Level::info, kGestureRuntimeLog, message); }

void log_recognized(std::string_view source, const GestureAction& action, ShortcutGesture gesture) {
    info("[Shortcut] Gesture recognized source=" + std::string(source) + " action_id=" + action.id +
         " gesture=" + std::string(gesture_name(gesture)) +
         " activation_mode=" + std::string(activation_mode_name(action.activation_mode)));
}

}  // namespace

std::string_view gesture_name(ShortcutGesture gesture) {
    switch (gesture) {
        case ShortcutGesture::Tap: return "tap";
        case ShortcutGesture::DoubleTap: return "double_tap";
        case ShortcutGesture::Hold: return "hold";
        case ShortcutGesture::HoldRelease: return "hold_release";
    }
    // Reached just by a value outside the enumeration.
    return "tap";
}

std::string_view decision_name(GestureDecision decision) {
    // Indexed by the enumerator's value, so the names must keep the order of GestureDecision and
    // gain an entry with it: Stop has value 3 and gives "stop".
    static constexpr std::string_view names[] = {"start",
                                                 "start_from_double_tap",
                                                 "start_ready_result_editing",
                                                 "stop",
                                                 "stop_ready_result_editing",
                                                 "cancel",
                                                 "cancel_preparation",
                                                 "confirm_ready_result",
                                                 "cancel_ready_result",
                                                 "ignore"};
    return names[static_cast<std::size_t>(decision)];
}

std::string_view activation_mode_name(VoiceShortcutActivationMode mode) {
    return mode == VoiceShortcutActivationMode::long_press ? "long_press" : "short_press";
}

std::optional<std::string> polish_template_of(const ShortcutActionTarget& target) {
    if (const auto* voice = std::get_if<VoiceInput>(&target.value)) return voice->template_id;
    if (const auto* system = std::get_if<SystemVoiceAction>(&target.value)) {
        switch (system->scenario) {
            case SystemVoiceActionScenario::dictation: return "voice_input_cleanup";
            case SystemVoiceActionScenario::translate: return "translate";
            case SystemVoiceActionScenario::vibe_coding: return "vibe_coding";
            case SystemVoiceActionScenario::text_assistant: return std::nullopt;
        }
    }
    return std::nullopt;
}

bool action_has_polish_target(const ShortcutAction& action) {
    return polish_template_of(shortcut_action_delivery_target(action)).has_value();
}

GestureRuntime::GestureRuntime(Clock clock) : clock_(std::move(clock)) {}

// Returns false while a press is tracked, and leaves that press as it was. A repeated press of the
// same action is turned away too, so it cannot restart the hold time.
bool GestureRuntime::gesture_press(const GestureAction& action) {
    std::lock_guard lock(mutex_);
    if (tracked_) {
        info("[Shortcut] Gesture press ignored action_id=" + action.id + " tracked_action_id=" + tracked_->action.id +
             " reason=gesture_already_tracking");
        return false;
    }
    tracked_ = TrackedPress{action, clock_(), false};
    return true;
}

std::optional<RecognizedGesture> GestureRuntime::poll_hold_gesture(const GestureAction& action) {
    std::lock_guard lock(mutex_);
    // Polls for another action, or after the hold was reported, give nothing; the activation mode
    // is not asked, so a poll can report a hold in either mode.
    if (!tracked_ || tracked_->action.id != action.id || tracked_->hold_fired) return std::nullopt;
    if (clock_() - tracked_->pressed_at < kHoldThreshold) return std::nullopt;
    // Silences later polls of this press and turns its release into HoldRelease instead of a
    // second Hold.
    tracked_->hold_fired = true;
    // A hold breaks a tap sequence, so a tap before it cannot pair with one after it.
    remembered_.reset();
    log_recognized("poll", tracked_->action, ShortcutGesture::Hold);
    return RecognizedGesture{ShortcutGesture::Hold, tracked_->action};
}

std::optional<RecognizedGesture> GestureRuntime::gesture_release(const GestureAction& action) {
    std::lock_guard lock(mutex_);
    if (!tracked_) {
        info("[Shortcut] Gesture release ignored action_id=" + action.id + " reason=no_tracked_press");
        return std::nullopt;
    }
    // The tracked press is kept here, so its own release can still finish it.
    if (tracked_->action.id != action.id) {
        info("[Shortcut] Gesture release ignored action_id=" + action.id + " tracked_action_id=" + tracked_->action.id +
             " reason=action_mismatch");
        return std::nullopt;
    }
    TrackedPress press = std::move(*tracked_);
    tracked_.reset();
    const auto now = clock_();
    const bool long_enough = now - press.pressed_at >= kHoldThreshold;
    const auto mode = press.action.activation_mode;
    ShortcutGesture gesture = ShortcutGesture::Tap;
    if (press.hold_fired) {
        remembered_.reset();
        gesture = ShortcutGesture::HoldRelease;
    } else if (long_enough && mode == VoiceShortcutActivationMode::short_press) {
        // No poll saw this hold, so the release itself reports it, and no HoldRelease follows.
        remembered_.reset();
        gesture = ShortcutGesture::Hold;
    } else if (!long_enough && mode == VoiceShortcutActivationMode::long_press) {
        // The window runs from release to release. Taps released at 100 ms and 430 ms are 330 ms
        // apart and make a double tap; at 100 ms and 460 ms the gap is 360 ms, so the second is a
        // plain tap and is remembered in its turn.
        if (remembered_ && remembered_->action_id == press.action.id &&
            now - remembered_->released_at <= kDoubleTapWindow) {
            // Forgotten, so that a third quick tap starts a new pair instead of making another
            // double tap.
            remembered_.reset();
            gesture = ShortcutGesture::DoubleTap;
        } else {
            remembered_ = RememberedTap{press.action.id, now};
        }
    } else {
        // Comes here for a short tap in short-press mode and for a long press in long-press mode
        // that no poll reported; both are a Tap, and neither can open a double tap.
        remembered_.reset();
    }
    // Logged first, because the next line moves the action out of `press`.
    log_recognized("release", press.action, gesture);
    return RecognizedGesture{gesture, std::move(press.action)};
}

// Also drops a press whose key is still down: its later release is then ignored as having no
// tracked press.
void GestureRuntime::reset_gesture_runtime() {
    std::lock_guard lock(mutex_);
    tracked_.reset();
    remembered_.reset();
}

bool GestureRuntime::gesture_in_progress() const {
    std::lock_guard lock(mutex_);
    return tracked_.has_value();
}

}  // namespace orvane::shortcut
