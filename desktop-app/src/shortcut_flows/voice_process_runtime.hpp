#pragma once

// The one voice process a shortcut gesture started (a voice, polish or ask-anything turn), kept in
// a single process-wide slot under one lock, and the decisions every gesture and every Enter or
// Escape makes against it. Flows, the confirmation stage and the Voice surface move the process
// through its phases and compare its generation, action id or surface generation before acting,
// so work arriving for a process that has meanwhile ended does nothing.
//
// Any thread. Every operation holds the lock for its own body only and never awaits; the change
// listeners are told after the lock is let go.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shortcut/flows.hpp"
#include "shortcut/gesture_runtime.hpp"
#include "shortcut/targets.hpp"
#include "shortcut/types.hpp"
#include "shortcut/voice_seams.hpp"

namespace orvane::shortcut_flows {

using shortcut::GestureDecision;
using shortcut::KeyboardFallbackKey;
using shortcut::ShortcutAction;
using shortcut::ShortcutGesture;
using shortcut::VoiceProcessOutcome;
using shortcut::VoiceShortcutTarget;

enum class VoiceProcessPhase : std::uint8_t {
    Starting = 0,
    Preparing,
    Recording,
    ResultReady,
    ResultConfirming,
    ResultEditing,
};
std::string_view phase_name(VoiceProcessPhase phase);    // "Starting", "Preparing", ...
std::string_view key_log_name(KeyboardFallbackKey key);  // "enter", "escape"

struct ActiveVoiceProcess {
    std::optional<std::uint64_t> surface_generation;
    ShortcutAction action;
    std::chrono::steady_clock::time_point started_at;
    // The last change of phase or flags: the watchdog measures a stalled process from here.
    std::chrono::steady_clock::time_point moved_at;
    std::uint64_t generation = 0;
    bool result_editable = false;
    bool stop_requested = false;
    // The result became ready while the turn still recorded (its recognition failed): the user's
    // press that ends the turn is still to come, and it ends the turn, never chooses the result.
    bool stop_owed = false;
    bool result_cancel_requested = false;
    VoiceProcessPhase phase = VoiceProcessPhase::Starting;
};

// The delivery target (of the first delivering step, else the action's own) is a voice input, a
// system voice action or an ask-anything turn.
bool is_voice_process_action(const ShortcutAction& action);
// The delivery target is a voice input with a template, or a system voice action other than the
// text assistant.
bool is_polish_process_action(const ShortcutAction& action);
// Whether the workflow has preparatory work before its delivery step (waits do not count).
bool has_preparatory_steps(const ShortcutAction& action);

// Where a process that stopped moving stands for the watchdog.
enum class WatchdogVerdict : std::uint8_t { Keep, Clear };
// `Starting`, `Preparing` and a stop in flight (a stop decided while recording or editing) are
// cleared once they have not moved for longer than `limit`; recording, a ready result and the
// confirmation of a result are never cleared.
WatchdogVerdict watchdog_verdict(const ActiveVoiceProcess& process, std::chrono::steady_clock::time_point now,
                                 std::chrono::milliseconds limit);
// The sum of the time limits of the workflow's preparatory steps (time-outs, waits).
std::chrono::milliseconds workflow_step_limits(const ShortcutAction& action);
inline constexpr std::chrono::seconds kWatchdogMargin{30};
// A stop in flight may wait for the longest turn the voice core lets a stop wait for (a polish
// run); the watchdog gives it that much on top.
inline constexpr std::chrono::seconds kStopInFlightAllowance{125};
std::chrono::milliseconds watchdog_limit(const ActiveVoiceProcess& process);

// Told after every change of the slot (created, moved, emptied), outside the lock.
class VoiceProcessListener {
public:
    virtual ~VoiceProcessListener() = default;
    virtual void on_voice_process_changed() = 0;
};

class VoiceProcessRuntime final : public shortcut::VoiceProcessQuery {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    struct Options {
        Clock clock = [] { return std::chrono::steady_clock::now(); };
        // Resets the gesture runtime; called while the lock is held (it takes only its own lock).
        std::function<void()> reset_gestures;
        // The selected voice shortcut target, when nothing was pinned.
        std::function<VoiceShortcutTarget()> select_voice_shortcut_target;
    };

    explicit VoiceProcessRuntime(Options options);

