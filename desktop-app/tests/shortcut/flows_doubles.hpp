/*
 * Turns calls from the shortcut code into short text lines, so a test can compare what happened
 * with plain strings. A gesture enters through the pending-result double, which hands it to a
 * replaceable decision function; the default one tracks a single active process and its generation
 * number. The outcome returns to the caller, and a flow then started or stopped on the flows
 * double leaves a line that shows the gate it was given. Answers are scripted beforehand, and the
 * take functions empty the list they return, so one check does not see the lines of the last. The
 * function at the end fills the gaps in a service's options with these doubles.
 */
#pragma once

// Stand-ins for the shortcut flows and the pending voice result until their owners land: they
// record (and log) every call, and a small stand-in of the voice process decides gestures the way
// an idle process and its own action would (start, then stop), so a running program shows each
// press's gesture and decision.

#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "shortcut/capture.hpp"
#include "shortcut/flows.hpp"
#include "shortcut/service.hpp"
#include "shortcut/voice_seams.hpp"
#include "voice_seams_doubles.hpp"

namespace orvane::shortcut {

// Keeps two kinds of absence apart: no gate at all gives "none", a gate without a generation gives
// "-". A gate of generation 3 gives "3".
inline std::string gate_text(const std::optional<delivery::DeliveryGate>& gate) {
    if (!gate) return "none";
    return gate->voice_process_generation ? std::to_string(*gate->voice_process_generation) : "-";
}

// Tests for presence, not for value, so surface 0 prints "0" and only a missing one prints "none".
inline std::string surface_text(std::optional<std::uint64_t> surface) {
    return surface ? std::to_string(*surface) : "none";
}

// Records each call as one line, e.g. "start a ConfiguredGesture gate=3".
class RecordingShortcutFlows : public ShortcutFlows {
public:
    VoiceProcessOutcome handle_voice_process_keyboard_key(KeyboardFallbackKey key) override {
        // Must come before the lock below: `add` takes the same non-recursive mutex and then runs
        // the observer. An observer may therefore still push the outcome that this very key will
        // receive.
        add(std::string("key ") + (key == KeyboardFallbackKey::Enter ? "Enter" : "Escape"));
        std::lock_guard lock(mutex_);
        // Outcomes are used up one per key in the order they were pushed; with none left, the key
        // gets a default outcome.
        if (keyboard_outcomes_.empty()) return {};
        VoiceProcessOutcome outcome = keyboard_outcomes_.front();
        keyboard_outcomes_.pop_front();
        return outcome;
    }
    bool is_active_voice_process_action(const std::string& action_id) override {
        // Queries like this one leave no line, so asking does not change the list a test compares.
        std::lock_guard lock(mutex_);
        return active_actions_.contains(action_id);
    }
    void arm_voice_process_keyboard_layer() override { add("arm layer"); }
    void release_voice_process_keyboard_layer() override { add("release layer"); }
    // Kept apart from the other calls: e.g. "open a", "close tap".
    void open_microphone_at_press(const ShortcutAction& action) override {
        std::lock_guard lock(mutex_);
        // Goes neither to the log nor to the observer, so a test that waits on observed calls does
        // not see the microphone ones.
        microphone_.push_back("open " + action.id);
    }
    void close_microphone_of_press(std::string_view reason) override {
        std::lock_guard lock(mutex_);
        microphone_.push_back("close " + std::string(reason));
    }
    std::vector<std::string> take_microphone_calls() {
        std::lock_guard lock(mutex_);
        // Reading and emptying happen under one lock, so a call from another thread lands in this
        // batch or in the next, but is not lost between them.
        return std::exchange(microphone_, {});
    }

