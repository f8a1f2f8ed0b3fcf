/*
 * Decides what a gesture or an Enter or Escape key means for the one voice process that can be
 * active, held in `slot_`, and keeps its phase, flags and times. Callers carry the decisions out
 * and report progress through the mark, bind and clear calls. Those name the process generation,
 * so a late report from an earlier process changes nothing. The slot is guarded by `mutex_`, which
 * methods ending in `_locked` expect to be held, and listeners are told after its release. A
 * second lock guards the pinned voice target, and a sweep drops processes that stopped moving.
 */
#include "shortcut_flows/voice_process_runtime.hpp"

#include <algorithm>
#include <variant>

#include "base/log.hpp"
#include "keyflows/validation.hpp"

namespace orvane::shortcut_flows {
namespace {

constexpr std::string_view kVoiceProcessRuntimeLog = "shortcut::voice_process";

using shortcut::ShortcutDecision;
using shortcut::VoiceShortcutActivationMode;
using D = GestureDecision;
using P = VoiceProcessPhase;

// True for toggled shortcuts, which one press starts and the next stops; the others work by
// holding and releasing or by double taps.
bool short_press(const ShortcutAction& action) {
    return action.activation_mode == VoiceShortcutActivationMode::short_press;
}

void info(const std::string& line) {
    if (log::enabled(log::Level::info)) log::write(log::Level::info, kVoiceProcessRuntimeLog, line);
}

}  // namespace

std::string_view phase_name(VoiceProcessPhase phase) {
    switch (phase) {
        case P::Starting: return "Starting";
        case P::Preparing: return "Preparing";
        case P::Recording: return "Recording";
        case P::ResultReady: return "ResultReady";
        case P::ResultConfirming: return "ResultConfirming";
        case P::ResultEditing: return "ResultEditing";
    }
    return "Starting";
}

std::string_view key_log_name(KeyboardFallbackKey key) {
    return key == KeyboardFallbackKey::Enter ? "enter" : "escape";
}

bool is_voice_process_action(const ShortcutAction& action) {
    const auto target = shortcut::shortcut_action_delivery_target(action);
    return std::holds_alternative<shortcut::VoiceInput>(target.value) ||
           std::holds_alternative<shortcut::SystemVoiceAction>(target.value) ||
           std::holds_alternative<shortcut::AskAnything>(target.value);
}

bool is_polish_process_action(const ShortcutAction& action) { return shortcut::action_has_polish_target(action); }

// Looks at the steps in order and answers at the first that is not a wait: Wait, WakeApp, delivery
// gives true; Wait, delivery gives false, and so does a list of waits alone.
bool has_preparatory_steps(const ShortcutAction& action) {
    const ShortcutAction normalized = shortcut::normalize_shortcut_action_config(action);
    for (const auto& step : normalized.steps) {
        if (shortcut::normalize_shortcut_action_target(step)) return false;
        if (std::holds_alternative<shortcut::Wait>(step.value)) continue;
        return true;  // wake, verify, hotkey or keyflow before the delivery
    }
    return false;
}

// Adds up the time the steps may take, as an allowance for the watchdog. WakeApp with a timeout of
// 5000 and a wait of 300, then Wait 200, gives 5500 ms; step kinds not listed add nothing.
std::chrono::milliseconds workflow_step_limits(const ShortcutAction& action) {
    std::uint64_t total = 0;
    for (const auto& step : action.steps) {
        std::visit(
            [&](const auto& s) {
                using S = std::decay_t<decltype(s)>;
                if constexpr (std::is_same_v<S, shortcut::WakeApp>) {
                    total += s.timeout_ms + s.wait_ms.value_or(0);
                } else if constexpr (std::is_same_v<S, shortcut::VerifyFrontmost> ||
                                     std::is_same_v<S, shortcut::SendSystemHotkey>) {
                    total += s.timeout_ms;
                } else if constexpr (std::is_same_v<S, shortcut::Wait>) {
                    total += s.millis;
                } else if constexpr (std::is_same_v<S, shortcut::RunKeyflow> || std::is_same_v<S, shortcut::Keyflow>) {
                    // A keyflow keeps its process while it runs: the second press that stops it
                    // must still find it.
                    total += keyflows::kLongestKeyflowWaitingMs;
                }
            },
            step.value);
    }
    return std::chrono::milliseconds(total);
}

std::chrono::milliseconds watchdog_limit(const ActiveVoiceProcess& process) {
    std::chrono::milliseconds limit = workflow_step_limits(process.action) + kWatchdogMargin;
    // In these two phases the watchdog counts only once a stop was asked for, so the extra time is
    // for that stop to finish.
    if (process.phase == P::Recording || process.phase == P::ResultEditing) limit += kStopInFlightAllowance;
    return limit;
}

WatchdogVerdict watchdog_verdict(const ActiveVoiceProcess& process, std::chrono::steady_clock::time_point now,
                                 std::chrono::milliseconds limit) {
    // A recording without a stop request may last as long as the user talks, and a ready or
    // confirming result may wait: neither is watched, whatever its age.
    const bool watched =
        process.phase == P::Starting || process.phase == P::Preparing ||
        ((process.phase == P::Recording || process.phase == P::ResultEditing) && process.stop_requested);
    if (!watched) return WatchdogVerdict::Keep;
    // Age runs from the last move, not from the start, and must exceed the limit: at exactly the
    // limit the process stays.
    return now - process.moved_at > limit ? WatchdogVerdict::Clear : WatchdogVerdict::Keep;
}

VoiceProcessRuntime::VoiceProcessRuntime(Options options) : options_(std::move(options)) {}

void VoiceProcessRuntime::listen(std::weak_ptr<VoiceProcessListener> listener) {
    std::lock_guard lock(listeners_mutex_);
    // Registration also drops expired entries; until then changed() skips them. The weak pointers
    // leave the listeners' lifetime to their owners.
    std::erase_if(listeners_, [](const auto& held) { return held.expired(); });
    listeners_.push_back(std::move(listener));
}

// Callers release mutex_ first. Listeners are copied to strong references under the list's lock
// and called outside it, so one may call listen or read the process from its callback, and none is
// destroyed in mid-call.
void VoiceProcessRuntime::changed() {
    std::vector<std::shared_ptr<VoiceProcessListener>> live;
    {
        std::lock_guard lock(listeners_mutex_);
        for (const auto& held : listeners_)
            if (auto listener = held.lock()) live.push_back(std::move(listener));
    }
    for (const auto& listener : live) listener->on_voice_process_changed();
}

void VoiceProcessRuntime::reset_gestures_locked() {
    // An optional hook, run with mutex_ held, so it must not wait for anything that needs this
    // runtime.
    if (options_.reset_gestures) options_.reset_gestures();
}

// Each process gets a generation one higher than the last: 4 is followed by 5, and a caller still
// holding 4 fails the generation checks. The surface stays unbound until
// bind_voice_process_surface_generation.
ActiveVoiceProcess& VoiceProcessRuntime::create_locked(const ShortcutAction& action) {
    const auto now = options_.clock();
    slot_ = ActiveVoiceProcess{
        .surface_generation = std::nullopt,
        .action = action,
        .started_at = now,
        .moved_at = now,
        .generation = ++last_generation_,
    };
    return *slot_;
}

// Restarting moved_at gives the new phase a full watchdog limit. Needs a process in the slot.
void VoiceProcessRuntime::move_locked(VoiceProcessPhase phase) {
    slot_->phase = phase;
    slot_->moved_at = options_.clock();
}

void VoiceProcessRuntime::log_transition_locked(std::string_view phrase) const {
    if (!log::enabled(log::Level::info)) return;
    const auto age = std::chrono::duration_cast<std::chrono::milliseconds>(options_.clock() - slot_->started_at);
    info("[Shortcut] " + std::string(phrase) + " action_id=" + slot_->action.id +
         " lifetime_ms=" + std::to_string(age.count()));
}

// Reads the slot after the decision: a Start carries the new process's generation, while a
// CancelPreparation has emptied the slot and carries none.
VoiceProcessOutcome VoiceProcessRuntime::outcome_locked(ShortcutDecision decision) const {
    VoiceProcessOutcome outcome;
    outcome.decision = std::move(decision);
    if (slot_) {
        outcome.process_active = true;
        outcome.process_generation = slot_->generation;
        outcome.surface_generation = slot_->surface_generation;
    }
    return outcome;
}

// Decides a gesture and updates the slot in the same hold. Start fills the slot at once, while a
// Cancel from Hold leaves it as it is. Sameness goes by action id, so while a process is active
// the gestures of another shortcut are ignored.
ShortcutDecision VoiceProcessRuntime::decide_gesture_locked(ShortcutGesture gesture, const ShortcutAction& action) {
    const bool same = slot_ && slot_->action.id == action.id;
    // Marks the confirmation as in flight and clears the cancel request, so that a later Escape
    // can still cancel it.
    auto confirm_ready = [&](std::string_view phrase) {
        log_transition_locked(phrase);
        move_locked(P::ResultConfirming);
        slot_->stop_requested = true;
        slot_->result_cancel_requested = false;
        return ShortcutDecision{D::ConfirmReadyResult, std::nullopt};
    };
    // The phase stays as it was; the flag turns further stop presses into Ignore, and the new
    // moved_at times the stop itself for the watchdog.
    auto stop_with = [&](GestureDecision decision, const ShortcutAction& carried) {
        slot_->stop_requested = true;
        slot_->moved_at = options_.clock();
        return ShortcutDecision{decision, carried};
    };
    auto cancel_preparation = [&] {
        ShortcutAction stored = std::move(slot_->action);
        slot_.reset();
        return ShortcutDecision{D::CancelPreparation, std::move(stored)};
    };
    const ShortcutDecision ignore{D::Ignore, std::nullopt};

    switch (gesture) {
        case ShortcutGesture::Tap:
            if (!slot_) {
                if (!short_press(action)) return ignore;
                create_locked(action);
                return {D::Start, action};
            }
            if (!same) return ignore;
            // For a toggled shortcut: recording ends on its own, so stop_owed is true; the user's
            // stop press comes late, clears the flag and is ignored; the next tap confirms. The
            // exchange stands before short_press, so the flag is used up for a held shortcut too.
            if (slot_->phase == P::ResultReady && std::exchange(slot_->stop_owed, false) && short_press(action)) {
                // The press that ends a toggled turn, as the release ends a held one: the turn
                // ended before it, and the words wait for the user's own choice.
                log_transition_locked("Ignoring stop press after result became ready");
                return ignore;
            }
            if (slot_->phase == P::ResultReady) return confirm_ready("Ready result confirmed");
            if (slot_->phase == P::ResultConfirming) return ignore;
            // A keyflow target runs while its process starts; the same trigger again stops it.
            if (std::holds_alternative<shortcut::Keyflow>(shortcut::shortcut_action_delivery_target(action).value) &&
                !slot_->stop_requested && (slot_->phase == P::Starting || slot_->phase == P::Preparing)) {
                log_transition_locked("Active keyflow cancelled");
                return stop_with(D::Cancel, action);
            }
            if (!short_press(action)) return ignore;
            if (slot_->stop_requested) return ignore;
            if ((slot_->phase == P::Recording || slot_->phase == P::ResultEditing) && is_voice_process_action(action)) {
                log_transition_locked("Active voice process confirmed");
                return stop_with(D::Stop, action);
            }
            return ignore;

        case ShortcutGesture::DoubleTap:
            if (short_press(action)) return ignore;
            if (!is_voice_process_action(action)) return ignore;
            if (!slot_) {
                create_locked(action);
                return {D::StartFromDoubleTap, action};
            }
            if (!same) return ignore;
            if (slot_->phase == P::ResultReady) return confirm_ready("Ready result confirmed by double tap");
            if (slot_->phase == P::ResultConfirming) return ignore;
            if (slot_->stop_requested) return ignore;
            if (slot_->phase == P::Recording) return stop_with(D::Stop, action);
            if (slot_->phase == P::ResultEditing) return stop_with(D::StopReadyResultEditing, action);
            return cancel_preparation();

        case ShortcutGesture::Hold:
            if (!slot_) {
                // A toggled shortcut's first press held long starts its turn as a tap does: the
                // floater then shows it listening, where such a press once did nothing, untold.
                create_locked(action);
                return {D::Start, action};
            }
            if (!same) return ignore;
            if (slot_->phase == P::ResultConfirming) return ignore;
            if (slot_->phase == P::ResultReady) {
                if (!slot_->result_editable) {
                    log_transition_locked("Ignoring voice editing for non-editable result");
                    // Ignored, but naming the action: a hold that meant to edit is told so even for
                    // a toggled shortcut, whose hold starts no turn.
                    return {D::Ignore, action};
                }
                log_transition_locked("Ready result voice editing started");
                move_locked(P::ResultEditing);
                slot_->stop_requested = false;
                return {D::StartReadyResultEditing, action};
            }
            if (!slot_->stop_requested) {
                // A long press on a toggled shortcut cancels the running turn; on a held one,
                // holding is how the turn runs, so nothing changes.
                if (!short_press(action)) return ignore;
                log_transition_locked("Active voice process cancelled");
                return {D::Cancel, action};
            }
            if (is_polish_process_action(slot_->action)) {
                log_transition_locked("Active polish process cancelled");
                return {D::Cancel, action};
            }
            return ignore;

        case ShortcutGesture::HoldRelease:
            // A toggled shortcut started by a long press goes on after the release, which is
            // ignored here.
            if (!slot_ || !same || short_press(action)) return ignore;
            switch (slot_->phase) {
                case P::Starting:
                // Let go before recording began: the process ends here and the slot is empty at
                // once, with no stop to wait for.
                case P::Preparing: return cancel_preparation();
                case P::Recording:
                case P::ResultEditing:
                    if (slot_->stop_requested) return ignore;
                    return stop_with(slot_->phase == P::Recording ? D::Stop : D::StopReadyResultEditing, slot_->action);
                case P::ResultReady:
                    // The release was the owed stop; clearing the flag leaves the next tap free to
                    // confirm the result.
                    slot_->stop_owed = false;
                    log_transition_locked("Ignoring activation-key release after result became ready");
                    return ignore;
                case P::ResultConfirming: return ignore;
            }
            return ignore;
    }
    return ignore;
}

VoiceProcessOutcome VoiceProcessRuntime::decide_voice_process_gesture(ShortcutGesture gesture,
                                                                      const ShortcutAction& action,
                                                                      bool blocked_by_pending_result) {
    VoiceProcessOutcome outcome;
    {
        std::lock_guard lock(mutex_);
        // A pending result blocks a new process but not one already active, which must still be
        // stoppable. Nothing changed, so listeners are not told.
        if (blocked_by_pending_result && !slot_) return outcome_locked({D::Ignore, std::nullopt});
        ShortcutDecision decision = decide_gesture_locked(gesture, action);
        if (decision.decision == D::CancelPreparation) reset_gestures_locked();
        info("[Shortcut] Gesture decision action_id=" + action.id +
             " gesture=" + std::string(shortcut::gesture_name(gesture)) +
             " decision=" + std::string(shortcut::decision_name(decision.decision)));
        outcome = outcome_locked(std::move(decision));
    }
    changed();
    return outcome;
}

// Takes no action id: a key applies to whatever process is in the slot. It never empties the slot,
// so the log line written after it can still name the action.
ShortcutDecision VoiceProcessRuntime::decide_key_locked(KeyboardFallbackKey key) {
    const ShortcutDecision ignore{D::Ignore, std::nullopt};
    if (!slot_) return ignore;
    if (key == KeyboardFallbackKey::Enter) {
        if (slot_->phase == P::ResultReady) {
            log_transition_locked("Ready result confirmed by keyboard");
            move_locked(P::ResultConfirming);
            slot_->stop_requested = true;
            slot_->result_cancel_requested = false;
            return {D::ConfirmReadyResult, std::nullopt};
        }
        // Enter ends an edit as Stop, where a double tap or a release gives
        // StopReadyResultEditing. Before recording, or with a stop in flight, it is ignored.
        if (!slot_->stop_requested && (slot_->phase == P::Recording || slot_->phase == P::ResultEditing) &&
            is_voice_process_action(slot_->action)) {
            log_transition_locked("Active voice process confirmed by keyboard");
            slot_->stop_requested = true;
            slot_->moved_at = options_.clock();
            return {D::Stop, slot_->action};
        }
        return ignore;
    }
    if (slot_->phase == P::ResultReady) {
        log_transition_locked("Ready result cancelled by keyboard");
        // The cancel goes through the confirming phase with the cancel flag set, so a second
        // Escape is ignored and arm_voice_process_result_editing answers false.
        move_locked(P::ResultConfirming);
        slot_->stop_requested = true;
        slot_->result_cancel_requested = true;
        return {D::CancelReadyResult, std::nullopt};
    }
    if (slot_->phase == P::ResultConfirming) {
        if (slot_->result_cancel_requested) return ignore;
        log_transition_locked("In-flight result confirmation cancelled by keyboard");
        slot_->result_cancel_requested = true;
        return {D::CancelReadyResult, std::nullopt};
    }
    // Also reached with a stop in flight. The slot is not changed, so another Escape gives Cancel
    // again until the process is cleared.
    log_transition_locked("Active voice process cancelled by keyboard");
    return {D::Cancel, slot_->action};
}

VoiceProcessOutcome VoiceProcessRuntime::apply_keyboard_key_locked(KeyboardFallbackKey key) {
    ShortcutDecision decision = decide_key_locked(key);
    info("[Shortcut] Keyboard fallback decision key=" + std::string(key_log_name(key)) +
         " action_id=" + (slot_ ? slot_->action.id : std::string("-")) +
         " decision=" + std::string(shortcut::decision_name(decision.decision)));
    return outcome_locked(std::move(decision));
}

VoiceProcessOutcome VoiceProcessRuntime::handle_voice_process_keyboard_key(KeyboardFallbackKey key) {
    VoiceProcessOutcome outcome;
    {
        std::lock_guard lock(mutex_);
        outcome = apply_keyboard_key_locked(key);
    }
    changed();
    return outcome;
}

VoiceProcessOutcome VoiceProcessRuntime::handle_voice_lifecycle_keyboard_fallback(
    KeyboardFallbackKey key, std::uint64_t expected_surface_generation) {
    VoiceProcessOutcome outcome;
    {
        // The surface is checked and the key applied in one hold: a process that moved to
        // another surface meanwhile never takes a key meant for the one it left.
        std::lock_guard lock(mutex_);
        // A process not yet bound to a surface has no generation to match, so it counts as stale
        // too.
        if (!slot_ || slot_->surface_generation != expected_surface_generation) {
            info("[Shortcut] Ignoring stale keyboard lifecycle fallback key=" + std::string(key_log_name(key)) +
                 " expected_surface_generation=" + std::to_string(expected_surface_generation));
            return outcome_locked({D::Ignore, std::nullopt});
        }
        outcome = apply_keyboard_key_locked(key);
    }
    changed();
    return outcome;
}

bool VoiceProcessRuntime::is_active_voice_process_action(const std::string& action_id) const {
    std::lock_guard lock(mutex_);
    return slot_ && slot_->action.id == action_id;
}

std::optional<std::uint64_t> VoiceProcessRuntime::active_voice_process_generation() const {
    std::lock_guard lock(mutex_);
    if (!slot_) return std::nullopt;
    return slot_->generation;
}

std::optional<std::string> VoiceProcessRuntime::active_voice_process_owner(std::uint64_t generation) const {
    std::lock_guard lock(mutex_);
    if (!slot_ || slot_->generation != generation) return std::nullopt;
    return slot_->action.id;
}

std::optional<std::uint64_t> VoiceProcessRuntime::voice_process_surface_owner(std::uint64_t surface_generation) const {
    std::lock_guard lock(mutex_);
    if (!slot_ || slot_->surface_generation != surface_generation) return std::nullopt;
    return slot_->generation;
}

bool VoiceProcessRuntime::is_voice_process_preparing(const std::string& action_id) const {
    std::lock_guard lock(mutex_);
    return slot_ && slot_->action.id == action_id && (slot_->phase == P::Starting || slot_->phase == P::Preparing);
}

std::optional<ActiveVoiceProcess> VoiceProcessRuntime::snapshot() const {
    std::lock_guard lock(mutex_);
    return slot_;
}

bool VoiceProcessRuntime::mark_voice_process_preparing(const std::string& action_id, std::uint64_t generation) {
    {
        std::lock_guard lock(mutex_);
        // Both must match: the same shortcut pressed again has the same action id but a new
        // generation.
        if (!slot_ || slot_->action.id != action_id || slot_->generation != generation) return false;
        move_locked(P::Preparing);
    }
    changed();
    return true;
}

bool VoiceProcessRuntime::mark_voice_process_started(const std::string& action_id, std::uint64_t generation) {
    {
        std::lock_guard lock(mutex_);
        if (!slot_ || slot_->action.id != action_id || slot_->generation != generation) return false;
        // A report that comes after the result is ready must not bring the process back to
        // Recording.
        if (slot_->phase != P::Starting && slot_->phase != P::Preparing) return false;
        move_locked(P::Recording);
    }
    changed();
    return true;
}

bool VoiceProcessRuntime::bind_voice_process_surface_generation(const std::string& action_id, std::uint64_t generation,
                                                                std::uint64_t surface_generation) {
    std::lock_guard lock(mutex_);
    if (!slot_ || slot_->action.id != action_id || slot_->generation != generation) return false;
    slot_->surface_generation = surface_generation;
    return true;
}

// stop_owed is worked out before the phase moves, since it depends on the old one. Recording with
// no stop requested, as when the turn ends by itself, owes a press; Recording with a stop
// requested owes none; coming back from ResultEditing it is false.
bool VoiceProcessRuntime::mark_voice_process_result_ready(std::uint64_t generation, bool editable) {
    {
        std::lock_guard lock(mutex_);
        if (!slot_ || slot_->generation != generation) return false;
        // Told again of the same result, the press still owed stays owed.
        slot_->stop_owed =
            slot_->phase == P::Recording ? !slot_->stop_requested : slot_->phase == P::ResultReady && slot_->stop_owed;
        move_locked(P::ResultReady);
        slot_->result_editable = editable;
        slot_->stop_requested = false;
        slot_->result_cancel_requested = false;
        log_transition_locked("Voice process result ready");
    }
    changed();
    return true;
}

// Brings a ready result into confirmation, or accepts one already there, and answers true; other
// phases, a stale generation or a cancel asked for by Escape give false.
bool VoiceProcessRuntime::arm_voice_process_result_editing(std::uint64_t generation) {
    bool confirming = false;
    {
        std::lock_guard lock(mutex_);
        if (!slot_ || slot_->generation != generation || slot_->result_cancel_requested) return false;
        if (slot_->phase == P::ResultReady) {
            move_locked(P::ResultConfirming);
            slot_->stop_requested = true;
            slot_->result_cancel_requested = false;
        }
        confirming = slot_->phase == P::ResultConfirming;
    }
    changed();
    return confirming;
}

// With process 5 active, a late clear for 4 answers false and leaves 5 in place.
bool VoiceProcessRuntime::clear_active_voice_process(std::uint64_t generation) {
    {
        std::lock_guard lock(mutex_);
        if (!slot_ || slot_->generation != generation) return false;
        reset_gestures_locked();
        slot_.reset();
    }
    changed();
    return true;
}

// Unconditional, and without the gesture reset that the generation-checked clear runs.
void VoiceProcessRuntime::reset_active_voice_process() {
    {
        std::lock_guard lock(mutex_);
        slot_.reset();
    }
    changed();
}

// None means that no process shows this surface and settle did not run; false is settle's own
// answer. The lock is held during settle, so the process cannot be replaced under it.
std::optional<bool> VoiceProcessRuntime::take_voice_process_for_surface(std::uint64_t surface_generation,
                                                                        const std::function<bool()>& settle) {
    std::lock_guard lock(mutex_);
    if (!slot_ || slot_->surface_generation != surface_generation) return std::nullopt;
    return settle();
}

// No generation stands for no process: the step then runs while the slot is empty and is refused
// once a process has begun. Check and step share one hold, so no gesture or clear comes between
// them.
bool VoiceProcessRuntime::with_voice_process_ownership(std::optional<std::uint64_t> generation,
                                                       const std::function<void()>& step) {
    std::lock_guard lock(mutex_);
    const std::optional<std::uint64_t> active = slot_ ? std::optional(slot_->generation) : std::nullopt;
    if (active != generation) return false;
    step();
    return true;
}

bool VoiceProcessRuntime::pin_voice_target_for_voice_process(std::optional<std::uint64_t> owner,
                                                             VoiceShortcutTarget target) {
    std::lock_guard lock(mutex_);
    if (!owner || !slot_ || slot_->generation != *owner) return false;
    // pinned_mutex_ is taken inside mutex_ here and in the checked take calls below; taking the
    // two the other way round could deadlock.
    std::lock_guard pinned(pinned_mutex_);
    pinned_ = std::move(target);
    return true;
}

// A pin is used once: the first call takes it, and the next falls back to the selector, or to the
// default target without one. The selector is called with pinned_mutex_ held and, by way of the
// two methods below, with mutex_ as well.
VoiceShortcutTarget VoiceProcessRuntime::take_pinned_voice_target_or_current() {
    std::unique_lock pinned(pinned_mutex_);
    if (pinned_) return *std::exchange(pinned_, std::nullopt);
    if (options_.select_voice_shortcut_target) return options_.select_voice_shortcut_target();
    return shortcut::default_voice_shortcut_target();
}

std::optional<VoiceShortcutTarget> VoiceProcessRuntime::take_pinned_voice_target_for_process(std::uint64_t generation) {
    std::lock_guard lock(mutex_);
    if (!slot_ || slot_->generation != generation) return std::nullopt;
    return take_pinned_voice_target_or_current();
}

std::optional<VoiceShortcutTarget> VoiceProcessRuntime::take_pinned_voice_target_for_surface(
    std::uint64_t surface_generation) {
    std::lock_guard lock(mutex_);
    if (!slot_ || slot_->surface_generation != surface_generation) return std::nullopt;
    return take_pinned_voice_target_or_current();
}

// Ends the process as a clear does, and also drops the pinned target, so that a later turn does
// not inherit it.
bool VoiceProcessRuntime::abandon_voice_process(std::uint64_t generation, std::string_view reason) {
    {
        std::lock_guard lock(mutex_);
        if (!slot_ || slot_->generation != generation) return false;
        log::write(log::Level::warn, kVoiceProcessRuntimeLog,
                   "[Shortcut] Clearing abandoned voice process action_id=" + slot_->action.id +
                       " generation=" + std::to_string(generation) + " phase=" + std::string(phase_name(slot_->phase)) +
                       " reason=" + std::string(reason));
        reset_gestures_locked();
        slot_.reset();
    }
    {
        std::lock_guard pinned(pinned_mutex_);
        pinned_.reset();
    }
    changed();
    return true;
}

std::optional<std::uint64_t> VoiceProcessRuntime::sweep_stalled_voice_process() {
    std::optional<std::uint64_t> stalled;
    {
        std::lock_guard lock(mutex_);
        if (slot_ && watchdog_verdict(*slot_, options_.clock(), watchdog_limit(*slot_)) == WatchdogVerdict::Clear) {
            stalled = slot_->generation;
        }
    }
    // abandon_voice_process takes mutex_ itself, so it is called after the hold ends. It compares
    // the generation again: if a new process took the slot in between, that one is kept and the
    // sweep answers none.
    if (stalled && abandon_voice_process(*stalled, "stalled")) return stalled;
    return std::nullopt;
}

void VoiceProcessRuntime::install_process_for_test(ActiveVoiceProcess process) {
    std::lock_guard lock(mutex_);
    // Keeps generations rising: after installing 9 over a last one of 4, create_locked gives 10;
    // installing 3 leaves 4, and the next is 5.
    last_generation_ = std::max(last_generation_, process.generation);
    slot_ = std::move(process);
}

}  // namespace orvane::shortcut_flows