    // Who hears of the changes: objects made after the process (the flows) listen from their own
    // construction; one that went away is dropped.
    void listen(std::weak_ptr<VoiceProcessListener> listener);

    // ---- deciding
    VoiceProcessOutcome decide_voice_process_gesture(ShortcutGesture gesture, const ShortcutAction& action,
                                                     bool blocked_by_pending_result);
    VoiceProcessOutcome handle_voice_process_keyboard_key(KeyboardFallbackKey key);
    VoiceProcessOutcome handle_voice_lifecycle_keyboard_fallback(KeyboardFallbackKey key,
                                                                 std::uint64_t expected_surface_generation);

    // ---- queries
    bool is_active_voice_process_action(const std::string& action_id) const;
    std::optional<std::uint64_t> active_voice_process_generation() const override;
    std::optional<std::string> active_voice_process_owner(std::uint64_t generation) const;
    std::optional<std::uint64_t> voice_process_surface_owner(std::uint64_t surface_generation) const override;
    bool is_voice_process_preparing(const std::string& action_id) const;
    std::optional<ActiveVoiceProcess> snapshot() const;

    // ---- changes (false: another process, or none, is in the slot and nothing changed)
    bool mark_voice_process_preparing(const std::string& action_id, std::uint64_t generation);
    bool mark_voice_process_started(const std::string& action_id, std::uint64_t generation);
    bool bind_voice_process_surface_generation(const std::string& action_id, std::uint64_t generation,
                                               std::uint64_t surface_generation);
    bool mark_voice_process_result_ready(std::uint64_t generation, bool editable);
    bool arm_voice_process_result_editing(std::uint64_t generation);
    bool clear_active_voice_process(std::uint64_t generation) override;
    void reset_active_voice_process();
    void clear_voice_process() override { reset_active_voice_process(); }
    std::optional<bool> take_voice_process_for_surface(std::uint64_t surface_generation,
                                                       const std::function<bool()>& settle) override;
    // Runs `step` under the lock while the process of `generation` is active (without one: while
    // no process is); true when it ran.
    bool with_voice_process_ownership(std::optional<std::uint64_t> generation, const std::function<void()>& step);

    // ---- the pinned voice target
    bool pin_voice_target_for_voice_process(std::optional<std::uint64_t> owner, VoiceShortcutTarget target);
    // The pinned target (or the selected one) while the owner is current; none otherwise.
    std::optional<VoiceShortcutTarget> take_pinned_voice_target_for_process(std::uint64_t generation);
    std::optional<VoiceShortcutTarget> take_pinned_voice_target_for_surface(std::uint64_t surface_generation);
    VoiceShortcutTarget take_pinned_voice_target_or_current();

    // ---- recovery
    // Clears the process of `generation` when a flow that owned it ended without releasing it.
    // True when it did.
    bool abandon_voice_process(std::uint64_t generation, std::string_view reason);
    // Clears the process when the watchdog's verdict says so; the cleared generation.
    std::optional<std::uint64_t> sweep_stalled_voice_process();

    // Puts a process in the slot as it stands (its generation kept, the counter moved past it).
    void install_process_for_test(ActiveVoiceProcess process);

private:
    struct Changed;
    ActiveVoiceProcess& create_locked(const ShortcutAction& action);
    void move_locked(VoiceProcessPhase phase);
    void log_transition_locked(std::string_view phrase) const;
    VoiceProcessOutcome outcome_locked(shortcut::ShortcutDecision decision) const;
    shortcut::ShortcutDecision decide_gesture_locked(ShortcutGesture gesture, const ShortcutAction& action);
    shortcut::ShortcutDecision decide_key_locked(KeyboardFallbackKey key);
    // The key table's decision, logged, with the process as it stands: under `mutex_`.
    VoiceProcessOutcome apply_keyboard_key_locked(KeyboardFallbackKey key);
    void reset_gestures_locked();
    void changed();

    Options options_;
    mutable std::mutex mutex_;
    std::optional<ActiveVoiceProcess> slot_;
    std::uint64_t last_generation_ = 0;
    std::mutex pinned_mutex_;
    std::optional<VoiceShortcutTarget> pinned_;
    std::mutex listeners_mutex_;
    std::vector<std::weak_ptr<VoiceProcessListener>> listeners_;
};

}  // namespace orvane::shortcut_flows
