/*
 * Runs a shortcut's voice turn from press to delivered text, and tells its failures on the Voice
 * surface. A start walks the workflow's steps, resolves and pins a target, claims a surface and
 * starts the session; stop and cancel take that pinned target back and end the turn. The delivery
 * gate travels through these coroutines by value, and its process generation is compared again
 * after waits, because another turn may have begun meanwhile. `mutex_` guards the keyboard layer's
 * revision and the one staged failure. Voice work, surface events, key layers and other kinds of
 * target are reached through `parts_`.
 */
#include "shortcut_flows/flow_runner.hpp"

#include <boost/asio/this_coro.hpp>
#include <exception>
#include <nlohmann/json.hpp>
#include <variant>

#include "base/json/tree_text.hpp"
#include "base/log.hpp"
#include "base/utf8.hpp"
#include "delivery/text.hpp"

namespace orvane::shortcut_flows {
namespace {

constexpr std::string_view kFlowRunnerLog = "shortcut::flows";
// Lines from start_voice_input go under this target; the rest of the runner logs under
// kFlowRunnerLog, so one turn's start and stop are found under two names.
constexpr std::string_view kVoiceTarget = "shortcut::voice_flow";
// How long a cancel that keeps the words heard waits for its hold's key to be let go, and how often
// it looks.
constexpr std::chrono::milliseconds kCancelReleaseWait{10'000};
// With the 10,000 ms limit above, a cancel looks at most 400 times before it goes on with the key
// still down.
constexpr std::chrono::milliseconds kCancelReleasePoll{25};

using delivery::DeliveryGate;
using shortcut::AppEvent;
using shortcut::ShortcutStartTrigger;
using shortcut::VoiceShortcutActivationMode;
using shortcut::VoiceShortcutTarget;
using Json = nlohmann::json;

void info(std::string_view target, const std::string& line) { log::write(log::Level::info, target, line); }
void error(std::string_view target, const std::string& line) { log::write(log::Level::error, target, line); }

std::string mode_text(VoiceShortcutActivationMode mode) { return std::string(shortcut::log_name(mode)); }

// Measured on the steady clock, so a change of the system time cannot make it jump. Parts of a
// millisecond are cut off: 1,999 microseconds read as 1.
std::string elapsed_ms(std::chrono::steady_clock::time_point since) {
    return std::to_string(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count());
}

}  // namespace

// The generation goes out as decimal text, not as a JSON number: a reader that keeps numbers as
// doubles would lose digits above 2^53, and two generations could then look alike.
AppEvent voice_input_starting_event(std::uint64_t surface_generation, const std::string& source_window,
                                    const std::string& action_id) {
    return {"voice-input-starting",
            orvane::json::dump_tree(Json{{"surfaceGeneration", std::to_string(surface_generation)},
                                         {"kind", "voice"},
                                         {"sourceWindow", source_window},
                                         {"actionId", action_id}})};
}

AppEvent voice_input_processing_event(std::uint64_t surface_generation, const std::string& source_window) {
    return {"voice-input-processing",
            orvane::json::dump_tree(
                Json{{"surfaceGeneration", std::to_string(surface_generation)}, {"sourceWindow", source_window}})};
}

// Listening waits until the shared pointer exists, since the constructor has none to hand out yet.
// The runner must be owned by a shared_ptr from the start, because spawn_owned and the weak
// callbacks depend on it.
std::shared_ptr<ShortcutFlowRunner> ShortcutFlowRunner::create(Parts parts) {
    auto runner = std::shared_ptr<ShortcutFlowRunner>(new ShortcutFlowRunner(std::move(parts)));
    runner->parts_.process->listen(runner);
    return runner;
}

ShortcutFlowRunner::ShortcutFlowRunner(Parts parts) : parts_(std::move(parts)) {}

// ---- ownership predicates ------------------------------------------------------------------------

bool ShortcutFlowRunner::gate_owns_process(const DeliveryGate& gate) const {
    // Both sides are optional, and two empty ones compare equal: a gate without a generation
    // passes while no process is active, and fails as soon as one is.
    return parts_.process->active_voice_process_generation() == gate.voice_process_generation;
}

// The generation is compared too, so a stop asked of an earlier process is not taken for one asked
// of this turn.
bool ShortcutFlowRunner::stop_requested_while_starting(std::uint64_t generation) const {
    const auto process = parts_.process->snapshot();
    return process && process->generation == generation && process->stop_requested &&
           process->phase == VoiceProcessPhase::Recording;
}

// The action id alone is not enough. If a shortcut ran as generation 7, ended, and was pressed
// again as generation 8, the id still matches, but the gate of 7 fails the second test and the old
// flow ends.
bool ShortcutFlowRunner::action_still_active(const std::string& action_id, const DeliveryGate& gate) const {
    return parts_.process->is_active_voice_process_action(action_id) && gate_owns_process(gate);
}

// ---- ShortcutFlows: answers at once ---------------------------------------------------------------

VoiceProcessOutcome ShortcutFlowRunner::handle_voice_process_keyboard_key(KeyboardFallbackKey key) {
    return parts_.process->handle_voice_process_keyboard_key(key);
}

bool ShortcutFlowRunner::is_active_voice_process_action(const std::string& action_id) {
    return parts_.process->is_active_voice_process_action(action_id);
}

// Each request draws a new revision under the lock and leaves the change itself to change_layer.
// The number is drawn here, at the call, so the order of the requests decides which one wins, not
// the order in which their tasks wake.
void ShortcutFlowRunner::arm_voice_process_keyboard_layer() {
    std::uint64_t revision = 0;
    {
        std::lock_guard lock(mutex_);
        revision = ++layer_revision_;
    }
    spawn_owned(change_layer(revision, LayerChange::enter_and_escape));
}

void ShortcutFlowRunner::arm_escape_only_keyboard_layer() {
    std::uint64_t revision = 0;
    {
        std::lock_guard lock(mutex_);
        revision = ++layer_revision_;
    }
    spawn_owned(change_layer(revision, LayerChange::escape_only));
}

// Switching off takes the same delayed path as arming, so an arm that follows at once replaces it.
// Code that needs the keys free before its next line uses drop_voice_process_keyboard_layer_now.
void ShortcutFlowRunner::release_voice_process_keyboard_layer() {
    std::uint64_t revision = 0;
    {
        std::lock_guard lock(mutex_);
        revision = ++layer_revision_;
    }
    spawn_owned(change_layer(revision, LayerChange::off));
}

void ShortcutFlowRunner::open_microphone_at_press(const ShortcutAction& action) {
    // A press during a turn stops or cancels that turn and records nothing of its own.
    if (parts_.process->active_voice_process_generation()) return;
    parts_.voice->open_microphone_at_press(action.id);
}

void ShortcutFlowRunner::close_microphone_of_press(std::string_view reason) {
    parts_.voice->close_microphone_of_press(reason);
}

// Say an arm draws revision 5 and a release draws 6 within the millisecond: the task of 5 wakes,
// sees 6 and ends, and the task of 6 alone touches the keys.
asio::awaitable<void> ShortcutFlowRunner::change_layer(std::uint64_t revision, LayerChange change) {
    // A later change within the same moment wins: the layer follows the last request only.
    const std::chrono::milliseconds settle{1};
    co_await parts_.sleep(settle);
    {
        // The lock covers the comparison and is let go before the callbacks below, so a callback
        // that asks for another layer change does not meet a held mutex.
        std::lock_guard lock(mutex_);
        if (revision != layer_revision_) co_return;
    }
    if (change == LayerChange::escape_only) {
        if (parts_.apply_escape_only_layer) parts_.apply_escape_only_layer();
        co_return;
    }
    // Escape-only has returned above, so true stands for Enter with Escape and false for off.
    if (parts_.apply_voice_process_layer) parts_.apply_voice_process_layer(change == LayerChange::enter_and_escape);
}

// Raising the revision makes every change still waiting in change_layer stale. Without it, an arm
// requested just before this call would wake a moment later and grab the keys again.
void ShortcutFlowRunner::drop_voice_process_keyboard_layer_now() {
    {
        std::lock_guard lock(mutex_);
        ++layer_revision_;
    }
    if (parts_.apply_voice_process_layer) parts_.apply_voice_process_layer(false);
}

// ---- guarded tasks ---------------------------------------------------------------------------------

asio::awaitable<void> ShortcutFlowRunner::guarded(std::optional<std::uint64_t> owned, std::string_view what,
                                                  asio::awaitable<void> task) {
    // An exception from the task ends here as a log line and does not reach the caller. `what` is
    // a view kept across the wait, so its text must outlive the task; the callers here pass string
    // literals.
    std::string failure;
    try {
        co_await std::move(task);
        co_return;
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        failure = "unknown exception";
    }
    error(kFlowRunnerLog, "[Shortcut] Shortcut flow task failed: task=" + std::string(what) + " error=" + failure);
    // With no owned generation the failure is logged and nothing else changes. The affixes go only
    // when the abandon reports success; otherwise they may belong to a process that is still
    // running.
    if (owned && parts_.process->abandon_voice_process(*owned, what)) {
        // The layers follow the process: with it gone the change check gives the keys back.
        if (parts_.voice) parts_.voice->clear_delivery_text_affixes();
    }
}

asio::awaitable<void> ShortcutFlowRunner::start_shortcut_action_flow(ShortcutAction action,
                                                                     ShortcutStartTrigger trigger, DeliveryGate gate) {
    const auto owned = gate.voice_process_generation;
    // Calling the coroutine just creates it; its body first runs when guarded awaits it. That is
    // why what start_flow throws is caught there, and why the generation is read beforehand.
    auto task = start_flow(std::move(action), trigger, gate);
    co_await guarded(owned, "start", std::move(task));
}

asio::awaitable<void> ShortcutFlowRunner::stop_shortcut_action_flow(std::optional<std::uint64_t> surface_generation,
                                                                    std::optional<DeliveryGate> gate,
                                                                    ShortcutAction action) {
    // A stop can come without a gate. guarded then has no process to abandon and just logs the
    // failure.
    const auto owned = gate ? gate->voice_process_generation : std::nullopt;
    auto task = stop_flow(surface_generation, gate, std::move(action));
    co_await guarded(owned, "stop", std::move(task));
}

asio::awaitable<void> ShortcutFlowRunner::cancel_shortcut_action_flow(std::optional<std::uint64_t> surface_generation,
                                                                      std::optional<DeliveryGate> gate,
                                                                      ShortcutAction action) {
    const auto owned = gate ? gate->voice_process_generation : std::nullopt;
    auto task = cancel_flow(surface_generation, gate, std::move(action));
    co_await guarded(owned, "cancel", std::move(task));
}

asio::awaitable<void> ShortcutFlowRunner::start_ready_result_editing(DeliveryGate gate, std::string action_id) {
    const auto owned = gate.voice_process_generation;
    auto task = parts_.other->start_result_editing(gate, std::move(action_id));
    co_await guarded(owned, "result_editing", std::move(task));
}

// No gate comes with a polish stop, so an exception here is logged without ending any voice
// process.
asio::awaitable<void> ShortcutFlowRunner::stop_polish_flow(std::optional<std::uint64_t> surface_generation,
                                                           std::string template_id) {
    auto task = parts_.other->stop_polish(surface_generation, std::move(template_id));
    co_await guarded(std::nullopt, "polish_stop", std::move(task));
}

// ---- start -----------------------------------------------------------------------------------------

void ShortcutFlowRunner::report_failure(const std::string& action_id, const std::string& message,
                                        const DeliveryGate& gate) {
    // True from the callback means the surface took the gate along with the failure. When it
    // refuses, or no callback is set, the gate is still ours and must be released here, or it
    // would stay held.
    if (parts_.report_flow_failure && parts_.report_flow_failure(*this, action_id, message, gate)) return;
    info(kFlowRunnerLog, "[Dorvik] Shortcut workflow error was not committed");
    parts_.voice->release_delivery_gate(gate);
}

asio::awaitable<void> ShortcutFlowRunner::start_flow(ShortcutAction action, ShortcutStartTrigger trigger,
                                                     DeliveryGate gate) {
    // The flow may run some time after the press that asked for it, so an action that was replaced
    // or cancelled in between ends here without a word.
    if (!action_still_active(action.id, gate)) co_return;
    // A true answer means the press was used to continue a ready result, so no new turn is
    // started. The wait may also have outlived the process, hence the second ownership check.
    auto continuing = parts_.other->try_start_ready_continuation(action, gate, trigger);
    if (co_await std::move(continuing)) co_return;
    if (!gate_owns_process(gate)) co_return;

    const ShortcutAction workflow = shortcut::normalize_shortcut_action_config(action);
    std::optional<shortcut::ShortcutActionTarget> delivery_target;
    std::optional<std::string> failure;
    // Steps run in order up to the first one that names a delivery target; later ones are not
    // looked at. For a preparatory step, a voice step and another step, the first runs, the second
    // becomes the target and the third is ignored.
    for (const auto& step : workflow.steps) {
        if (!action_still_active(action.id, gate)) co_return;
        if (auto target = shortcut::normalize_shortcut_action_target(step)) {
            // Preparing is marked before the target is taken over. If the process refuses, this
            // start no longer has a process to work for and ends without reporting an error.
            if (!gate.voice_process_generation ||
                !parts_.process->mark_voice_process_preparing(action.id, *gate.voice_process_generation)) {
                co_return;
            }
            delivery_target = std::move(*target);
            break;
        }
        // The step and the action are moved into the call as copies: `step` refers into
        // `workflow`, and `action` is needed again for the checks and the dispatch below.
        auto step_copy = step;
        auto action_copy = action;
        failure = co_await parts_.other->run_preparatory_step(std::move(step_copy), std::move(action_copy));
        // A failed step leaves the loop before the activity check, so its error reaches
        // report_failure, which decides what becomes of the gate.
        if (failure) break;
        // The check at the top of the loop does not cover the last step. If a workflow had one
        // preparatory step and no target, and was cancelled during that step, falling out of the
        // loop would report a missing delivery step for an action its user had already ended.
        if (!action_still_active(action.id, gate)) co_return;
    }
    // Reached with an empty step list, or when every step was preparatory and succeeded.
    if (!delivery_target && !failure) failure = "Shortcut workflow did not contain a delivery step";
    if (failure) {
        error(kFlowRunnerLog, "[Dorvik] Shortcut workflow failed: action_id=" + action.id + " error=" + *failure);
        report_failure(action.id, *failure, gate);
        co_return;
    }

    // `voice` points into `delivery_target`, so that object must stay unmoved while the pointer is
    // used; the other road therefore gets a copy. Voice input with a template counts as another
    // road here, just as it does in stop_flow and cancel_flow.
    const auto* voice = std::get_if<shortcut::VoiceInput>(&delivery_target->value);
    if (!voice || voice->template_id) {
        auto other_target = *delivery_target;
        co_await parts_.other->start(std::move(action), std::move(other_target), gate, trigger);
        co_return;
    }

    const bool preparatory = has_preparatory_steps(action);
    auto activation = voice->activation_target;
    auto resolving = parts_.other->resolve_activation_target(std::move(activation), gate, action.id,
                                                             action.activation_mode, trigger);
    // Resolving can wait for the user. A cancelled choice gives the gate back without an error on
    // the surface, a failed one is reported, and a resolved one still has to pass the ownership
    // check, since the process may have changed during the wait.
    auto resolution = co_await std::move(resolving);
    switch (resolution.kind) {
        case OtherFlowRoads::Resolution::Kind::Cancelled:
            info(kFlowRunnerLog, "[Dorvik] Shortcut activation target cancelled by user: action_id=" + action.id);
            parts_.voice->release_delivery_gate(gate);
            co_return;
        case OtherFlowRoads::Resolution::Kind::Failed:
            error(kFlowRunnerLog,
                  "[Dorvik] Shortcut activation target failed: action_id=" + action.id + " error=" + resolution.error);
            report_failure(action.id, resolution.error, gate);
            co_return;
        case OtherFlowRoads::Resolution::Kind::Resolved: break;
    }
    if (!gate_owns_process(gate)) co_return;
    // The pinned target is what take_pinned_target hands to a later stop or cancel. It must be in
    // place before the session starts, or an early release of the key would find no target to
    // stop.
    if (!parts_.process->pin_voice_target_for_voice_process(gate.voice_process_generation, resolution.target)) {
        co_return;
    }
    const auto& t = resolution.target;
    info(kFlowRunnerLog, "[Dorvik] Shortcut action dispatching to voice target: action_id=" + action.id +
                             " target_id=" + t.id + " window=" + t.window + " source_window=" + t.source_window +
                             " activation_mode=" + mode_text(action.activation_mode));
    co_await start_voice_input(action.id, resolution.target, gate, action.activation_mode, trigger, preparatory);
}

// `surface` is empty until the turn has claimed one, so an early exit leaves the floater alone.
// The affixes go before the gate, because their check compares the active process with the gate
// and a release may end that match.
void ShortcutFlowRunner::clean_up_start(const VoiceShortcutTarget& target, std::optional<std::uint64_t> surface,
                                        const DeliveryGate& gate) {
    if (target.show_floater && surface) parts_.surface->hide_floater_for_generation(*surface);
    clear_delivery_affixes_for_gate(gate);
    parts_.voice->release_delivery_gate(gate);
}

asio::awaitable<void> ShortcutFlowRunner::start_voice_input(std::string action_id, VoiceShortcutTarget target,
                                                            DeliveryGate gate, VoiceShortcutActivationMode mode,
                                                            ShortcutStartTrigger trigger, bool preparatory_steps) {
    info(kVoiceTarget, "[Dorvik] start_voice_input_async called action_id=" + action_id + " target=" + target.id +
                           " source_window=" + target.source_window + " activation_mode=" + mode_text(mode) +
                           " start_trigger=" + std::string(shortcut::log_name(trigger)));
    // A long press counts as held only when the configured gesture itself started it; any other
    // trigger may start a long-press action with no key down.
    const bool hold_required =
        mode == VoiceShortcutActivationMode::long_press && trigger == ShortcutStartTrigger::ConfiguredGesture;
    // Without a `trigger_held` callback, a required hold counts as already released and the start
    // is skipped. When no hold is required, this is false whatever the key does.
    auto released = [&] { return hold_required && !(parts_.trigger_held && parts_.trigger_held()); };
    const std::string skip =
        "[Dorvik] Voice shortcut start skipped: action_id=" + action_id + " target_id=" + target.id + " ";
    // Filled once the claim further down succeeds. The lambda and the clean-up calls share this
    // flow's state, so exits before the claim pass an empty surface.
    std::optional<std::uint64_t> surface;

    if (!action_still_active(action_id, gate)) {
        info(kVoiceTarget, skip + "reason=shortcut_action_inactive stage=entry");
        co_return;
    }
    if (released()) {
        info(kVoiceTarget, skip + "reason=long_press_not_held stage=entry");
        clean_up_start(target, surface, gate);
        co_return;
    }
    if (!gate_owns_process(gate)) co_return;

    // Settles what an earlier turn left behind before this one touches the surface. None and
    // Cleared go on; the other two answers end the start.
    const RetryClear retry = co_await parts_.voice->clear_terminal_voice_session_for_retry(gate, target.source_window);
    switch (retry) {
        case RetryClear::None: break;
        case RetryClear::Cleared:
            info(kVoiceTarget, "[Dorvik] Voice shortcut recovered local voice session: action_id=" + action_id +
                                   " target_id=" + target.id + " source_window=" + target.source_window +
                                   " reason=voice_already_recording");
            // Clearing the old session took time in which the key may have come up, so the hold is
            // looked at again before recording is prepared.
            if (released()) {
                info(kVoiceTarget, skip + "reason=long_press_not_held stage=after_recording_recovery");
                clean_up_start(target, surface, gate);
                co_return;
            }
            break;
        // Nothing is released here: the same operation is still running, and a clean-up could take
        // the affixes and the gate away from it.
        case RetryClear::StillRunning:
            info(kVoiceTarget, "[Dorvik] Voice shortcut start deduplicated: action_id=" + action_id +
                                   " target_id=" + target.id + " source_window=" + target.source_window +
                                   " reason=same_shortcut_operation_active");
            co_return;
        case RetryClear::OtherRecording:
            info(kVoiceTarget, skip + "reason=voice_already_recording");
            clean_up_start(target, surface, gate);
            co_return;
    }
    if (!parts_.process->is_active_voice_process_action(action_id)) {
        info(kVoiceTarget, skip + "reason=shortcut_action_inactive stage=before_engine_ready");
        clean_up_start(target, surface, gate);
        co_return;
    }

    // A returned message means the engine is not ready; an empty answer means it is. The message
    // is shown only while this action is still the active one, so a late failure does not cover
    // the surface of a newer turn.
    if (auto unready = co_await parts_.voice->voice_engine_unready_message()) {
        if (action_still_active(action_id, gate)) {
            error(kVoiceTarget, "[Dorvik] Voice engine is not ready for voice input: " + *unready);
            project_voice_engine_failure_to_surface(action_id, target, std::move(*unready), gate);
            co_return;
        }
        info(kVoiceTarget, "[Dorvik] Voice engine readiness failure was not projected: action_id=" + action_id +
                               " target_id=" + target.id + " reason=shortcut_operation_stale");
        clean_up_start(target, surface, gate);
        co_return;
    }
    if (!action_still_active(action_id, gate)) {
        info(kVoiceTarget, skip + "reason=shortcut_operation_stale stage=after_engine_ready");
        clean_up_start(target, surface, gate);
        co_return;
    }

    // The active target is captured before this turn shows its floater, so it is read while the
    // user's own window can still be the one in front.
    auto lease = parts_.voice->capture_active_target_lease(preparatory_steps);
    if (!gate.voice_process_generation) {
        parts_.voice->release_delivery_gate(gate);
        co_return;
    }
    // From here on the turn has a surface generation, and the events below carry it. If the
    // process refuses the claim there is no surface to hide, so giving the gate back is enough.
    surface = claim_voice_surface_for_voice_process(action_id, *gate.voice_process_generation);
    if (!surface) {
        parts_.voice->release_delivery_gate(gate);
        co_return;
    }
    // The lease is handed over under a gate that already names the surface. `gate` itself stays as
    // it was until the hand-over succeeds, so the failure branch releases the one this flow came
    // with.
    DeliveryGate extended = gate;
    extended.surface_generation = surface;
    auto handed = parts_.voice->hand_target_lease_to_voice_surface(std::move(lease), extended);
    if (!handed) {
        if (target.show_floater) parts_.surface->hide_floater_for_generation(*surface);
        parts_.voice->release_delivery_gate(gate);
        co_return;
    }
    // The returned gate replaces the old one, and the session request and every clean-up below use
    // it.
    gate = *handed;

    // The starting event goes out before the floater is shown, so the page is sent the new turn's
    // state before its window is asked to appear.
    parts_.surface->emit_voice_surface_event_if_current(
        *surface, voice_input_starting_event(*surface, target.source_window, action_id));
    if (target.show_floater) parts_.voice->show_floater_for_generation(*surface);
    // The last look at the key before the microphone session: a hold let go while the engine, the
    // lease or the surface was being prepared records nothing, and the floater just shown is
    // hidden again.
    if (released()) {
        info(kVoiceTarget, skip + "reason=long_press_not_held stage=before_recording_start");
        clean_up_start(target, surface, gate);
        co_return;
    }
    if (!parts_.process->is_active_voice_process_action(action_id)) {
        info(kVoiceTarget, skip + "reason=shortcut_action_inactive stage=before_recording_start");
        clean_up_start(target, surface, gate);
        co_return;
    }
    // The process has to accept the start before the session is asked for. A refusal means the
    // turn was ended or replaced in the meantime, so everything claimed so far is given back.
    if (!parts_.process->mark_voice_process_started(action_id, *gate.voice_process_generation)) {
        clean_up_start(target, surface, gate);
        co_return;
    }

    // Held or tapped, the turn records until its user ends it (the release, the next tap or double
    // tap): a sentence the speech service closes meanwhile is part of the turn, never its end.
    VoiceStartRequest request{*surface, gate, action_id, target.source_window, target.should_type, false};
    const VoiceStartResult started = co_await parts_.voice->start_voice_session(std::move(request));
    switch (started.kind) {
        case VoiceStartResult::Kind::Started:
            // A stop decided while the session was starting found nothing recording and ended;
            // left alone the turn would record on with every later tap ignored.
            if (released() || stop_requested_while_starting(*gate.voice_process_generation)) {
                // long_press is passed whatever the real mode was: stop_voice_target_flow commits
                // for short_press alone, so a turn ended during its start is stopped without
                // commit. The local target is used because the earlier stop may already have taken
                // the pinned one.
                co_await stop_voice_target_flow(surface, gate, target, action_id,
                                                VoiceShortcutActivationMode::long_press);
            }
            co_return;
        case VoiceStartResult::Kind::Failed:
            error(kVoiceTarget, "[Dorvik] Failed to start voice input: " + started.terminal_words());
            // Told at once, while the user still holds the shortcut, as a failure met during a
            // turn is: the floater keeps the words until its page lets them go (a few seconds, a
            // click or Escape), but the gate and the voice process are freed now, so the next
            // hold starts anew even with no page to dismiss anything.
            parts_.surface->emit_voice_surface_event_if_current(
                *surface, voice_input_error_event(*surface, target.source_window, started.error));
            // clean_up_start would hide the floater and with it the words just sent, so this path
            // frees only the affixes and the gate.
            clean_up_with(gate);
            co_return;
        case VoiceStartResult::Kind::Cancelled:
            info(kVoiceTarget, "[Dorvik] Voice startup cancelled before activation completed");
            co_return;
    }
}

// ---- stop ------------------------------------------------------------------------------------------

std::optional<VoiceShortcutTarget> ShortcutFlowRunner::take_pinned_target(std::optional<std::uint64_t> surface,
                                                                          const std::optional<DeliveryGate>& gate) {
    // The surface is the more exact key and is tried first; the process generation serves a turn
    // that was pinned but has not claimed a surface yet. With neither there is nothing to look up,
    // and both stop and cancel end on an empty answer.
    if (surface) return parts_.process->take_pinned_voice_target_for_surface(*surface);
    if (gate && gate->voice_process_generation) {
        return parts_.process->take_pinned_voice_target_for_process(*gate->voice_process_generation);
    }
    return std::nullopt;
}

// The order matters as in clean_up_start: the affix check needs the process still matched to the
// gate. An empty gate owns nothing, so nothing is touched.
void ShortcutFlowRunner::clean_up_with(const std::optional<DeliveryGate>& gate) {
    if (!gate) return;
    clear_delivery_affixes_for_gate(*gate);
    parts_.voice->release_delivery_gate(*gate);
}

asio::awaitable<void> ShortcutFlowRunner::stop_flow(std::optional<std::uint64_t> surface_generation,
                                                    std::optional<DeliveryGate> gate, ShortcutAction action) {
    const auto target = shortcut::shortcut_action_delivery_target(action);
    const auto* voice = std::get_if<shortcut::VoiceInput>(&target.value);
    if (!voice || voice->template_id) {
        co_await parts_.other->stop(surface_generation, gate, std::move(action));
        co_return;
    }
    // The target is taken, not just read, so it serves one stop or cancel; a road that comes back
    // empty-handed leaves the turn to whoever has it.
    auto pinned = take_pinned_target(surface_generation, gate);
    if (!pinned) co_return;
    // A stop that arrives while the session is still starting ends here. start_voice_input looks
    // for the requested stop once its session has started, and stops the turn itself.
    if (!co_await parts_.voice->voice_session_recording()) co_return;
    info(kFlowRunnerLog, "[Dorvik] Shortcut action stopping voice target: action_id=" + action.id + " target_id=" +
                             pinned->id + " window=" + pinned->window + " source_window=" + pinned->source_window +
                             " activation_mode=" + mode_text(action.activation_mode));
    co_await stop_voice_target_flow(surface_generation, gate, *pinned, action.id, action.activation_mode);
}

asio::awaitable<void> ShortcutFlowRunner::stop_voice_target_flow(std::optional<std::uint64_t> surface_generation,
                                                                 std::optional<DeliveryGate> gate,
                                                                 VoiceShortcutTarget target, std::string /*action_id*/,
                                                                 VoiceShortcutActivationMode mode) {
    // Asked again because start_voice_input also calls this directly. Here a turn that is no
    // longer recording gives back its affixes and gate at once, since no stop task will follow to
    // do it.
    if (!co_await parts_.voice->voice_session_recording()) {
        clean_up_with(gate);
        co_return;
    }
    const bool commit = mode == VoiceShortcutActivationMode::short_press;
    // The stop runs as a task of its own, so the caller returns while text is still being finished
    // and delivered. It gets its own guard, because the caller's guard has ended by the time an
    // exception could come.
    spawn_owned(guarded(gate ? gate->voice_process_generation : std::nullopt, "voice_stop",
                        run_voice_stop_task(surface_generation, std::move(target), gate, commit)));
}

asio::awaitable<void> ShortcutFlowRunner::run_voice_stop_task(std::optional<std::uint64_t> surface_generation,
                                                              VoiceShortcutTarget target,
                                                              std::optional<DeliveryGate> gate, bool commit_to_target) {
    const auto began = std::chrono::steady_clock::now();
    const std::string who = "target_id=" + target.id + " source_window=" + target.source_window;
    info(kFlowRunnerLog,
         "[Shortcut] Voice stop requested " + who + " commit_to_target=" + (commit_to_target ? "true" : "false"));
    // A cancelled result ends without clean-up here, while a failed one is cleaned up with the
    // gate this stop was asked with, since no finished turn came back to supply another.
    VoiceStopResult stopped = co_await parts_.voice->stop_voice_session(surface_generation, target.source_window);
    switch (stopped.kind) {
        case VoiceStopResult::Kind::Cancelled:
            info(kFlowRunnerLog,
                 "[Shortcut] Voice stop completed after cancellation " + who + " elapsed_ms=" + elapsed_ms(began));
            co_return;
        case VoiceStopResult::Kind::Failed:
            error(kFlowRunnerLog, "[Dorvik] Failed to stop voice input: " + stopped.error);
            info(kFlowRunnerLog, "[Shortcut] Voice stop failed " + who + " elapsed_ms=" + elapsed_ms(began));
            clean_up_with(gate);
            co_return;
        case VoiceStopResult::Kind::Stopped: break;
    }
    // The events below need a surface to address. From this point the session's own gate is used
    // for clean-up, as the one passed in may be empty.
    if (!stopped.surface_generation) {
        error(kFlowRunnerLog, "[Shortcut] Stopped Voice session is missing surface ownership " + who);
        clean_up_with(stopped.gate);
        co_return;
    }
    const std::uint64_t g = *stopped.surface_generation;
    info(kFlowRunnerLog, "[Shortcut] Voice stop completed " + who + " elapsed_ms=" + elapsed_ms(began) +
                             " text_chars=" + std::to_string(delivery::char_count(stopped.text)));
    // Sent before the delivery, which may take a while, so the page can show that recording is
    // over and the text is being worked on.
    parts_.surface->emit_voice_surface_event_if_current(g, voice_input_processing_event(g, target.source_window));

    // Text of nothing but blanks is not delivered; it takes the path at the bottom, as does a
    // target that does not type.
    if (target.should_type && !utf8::is_blank(stopped.text)) {
        // The recording's Enter and Escape are grabbed system-wide: held through the delivery
        // they would take the delivery's own Enter, which the entry check then refuses. A result
        // left waiting registers its own keys.
        drop_voice_process_keyboard_layer_now();
        StoppedVoiceTurn turn{stopped.gate, g, stopped.text, target.source_window, std::move(stopped.target_lease)};
        // The turn is moved into the delivery, so its gate is copied out first for the clean-up
        // after a failed delivery.
        const DeliveryGate turn_gate = stopped.gate;
        const VoiceDeliveryResult delivered = co_await parts_.voice->deliver_voice_result(std::move(turn), target);
        if (!delivered.ok) {
            error(kFlowRunnerLog, "[Dorvik] Failed to deliver voice input: " + delivered.error);
            parts_.surface->emit_voice_surface_event_if_current(
                g, voice_input_error_event(g, target.source_window, delivered.error));
            if (target.show_floater) parts_.surface->hide_floater_for_generation(g);
            clean_up_with(turn_gate);
            co_return;
        }
        if (delivered.cancelled_without_terminal_event) {
            info(kFlowRunnerLog, "[AgentComposer] cancelled voice delivery produced no terminal event");
        }
        // The text is where the user wanted it: the floater must not stay above their window.
        if (delivered.reached_target && target.show_floater) parts_.surface->hide_floater_for_generation(g);
        // The turn carried its gate into deliver_voice_result, so a delivery that reported success
        // releases nothing here, even if the text did not reach the target and is left waiting.
        co_return;
    }
    parts_.surface->emit_voice_surface_event_if_current(
        g, shortcut::voice_input_done_event(g, stopped.text, target.source_window, false));
    parts_.voice->post_keyboard_status_light_update(g);
    // With no words there is nothing to read, so the floater goes. Words that were not meant for
    // typing stay on it: "hello" keeps it open, two spaces close it.
    if (utf8::is_blank(stopped.text) && target.show_floater) parts_.surface->hide_floater_for_generation(g);
    clean_up_with(stopped.gate);
}

// ---- cancel ----------------------------------------------------------------------------------------

void ShortcutFlowRunner::stop_preparation(const std::string& action_id) {
    // True means a preparatory keyflow was really running for this action; otherwise nothing is
    // logged and the cancel goes on as before.
    if (parts_.other && parts_.other->stop_preparatory_keyflow(action_id))
        info(kFlowRunnerLog, "[Dorvik] Shortcut workflow preparation stopping its keyflow: action_id=" + action_id);
}

// The order of the tests matters: keyflow targets first, then a process that is still preparing,
// then the other roads, and last a voice turn with a pinned target.
asio::awaitable<void> ShortcutFlowRunner::cancel_flow(std::optional<std::uint64_t> surface_generation,
                                                      std::optional<DeliveryGate> gate, ShortcutAction action) {
    // A keyflow target runs while its process is still preparing: its own road stops the run.
    if (std::holds_alternative<shortcut::Keyflow>(shortcut::shortcut_action_delivery_target(action).value)) {
        co_await parts_.other->cancel(surface_generation, gate, std::move(action));
        co_return;
    }
    if (parts_.process->is_voice_process_preparing(action.id)) {
        info(kFlowRunnerLog, "[Dorvik] Shortcut workflow preparation cancelled: action_id=" + action.id);
        // The running keyflow is told to stop before the gate goes, so the preparation does not go
        // on typing or clicking after its turn has been given up. start_flow looks at the action
        // again when its step returns.
        stop_preparation(action.id);
        if (gate) parts_.voice->release_delivery_gate(*gate);
        co_return;
    }
    const auto target = shortcut::shortcut_action_delivery_target(action);
    const auto* voice = std::get_if<shortcut::VoiceInput>(&target.value);
    if (!voice || voice->template_id) {
        co_await parts_.other->cancel(surface_generation, gate, std::move(action));
        co_return;
    }
    auto pinned = take_pinned_target(surface_generation, gate);
    if (!pinned) co_return;
    info(kFlowRunnerLog, "[Dorvik] Shortcut action cancelling voice target on second press: action_id=" + action.id +
                             " target_id=" + pinned->id + " window=" + pinned->window + " source_window=" +
                             pinned->source_window + " activation_mode=" + mode_text(action.activation_mode));
    co_await cancel_voice_turn(surface_generation, gate, pinned, action.activation_mode);
}

asio::awaitable<void> ShortcutFlowRunner::cancel_voice_turn(std::optional<std::uint64_t> surface_generation,
                                                            std::optional<DeliveryGate> gate,
                                                            std::optional<VoiceShortcutTarget> target,
                                                            VoiceShortcutActivationMode mode) {
    // A cancel may come without a pinned target; the events then name "floater" as their source
    // window.
    const std::string source_window = target ? target->source_window : std::string("floater");
    // Read once, before the wait, because the mode and this moment decide the road. A long press
    // with its key down is discarded at once; a short press with a key down waits for the release
    // and may keep its words; a long press whose key is already up may keep them without waiting.
    const bool trigger_down = parts_.trigger_held && parts_.trigger_held();
    // Escape during a held turn: the turn ends here and now, so that letting go of its key
    // afterwards stops nothing and delivers nothing.
    const bool held_turn = mode == VoiceShortcutActivationMode::long_press && trigger_down;
    // A toggled turn's cancel is never a silent loss of what was said: words heard wait on the
    // floater, told as cancelled, as a failed turn's do. A cancelling hold is still down here: the
    // words are staged once its key is let go, so that its release never meets the staging halfway.
    for (auto waited = std::chrono::milliseconds(0);
         !held_turn && parts_.trigger_held && parts_.trigger_held() && waited < kCancelReleaseWait;
         waited += kCancelReleasePoll) {
        // The limit counts the sleeps, not the clock, so slow wake-ups stretch it a little. When
        // it runs out the cancel goes on instead of hanging on a key that is never reported up.
        co_await parts_.sleep(kCancelReleasePoll);
    }
    // True means the words were staged, and the flow must stop here: cancelling the session or
    // releasing the gate afterwards would work against the result just kept.
    if (!held_turn && co_await parts_.voice->keep_words_of_cancelled_turn(surface_generation, source_window)) {
        info(kFlowRunnerLog, "[Dorvik] Shortcut cancel kept the words heard source_window=" + source_window);
        co_return;
    }
    const VoiceCancelResult cancelled = co_await parts_.voice->cancel_voice_session(surface_generation, source_window);
    if (!cancelled.cancelled) {
        log::write(log::Level::debug, kFlowRunnerLog,
                   "[Dorvik] Shortcut cancel found no active voice turn source_window=" + source_window + ": " +
                       cancelled.error);
        // No active turn was found, so there is no surface generation to send events for; giving
        // the gate back is all that remains.
        if (gate) parts_.voice->release_delivery_gate(*gate);
        co_return;
    }
    const std::uint64_t g = cancelled.surface_generation;
    // An unknown target is treated as one that shows the floater, so the window is not left
    // standing when nobody can say whether it was opened.
    if (!target || target->show_floater) parts_.surface->hide_floater_for_generation(g);
    // The done event carries empty text, which tells the page that the turn ended without words to
    // show.
    parts_.surface->emit_voice_surface_event_if_current(g,
                                                        shortcut::voice_input_done_event(g, "", source_window, false));
    parts_.voice->post_keyboard_status_light_update(g);
}

// ---- gate helpers and the terminal surface -----------------------------------------------------------

void ShortcutFlowRunner::clear_delivery_affixes_for_gate(const DeliveryGate& gate) {
    // The affixes belong to the active process. A late clean-up of generation 7 while 8 is running
    // leaves them alone, or the new turn would lose what its workflow had prepared.
    const auto active = parts_.process->active_voice_process_generation();
    if (active == gate.voice_process_generation) parts_.voice->clear_delivery_text_affixes();
}

std::optional<std::uint64_t> ShortcutFlowRunner::claim_voice_surface_for_voice_process(const std::string& action_id,
                                                                                       std::uint64_t generation) {
    // The surface draws a number and the process accepts or refuses it inside the same call, so
    // the claim is reported only when both sides agree on the generation.
    const auto claim = parts_.surface->claim_for_voice_process([&](std::uint64_t drawn) {
        return parts_.process->bind_voice_process_surface_generation(action_id, generation, drawn);
    });
    if (!claim.claimed) return std::nullopt;
    return claim.generation;
}

void ShortcutFlowRunner::project_voice_engine_failure_to_surface(const std::string& action_id,
                                                                 const VoiceShortcutTarget& target, std::string message,
                                                                 const DeliveryGate& gate) {
    project_flow_error_to_surface(action_id, target.show_floater, target.source_window, std::move(message), gate,
                                  kEngineFailureSurfaceKind);
}

void ShortcutFlowRunner::project_flow_error_to_surface(const std::string& action_id, bool show_floater,
                                                       const std::string& source_window, std::string message,
                                                       const DeliveryGate& gate, std::uint8_t kind) {
    const auto active = parts_.process->active_voice_process_generation();
    // The first half is needed: two empty optionals compare equal, and the claim below reads the
    // value of `active`.
    if (active && active == gate.voice_process_generation) {
        if (auto surface = claim_voice_surface_for_voice_process(action_id, *active)) {
            DeliveryGate staged_gate = gate;
            staged_gate.surface_generation = surface;
            // Staging comes before showing, so the floater appears only for a failure that can
            // also be dismissed. Once staged, the gate belongs to the record and is released by
            // the dismissal, which is why this branch returns without releasing it.
            if (stage_terminal_voice_surface(*surface, kind, staged_gate)) {
                if (show_floater) parts_.voice->show_floater_for_generation(*surface);
                parts_.surface->emit_voice_surface_event_if_current(
                    *surface, voice_input_error_event(*surface, source_window, message));
                if (parts_.process->is_active_voice_process(*active)) parts_.voice->clear_delivery_text_affixes();
                return;
            }
        }
    }
    // Any refusal above, from a changed process to a surface already staged, falls through to
    // here, so a failure that cannot be shown still frees its gate.
    clear_delivery_affixes_for_gate(gate);
    parts_.voice->release_delivery_gate(gate);
}

// Decides who may take down which kind. Kind 1 goes by Escape or the close button but not by
// timeout; kinds 2 to 4 go by all three; kind 5 and above give way only to a replacement or the
// end of the surface's life.
bool terminal_kind_accepts(std::uint8_t kind, SurfaceDismissReason reason) {
    switch (reason) {
        case SurfaceDismissReason::Escape:
        case SurfaceDismissReason::CloseButton: return kind <= 4;
        case SurfaceDismissReason::Timeout: return kind >= 2 && kind <= 4;
        case SurfaceDismissReason::Replaced:
        case SurfaceDismissReason::Lifecycle: return true;
    }
    // Reached only by a value outside the enum. The switch has no default, so a compiler that
    // warns about unhandled cases can point to a newly added reason.
    return false;
}

bool ShortcutFlowRunner::stage_terminal_voice_surface(std::uint64_t surface_generation, std::uint8_t kind,
                                                      DeliveryGate gate) {
    // The gate, the active process and the current surface must all belong to the same turn;
    // otherwise a late failure would hold the keys of a newer one.
    if (gate.surface_generation != surface_generation) return false;
    if (parts_.process->active_voice_process_generation() != gate.voice_process_generation) return false;
    if (!parts_.surface->is_current_generation(surface_generation)) return false;
    std::lock_guard lock(mutex_);
    // One failure is staged at a time. The lock is held from this test until the record is
    // written, so two callers cannot both find the place free.
    if (staged_) return false;
    // The key layer is registered before the process is marked, and its revision is kept in the
    // record, since the dismissal needs it to release the same layer. Zero stands in when there
    // are no layers.
    const std::uint64_t layer = parts_.layers ? parts_.layers->register_voice_result_layer() : 0;
    if (gate.voice_process_generation &&
        parts_.process->mark_voice_process_result_ready(*gate.voice_process_generation, false)) {
        staged_ = Staged{surface_generation, kind, gate, layer};
        info(kFlowRunnerLog, "[Shortcut] Staged terminal Voice surface generation=" +
                                 std::to_string(surface_generation) + " with global Escape dismissal");
        // Not owned: the wait must not keep the flows alive past the program's end.
        if (terminal_kind_accepts(kind, SurfaceDismissReason::Timeout))
            parts_.spawn(dismiss_staged_surface_later(weak_from_this(), parts_.sleep, surface_generation));
        return true;
    }
    // The process refused the result-ready mark, so the layer registered above is taken back;
    // otherwise Escape would stay bound to a surface that was never staged.
    if (parts_.layers) (void)parts_.layers->update_voice_result_keyboard_layer(layer);
    return false;
}

std::optional<std::uint64_t> ShortcutFlowRunner::staged_terminal_surface() const {
    std::lock_guard lock(mutex_);
    if (!staged_) return std::nullopt;
    return staged_->surface_generation;
}

// Passes on an error from releasing the keys, but drops the answer whether anything was dismissed:
// an empty stage counts as success.
Result<void> ShortcutFlowRunner::dismiss_terminal_voice_surface(std::optional<std::uint64_t> surface_generation) {
    ORVANE_TRY(dismiss_terminal_voice_surface(surface_generation, SurfaceDismissReason::Escape));
    return {};
}

// Works in three steps: copy the record under the lock, release its keys without the lock, then
// lock again and remove it. False means nothing was dismissed; an error means the keys could not
// be released, and the record stays for another try.
Result<bool> ShortcutFlowRunner::dismiss_terminal_voice_surface(std::optional<std::uint64_t> surface_generation,
                                                                SurfaceDismissReason reason) {
    Staged record;
    {
        std::lock_guard lock(mutex_);
        if (!staged_) return false;
        // An empty generation means whatever is staged. A given one must match, so a request for
        // surface 4 does not take down surface 5.
        if (surface_generation && *surface_generation != staged_->surface_generation) return false;
        if (!parts_.surface->is_current_generation(staged_->surface_generation)) return false;
        record = *staged_;
    }
    if (!terminal_kind_accepts(record.kind, reason)) return false;
    if (parts_.layers) {
        const delivery::LayerRelease released =
            parts_.layers->update_voice_result_keyboard_layer(record.layer_revision);
        if (released.kind == delivery::LayerRelease::Kind::Failed) return fail(released.error);
        // The record is left in place when the layer was not released, so the surface and its gate
        // stay until a later dismissal succeeds.
        if (released.kind == delivery::LayerRelease::Kind::NotReleased) return false;
        ORVANE_TRY(parts_.layers->release_voice_shortcut_ownership(record.surface_generation));
    }
    {
        // The lock was open while the keys were released, so another dismissal may have finished
        // first. Only the caller that resets the record goes on, which keeps the gate from being
        // released twice.
        std::lock_guard lock(mutex_);
        if (!staged_ || staged_->surface_generation != record.surface_generation) return false;
        staged_.reset();
    }
    // The record is already gone when the gate is released, so a turn that starts at once can
    // stage a failure of its own.
    parts_.voice->release_delivery_gate(record.gate);
    parts_.surface->hide_floater_for_generation(record.surface_generation);
    info(kFlowRunnerLog,
         "[Shortcut] Dismissed terminal Voice surface generation=" + std::to_string(record.surface_generation));
    return true;
}

// ---- recovery --------------------------------------------------------------------------------------

void ShortcutFlowRunner::on_voice_process_changed() { post_layer_check(0); }

// The check is posted to the layer thread, not run in the notification. It holds a weak pointer,
// so a check still queued when the flows are destroyed does nothing.
void ShortcutFlowRunner::post_layer_check(int attempt) {
    if (!parts_.release_voice_layers || !parts_.on_layer_thread) return;
    parts_.on_layer_thread([weak = weak_from_this(), attempt] {
        if (auto self = weak.lock()) self->check_layers(attempt);
    });
}

void ShortcutFlowRunner::check_layers(int attempt) {
    // The fallback keys are still wanted while a turn is active or a result is waiting. The check
    // then ends without a retry; the next process change posts a new one.
    if (parts_.process->active_voice_process_generation()) return;
    if (parts_.pending_result_exists && parts_.pending_result_exists()) return;
    // An empty answer means every key was given back; otherwise the text names what is still
    // registered.
    auto remains = parts_.release_voice_layers();
    if (!remains) return;
    // Attempts count from 0. Were the limit 3, attempts 0 and 1 would each plan another check, and
    // attempt 2 would log the error and stop.
    if (attempt + 1 >= kLayerReleaseAttempts) {
        error(kFlowRunnerLog, "[Shortcut] Voice keyboard fallbacks still registered after " +
                                  std::to_string(attempt + 1) + " attempts: " + *remains);
        return;
    }
    log::write(log::Level::warn, kFlowRunnerLog, "[Shortcut] Voice keyboard fallbacks remain registered: " + *remains);
    spawn_owned(layer_check_later(attempt + 1));
}

// The floater's page lets a failure go a few seconds after it showed it. Where no page shows it
// (`orvane --headless`, or before the page has loaded) nothing would, and the staged surface would
// keep the voice process, and with it every later hold, until someone thought of Escape.
asio::awaitable<void> ShortcutFlowRunner::dismiss_staged_surface_later(
    std::weak_ptr<ShortcutFlowRunner> runner, std::function<asio::awaitable<void>(std::chrono::milliseconds)> sleep,
    std::uint64_t surface_generation) {
    // The pointer is weak and the sleep function is the coroutine's own copy, so nothing of the
    // runner is touched during the wait and the runner can be destroyed meanwhile.
    co_await sleep(kStagedSurfaceBackstop);
    const auto self = runner.lock();
    if (!self) co_return;
    // The generation is passed along, so if surface 4 was dismissed and 5 staged during the wait,
    // the timer of 4 leaves 5 alone. The line is logged only when this call did the dismissing.
    if (auto dismissed = self->dismiss_terminal_voice_surface(surface_generation, SurfaceDismissReason::Timeout);
        dismissed && *dismissed)
        info(kFlowRunnerLog, "[Shortcut] Staged terminal Voice surface generation=" +
                                 std::to_string(surface_generation) + " let go of: no page dismissed it");
}

asio::awaitable<void> ShortcutFlowRunner::layer_check_later(int attempt) {
    // Goes back through post_layer_check after the wait, so the process and the pending result are
    // looked at afresh, and a turn begun meanwhile keeps its keys.
    co_await parts_.sleep(kLayerReleaseRetry);
    post_layer_check(attempt);
}

namespace {
// The unused owner sits in this coroutine's frame until the task is done. A member coroutine holds
// just a plain `this`, which would dangle if the last outside owner let go during a wait.
asio::awaitable<void> kept_alive(std::shared_ptr<ShortcutFlowRunner> /*owner*/, asio::awaitable<void> task) {
    co_await std::move(task);
}
}  // namespace

// Needs the runner to be owned by a shared_ptr, as create arranges; otherwise shared_from_this
// throws.
void ShortcutFlowRunner::spawn_owned(asio::awaitable<void> task) {
    parts_.spawn(kept_alive(shared_from_this(), std::move(task)));
}

// The affixes are cleared only when the sweep reports true; a process left running keeps the ones
// prepared for it.
void ShortcutFlowRunner::sweep_stalled_voice_process() {
    if (parts_.process->sweep_stalled_voice_process()) parts_.voice->clear_delivery_text_affixes();
}

}  // namespace orvane::shortcut_flows