    asio::awaitable<void> start_shortcut_action_flow(ShortcutAction action, ShortcutStartTrigger trigger,
                                                     delivery::DeliveryGate gate) override {
        // An asio awaitable starts suspended, so the line appears when the flow is run, not when
        // the function is called. The by-value parameters live in the coroutine frame until then.
        add("start " + action.id + " " + std::string(log_name(trigger)) + " gate=" + gate_text(gate));
        co_return;
    }
    asio::awaitable<void> start_ready_result_editing(delivery::DeliveryGate gate, std::string action_id) override {
        add("edit start " + action_id + " gate=" + gate_text(gate));
        co_return;
    }
    asio::awaitable<void> stop_shortcut_action_flow(std::optional<std::uint64_t> surface,
                                                    std::optional<delivery::DeliveryGate> gate,
                                                    ShortcutAction action) override {
        // With no surface and a gate of generation 3, action "a" gives "stop a surface=none
        // gate=3".
        add("stop " + action.id + " surface=" + surface_text(surface) + " gate=" + gate_text(gate));
        co_return;
    }
    asio::awaitable<void> stop_polish_flow(std::optional<std::uint64_t> surface, std::string template_id) override {
        add("polish stop " + template_id + " surface=" + surface_text(surface));
        co_return;
    }
    asio::awaitable<void> cancel_shortcut_action_flow(std::optional<std::uint64_t> surface,
                                                      std::optional<delivery::DeliveryGate> gate,
                                                      ShortcutAction action) override {
        add("cancel " + action.id + " surface=" + surface_text(surface) + " gate=" + gate_text(gate));
        co_return;
    }
    Result<void> dismiss_terminal_voice_surface(std::optional<std::uint64_t> surface) override {
        add("dismiss terminal surface=" + surface_text(surface));
        return {};
    }
    // The question the test says is being answered.
    std::optional<std::uint64_t> answering;
    // Read without the lock, so a test sets `answering` before another thread can ask.
    std::optional<std::uint64_t> question_being_answered() override { return answering; }

    // ---- scripting and reading back
    void push_keyboard_outcome(VoiceProcessOutcome outcome) {
        std::lock_guard lock(mutex_);
        keyboard_outcomes_.push_back(std::move(outcome));
    }
    // Works on a set: activating an id twice needs only one deactivation, and deactivating an
    // unknown id does nothing.
    void set_active_action(const std::string& id, bool active) {
        std::lock_guard lock(mutex_);
        if (active) {
            active_actions_.insert(id);
        } else {
            active_actions_.erase(id);
        }
    }
    // Copies the list and leaves it in place, so later reads see the same lines again, unlike
    // `take_calls`.
    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::vector<std::string> take_calls() {
        std::lock_guard lock(mutex_);
        return std::exchange(calls_, {});
    }
    // Called after each recorded call (outside the lock).
    void on_call(std::function<void(const std::string&)> observer) {
        std::lock_guard lock(mutex_);
        observer_ = std::move(observer);
    }

protected:
    // The observer is copied under the lock and run after its release, so it may call back into
    // this object, for example `take_calls`, without deadlock. The line is stored first: a thread
    // woken by the observer finds it in the list.
    void add(std::string call) {
        std::function<void(const std::string&)> observer;
        {
            std::lock_guard lock(mutex_);
            add_locked(call);
            observer = observer_;
        }
        if (observer) observer(call);
    }

private:
    // The caller holds `mutex_`, which keeps the log and the list in the same order.
    void add_locked(const std::string& call) {
        log::write(log::Level::info, "shortcut::flows", "[Shortcut] Shortcut flow stand-in: " + call);
        calls_.push_back(call);
    }

    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
    std::vector<std::string> microphone_;
    std::deque<VoiceProcessOutcome> keyboard_outcomes_;
    std::set<std::string> active_actions_;
    std::function<void(const std::string&)> observer_;
};

// Decides like an idle voice process and its own action: an idle process starts on the action's
// configured gesture (a tap under short press, a hold under long press, a double tap under long
// press), the same action then stops it (a tap, a hold release, a double tap); anything else is
// ignored. Logs each decision.
class StandInVoiceDecisions {
public:
    // Under long press, a hold of "a" on an idle process gives Start with generation 1; its hold
    // release gives Stop, still with generation 1; the next start gets generation 2.
    VoiceProcessOutcome decide(ShortcutGesture gesture, const ShortcutAction& action) {
        std::lock_guard lock(mutex_);
        const bool short_press = action.activation_mode == VoiceShortcutActivationMode::short_press;
        VoiceProcessOutcome outcome;
        if (!active_) {
            GestureDecision decision = GestureDecision::Ignore;
            // The pairs that match neither branch stay Ignore and leave the process idle: a tap or
            // hold release under long press, a hold, hold release or double tap under short press.
            if ((gesture == ShortcutGesture::Tap && short_press) ||
                (gesture == ShortcutGesture::Hold && !short_press)) {
                decision = GestureDecision::Start;
            } else if (gesture == ShortcutGesture::DoubleTap && !short_press) {
                decision = GestureDecision::StartFromDoubleTap;
            }
            // Only a start takes a number, and the increment comes first, so generations begin at
            // 1 and ignored gestures leave no gaps.
            if (decision != GestureDecision::Ignore) active_ = Active{++next_generation_, action.id};
            outcome.decision = {decision, action};
        } else if (active_->action_id == action.id && ((gesture == ShortcutGesture::Tap && short_press) ||
                                                       (gesture == ShortcutGesture::HoldRelease && !short_press) ||
                                                       (gesture == ShortcutGesture::DoubleTap && !short_press))) {
            // Filled before the reset, because the stop has to name the generation of the process
            // it ends and the block below is skipped once `active_` is empty.
            outcome = {true, active_->generation, {GestureDecision::Stop, action}, std::nullopt};
            active_.reset();
        }
        // Reached both by a fresh start and by a gesture the running process ignored. A tap of "b"
        // while "a" runs as generation 2 thus reports an active process of generation 2, with the
        // decision left at its default.
        if (active_) {
            outcome.process_active = true;
            outcome.process_generation = active_->generation;
        }
        log::write(log::Level::info, "shortcut::flows",
                   "[Shortcut] Gesture decision action_id=" + action.id +
                       " gesture=" + std::string(gesture_name(gesture)) +
                       " decision=" + std::string(decision_name(outcome.decision.decision)));
        return outcome;
    }

private:
    // There is one slot for this, so a second action cannot start until the first has been stopped
    // by its own gesture.
    struct Active {
        std::uint64_t generation;
        std::string action_id;
    };
    std::mutex mutex_;
    std::optional<Active> active_;
    std::uint64_t next_generation_ = 0;
};

// Records each call; gestures are decided by `decide` (the stand-in above by default).
class RecordingPendingResultControl : public PendingResultControl {
public:
    using Decide = std::function<VoiceProcessOutcome(ShortcutGesture, const ShortcutAction&)>;

    RecordingPendingResultControl() {
        // Shared because the function below is copied for each gesture and all copies must see the
        // same active process; the class holds a mutex and could not be copied into it anyway.
        auto stand_in = std::make_shared<StandInVoiceDecisions>();
        decide_ = [stand_in](ShortcutGesture g, const ShortcutAction& a) { return stand_in->decide(g, a); };
    }

    // The call is recorded first, then decided, then observed. Decider and observer both run
    // outside the lock, so they may use this object; the observer runs before the caller has the
    // outcome, hence before any flow that follows from it.
    VoiceProcessOutcome retire_stale_pending_result(ShortcutGesture gesture, const ShortcutAction& action) override {
        Decide decide;
        std::function<void(const std::string&)> observer;
        {
            std::lock_guard lock(mutex_);
            calls_.push_back("gesture " + action.id + " " + std::string(gesture_name(gesture)));
            decide = decide_;
            observer = observer_;
        }
        VoiceProcessOutcome outcome = decide(gesture, action);
        // The X display fixture cuts off the first eight characters, "gesture ", so a change to
        // this prefix has to be made there too.
        if (observer) observer("gesture " + action.id + " " + std::string(gesture_name(gesture)));
        return outcome;
    }
    asio::awaitable<Result<bool>> confirm_pending_result_from_shortcut(std::optional<std::uint64_t> surface) override {
        // Held to the end of the coroutine, which works because nothing here suspends. With a
        // `co_await` added, the coroutine could resume and unlock on another thread, which a
        // std::mutex does not allow.
        std::lock_guard lock(mutex_);
        calls_.push_back("confirm surface=" + surface_text(surface));
        co_return confirm_answer_;
    }
    Result<bool> dismiss_voice_floater_lifecycle_state(std::optional<std::uint64_t> surface) override {
        std::lock_guard lock(mutex_);
        calls_.push_back("dismiss surface=" + surface_text(surface));
        return dismiss_answer_;
    }
    asio::awaitable<void> stop_voice_result_editing(std::optional<std::uint64_t> surface) override {
        std::lock_guard lock(mutex_);
        calls_.push_back("edit stop surface=" + surface_text(surface));
        co_return;
    }
    bool pending_result_accessible() override {
        std::lock_guard lock(mutex_);
        // Comes from the same stored state as `pending_result_access_state`, so the two answers
        // agree after a single `set_access`.
        return access_.accessible;
    }
    PendingResultAccess pending_result_access_state() override {
        std::lock_guard lock(mutex_);
        return access_;
    }

    // ---- scripting and reading back
    void set_decide(Decide decide) {
        std::lock_guard lock(mutex_);
        decide_ = std::move(decide);
    }
    // The answer stays for all later confirmations until replaced, unlike the keyboard outcomes,
    // which are used up.
    void set_confirm_answer(Result<bool> answer) {
        std::lock_guard lock(mutex_);
        confirm_answer_ = std::move(answer);
    }
    void set_dismiss_answer(Result<bool> answer) {
        std::lock_guard lock(mutex_);
        dismiss_answer_ = std::move(answer);
    }
    void set_access(PendingResultAccess access) {
        std::lock_guard lock(mutex_);
        access_ = access;
    }
    std::vector<std::string> take_calls() {
        std::lock_guard lock(mutex_);
        return std::exchange(calls_, {});
    }
    void on_gesture(std::function<void(const std::string&)> observer) {
        std::lock_guard lock(mutex_);
        observer_ = std::move(observer);
    }

private:
    std::mutex mutex_;
    Decide decide_;
    std::vector<std::string> calls_;
    Result<bool> confirm_answer_ = true;
    Result<bool> dismiss_answer_ = true;
    PendingResultAccess access_;
    std::function<void(const std::string&)> observer_;
};

// The capture's neighbours, recording what the capture asked of them.
class RecordingCaptureNeighbours final : public CaptureNeighbours {
public:
    void suspend_software_remap_for_capture() override { calls.push_back("suspend remap"); }
    void resume_software_remap_after_capture() override { calls.push_back("resume remap"); }
    void suspend_page_grabs() override { calls.push_back("suspend page grabs"); }
    void restore_page_grabs() override { calls.push_back("restore page grabs"); }
    // Has no lock, unlike the lists above, so it is to be read when the capture is not making
    // calls on another thread.
    std::vector<std::string> calls;
};

// The service's options with every neighbour a test left out filled by its double, over a
// registry runner of `keys` (the voice process, gestures and targets filled the same way): the
// service itself takes none as optional.
inline ShortcutService::Options with_test_doubles(ShortcutService::Options options,
                                                  ShortcutRegistryRunner::Parts keys) {
    // The parts are completed first because the runner below is built from them. If the options
    // already bring a runner, `keys` is not used at all.
    if (!keys.process) keys.process = std::make_shared<InMemoryVoiceProcessQuery>();
    if (!keys.gestures)
        keys.gestures = std::make_shared<GestureRuntime>([] { return std::chrono::steady_clock::now(); });
    if (!keys.targets) keys.targets = std::make_shared<VoiceShortcutTargets>();
    if (!keys.agent_delivery) keys.agent_delivery = std::make_shared<AgentComposerDelivery>();
    if (!options.keys) options.keys = std::make_shared<ShortcutRegistryRunner>(std::move(keys));
    // A test that wants to script or read a double creates it and passes it in, as those made here
    // are not handed back separately.
    if (!options.flows) options.flows = std::make_shared<RecordingShortcutFlows>();
    if (!options.pending) options.pending = std::make_shared<RecordingPendingResultControl>();
    if (!options.surface) options.surface = std::make_shared<InMemoryVoiceSurface>();
    if (!options.agent_delivery) options.agent_delivery = std::make_shared<InMemoryAgentDeliverySettlement>();
    if (!options.capture_neighbours) options.capture_neighbours = std::make_shared<RecordingCaptureNeighbours>();
    return options;
}

}  // namespace orvane::shortcut
