/*
 * Runs one spoken question from shortcut to answer. The start freezes a context in the shared slot
 * and begins a voice session; the stop turns that session into a transcript and spawns a turn
 * task, which asks the model and commits the outcome. A cancel looks first for an answering turn
 * in the retained session, then for a recording one in the slot. The delivery gate has one holder
 * at a time and passes from the start to the voice session, the retained session and at last a
 * staged surface. State is checked again after suspensions, because another command may have run
 * meanwhile.
 */
#include "ask_anything/flow.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "ask_anything/context.hpp"
#include "ask_anything/terminal_commit.hpp"
#include "base/json/tree_text.hpp"
#include "base/log.hpp"
#include "base/utf8.hpp"
#include "local_assistant/turn_texts.hpp"
#include "shortcut/system_input.hpp"
#include "shortcut_flows/flow_runner.hpp"

namespace orvane::ask_anything {

namespace {

constexpr std::string_view kAskAnythingFlowLog = "ask_anything_flow";
constexpr std::string_view kFloaterWindow = "floater";

void flow_log(log::Level level, std::string text) { log::write(level, kAskAnythingFlowLog, text); }

shortcut::AppEvent ask_anything_event(std::string name, nlohmann::json payload) {
    return {std::move(name), json::dump_tree(payload)};
}

// The generation travels as a decimal string because a JSON reader that stores numbers as doubles
// loses exactness above 2^53: 9007199254740993 would be read as 9007199254740992.
nlohmann::json generation_payload(std::uint64_t generation) {
    nlohmann::json payload = nlohmann::json::object();
    payload["surfaceGeneration"] = std::to_string(generation);
    return payload;
}

// Counts code points in UTF-8 by skipping continuation bytes, those of the form 10xxxxxx. For "é",
// the bytes C3 A9, C3 counts and A9 does not, which gives 1. Empty text gives 0.
std::size_t text_scalars(std::string_view text) {
    std::size_t count = 0;
    for (const char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
    return count;
}

// Runs its closure when the scope ends, however it ends: returning, throwing or the coroutine
// frame being destroyed before it finished.
template <class F>
class ScopeExit {
public:
    explicit ScopeExit(F f) : f_(std::move(f)) {}
    // A copy would run the closure a second time.
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;
    // Destructors are noexcept by default, so a closure that throws here ends the program.
    ~ScopeExit() { f_(); }

private:
    F f_;
};

// Runs on `strand`: the model turn as a child there that an abort cancels; none when the turn
// was aborted. The waker is set and the child started on the strand without a pause between,
// and the abort's cancellation is emitted there too, so it always finds the child's slot ready.
asio::awaitable<std::optional<Result<local_assistant::SmartAssistantTurnOutput>>> run_abortable_model_turn(
    asio::strand<asio::any_io_executor> strand, TurnAbort abort,
    asio::awaitable<Result<local_assistant::SmartAssistantTurnOutput>> running) {
    // Owned by this coroutine's frame, with just a weak reference in the waker: a wake that
    // arrives after the frame is gone finds nothing to signal.
    const auto stop = std::make_shared<asio::cancellation_signal>();
    // Declared after the signal and so destroyed before it: the waker is forgotten while the
    // signal still exists.
    ScopeExit forget_waker([abort] { abort.clear_waker(); });
    abort.set_waker([strand, weak = std::weak_ptr<asio::cancellation_signal>(stop)] {
        // A cancellation signal must not be emitted while its slot is in use on another thread, so
        // the emit is posted to the strand that runs the child. Posting also defers it when the
        // abort itself comes from that strand.
        asio::post(strand, [weak] {
            if (auto signal = weak.lock()) signal->emit(asio::cancellation_type::terminal);
        });
    });
    // as_tuple hands an exception back as a value, so the abort can be checked before deciding
    // whether to rethrow it.
    auto [failure, outcome] = co_await asio::co_spawn(
        strand, std::move(running), asio::bind_cancellation_slot(stop->slot(), asio::as_tuple(asio::use_awaitable)));
    if (abort.aborted()) co_return std::nullopt;  // also when the cancelled turn unwound by an exception
    if (failure) std::rethrow_exception(failure);
    co_return std::move(outcome);
}

}  // namespace

// The constructor is private, which rules out make_shared. The shared pointer made here is what
// shared_from_this in the coroutines relies on.
std::shared_ptr<AskAnythingFlow> AskAnythingFlow::create(Parts parts) {
    return std::shared_ptr<AskAnythingFlow>(new AskAnythingFlow(std::move(parts)));
}

// The gate is current when its process generation equals the active one: active 8 against gate 7
// is stale. The has_value test matters because two empty optionals compare equal, and a gate
// without a process would otherwise pass when no process is active.
bool AskAnythingFlow::gate_current(const delivery::DeliveryGate& gate) const {
    const auto active = parts_.process->active_voice_process_generation();
    return active.has_value() && active == gate.voice_process_generation;
}

void AskAnythingFlow::release(const delivery::DeliveryGate& gate) { parts_.voice->release_delivery_gate(gate); }

// An event for a surface that is no longer current is dropped with a debug line, not treated as an
// error. The status light is updated after a done event even when the event itself was dropped.
void AskAnythingFlow::emit(std::uint64_t generation, const shortcut::AppEvent& event) {
    if (!parts_.surface->emit_voice_surface_event_if_current(generation, event))
        flow_log(log::Level::debug, "[SmartAssistant] Voice surface event dropped: " + event.name);
    if (event.name == "voice-input-done") parts_.voice->post_keyboard_status_light_update(generation);
}

// Expects the caller to have staged a terminal surface for the generation. The floater is shown
// before the two events are sent: the general voice error, then the ask-anything one that carries
// the same message.
void AskAnythingFlow::emit_failure(std::uint64_t generation, const std::string& message) {
    flow_log(log::Level::error, "[SmartAssistant] Voice surface request failed generation=" +
                                    std::to_string(generation) + " error=" + message);
    parts_.voice->show_floater_for_generation(generation);
    emit(generation, shortcut_flows::voice_input_error_event(generation, std::string(kFloaterWindow), message));
    emit(generation, ask_anything_error_event(generation, message));
}

// Ends a turn that had no question in it. The ask-anything event with the "invalid" outcome goes
// out before the general done event, both with empty text.
void AskAnythingFlow::emit_invalid_result(std::uint64_t generation) {
    parts_.voice->show_floater_for_generation(generation);
    emit(generation, ask_anything_done_event(generation, "", "invalid"));
    emit(generation, floater_voice_input_done_event(generation, ""));
}

// Settles the gate either way: on true the staged surface holds it, on false it has been released
// here. A caller must not release it again, and should show a result only on true.
bool AskAnythingFlow::retain_terminal_surface(std::uint64_t generation, const delivery::DeliveryGate& gate,
                                              std::uint8_t kind) {
    if (parts_.stage_terminal && parts_.stage_terminal(generation, kind, gate)) return true;
    flow_log(log::Level::warn,
             "[SmartAssistant] Could not retain terminal Voice session generation=" + std::to_string(generation));
    release(gate);
    return false;
}

void AskAnythingFlow::continue_with_retained_surface(std::uint64_t generation, const std::string& message,
                                                     const delivery::DeliveryGate& gate) {
    if (retain_terminal_surface(generation, gate, kErrorSurfaceKind)) emit_failure(generation, message);
}

// ---- start ------------------------------------------------------------------------------------

asio::awaitable<void> AskAnythingFlow::start_ask_anything_turn(delivery::DeliveryGate gate, std::string action_id,
                                                               shortcut::VoiceShortcutActivationMode mode,
                                                               shortcut::ShortcutStartTrigger trigger) {
    // Keeps the flow alive across the suspensions below, even if the caller drops its pointer.
    auto self = shared_from_this();
    const std::string& id = action_id;
    // A long press started by its gesture is held through the recording; a short press or a
    // double tap keeps recording after the key is up.
    const bool hold_required = mode == shortcut::VoiceShortcutActivationMode::long_press &&
                               trigger == shortcut::ShortcutStartTrigger::ConfiguredGesture;
    // When a hold is required, a missing trigger_held callback counts as let go.
    auto released = [&] { return hold_required && !(parts_.trigger_held && parts_.trigger_held()); };
    auto owns = [&] { return parts_.process->is_active_voice_process_action(id); };

    if (!owns() || !gate_current(gate)) co_return;
    if (released()) {
        release(gate);
        co_return;
    }
    const bool recording = co_await parts_.voice->voice_session_recording();
    // The process may have been replaced while the coroutine was suspended, so ownership is
    // checked again after the awaits before anything else is touched.
    if (!gate_current(gate)) co_return;
    // A recording is already running; this start gives way and returns its gate.
    if (recording) {
        release(gate);
        co_return;
    }
    if (!owns() || !gate_current(gate)) co_return;
    if (auto unready = co_await parts_.voice->voice_engine_unready_message()) {
        // The failure callback takes over the gate, by staging it or releasing it, so there is no
        // release here.
        parts_.begin_failure_surface(id, std::move(*unready), gate, kErrorSurfaceKind);
        co_return;
    }
    if (!gate_current(gate)) co_return;
    // Without an llm_unready callback the model counts as ready. This check comes before the
    // capture and the claim, so an unusable model costs no recording.
    if (auto reason = parts_.llm_unready ? parts_.llm_unready() : std::nullopt) {
        flow_log(log::Level::warn, "[Dorvik] Dovuz Uvozeradi shortcut blocked by LLM readiness: " + *reason);
        parts_.begin_failure_surface(
            id, shortcut::voice_login_required_error(*reason, kAssistantSignInRequired, kAssistantNotReady), gate,
            kInvalidSurfaceKind);
        co_return;
    }

    // The slot stays locked until the voice session runs, so a stop or cancel that arrives
    // meanwhile waits and then finds this turn's context.
    auto locked = co_await parts_.slots->lock_frozen_turn_slot();
    if (!locked) co_return;
    auto& slot = *locked;
    if (!gate_current(gate)) co_return;
    // Drops a context left by an earlier turn, so that a stop cannot pick it up for this one.
    slot.clear();

    auto captured = co_await parts_.capture_context();
    // There are two layers of failure. If the capture never ran, the prefix is added, as in "Dovuz
    // Uvozeradi context capture failed: no main thread"; if it ran and failed, its own message is
    // shown unchanged.
    if (!captured || !*captured) {
        std::string message =
            !captured ? std::string(kContextCaptureFailed) + captured.error() : captured->error().message();
        // Unlocked before the failure is shown, so a waiting stop or cancel can go on.
        slot.unlock();
        parts_.begin_failure_surface(id, std::move(message), gate, kErrorSurfaceKind);
        co_return;
    }
    FrozenTurnContext context = std::move(**captured);

    if (!gate_current(gate) || !gate.voice_process_generation) co_return;
    const std::uint64_t process_generation = *gate.voice_process_generation;
    const auto claimed = parts_.claim_surface ? parts_.claim_surface(id, process_generation) : std::nullopt;
    if (!claimed) co_return;
    const std::uint64_t generation = *claimed;
    // From here the gate names the surface as well as the process. The claimed generation is also
    // the turn's revision: claim 12, and a stop or cancel reads 12 back from the stored context.
    delivery::DeliveryGate turn_gate = gate;
    turn_gate.surface_generation = generation;
    context.surface_revision = generation;
    context.gate = turn_gate;

    {
        nlohmann::json payload = generation_payload(generation);
        payload["mode"] = "voice";
        payload["sourceWindow"] = std::string(kFloaterWindow);
        payload["sourceActionId"] = id;
        payload["templateId"] = "text_assistant";
        payload["targetLanguage"] = nullptr;
        payload["resultRevision"] = false;
        emit(generation, ask_anything_event("voice-input-starting", std::move(payload)));
    }
    parts_.voice->show_floater_for_generation(generation);
    // Undoes a claimed turn before its voice session starts. The slot is emptied before it is
    // unlocked, so a waiting stop or cancel finds no context.
    auto abandon = [&] {
        slot.clear();
        slot.unlock();
        parts_.surface->hide_floater_for_generation(generation);
        release(turn_gate);
    };
    // The key may have been let go, or the process replaced, while the context was being captured.
    if (released() || !owns() || !gate_current(turn_gate)) {
        abandon();
        co_return;
    }
    if (!parts_.process->mark_voice_process_started(id, process_generation)) {
        abandon();
        co_return;
    }

    shortcut_flows::VoiceStartRequest request;
    request.surface_generation = generation;
    request.gate = turn_gate;
    request.action_id = id;
    request.source_window = std::string(kFloaterWindow);
    request.should_type = false;
    // The question ends at the shortcut's stop, never by itself: a session that ended by itself
    // would be delivered into the focused application as dictation.
    request.ends_by_itself = false;
    // The slot is still locked and empty during this wait; the context is stored once the session
    // is known to run.
    const shortcut_flows::VoiceStartResult started = co_await parts_.voice->start_voice_session(std::move(request));
    switch (started.kind) {
        case shortcut_flows::VoiceStartResult::Kind::Started: break;
        case shortcut_flows::VoiceStartResult::Kind::Cancelled:
            // No gate release here: a cancelled session gives its gate back itself.
            slot.clear();
            slot.unlock();
            flow_log(log::Level::info, "[SmartAssistant] Voice startup cancelled before activation completed");
            co_return;
        case shortcut_flows::VoiceStartResult::Kind::Failed:
            slot.clear();
            slot.unlock();
            // The slot is already free. The gate now either goes to the staged error surface or is
            // released.
            continue_with_retained_surface(generation, started.error, turn_gate);
            co_return;
    }
    // Logged before the store because the context is moved away there. Of the selection, just its
    // length is written.
    flow_log(log::Level::info,
             "[SmartAssistant] Question recording generation=" + std::to_string(generation) + " action_id=" + id +
                 " selected_chars=" + std::to_string(text_scalars(context.selected_text.value_or(""))) +
                 " source_app=" + (context.source_app ? source_app_identity(*context.source_app).value_or("-") : "-"));
    slot.store(std::move(context));
    slot.unlock();
    // Catches up with what changed while the session was starting. It must follow the unlock,
    // since cancel and stop lock the slot themselves and would wait for this coroutine. Lost
    // ownership is tested first, so such a turn is cancelled even if the key is also up.
    if (!owns() || !gate_current(turn_gate)) {
        co_await cancel_ask_anything_turn(generation, std::nullopt);
    } else if (released()) {
        // The key came up during startup, so what was recorded until now goes through the normal
        // stop.
        co_await stop_ask_anything_turn(generation);
    }
}

// ---- stop -------------------------------------------------------------------------------------

asio::awaitable<void> AskAnythingFlow::stop_ask_anything_turn(std::optional<std::uint64_t> expected_revision) {
    auto self = shared_from_this();
    FrozenTurnContext context;
    {
        auto locked = co_await parts_.slots->lock_frozen_turn_slot();
        if (!locked) co_return;
        auto& slot = *locked;
        // With an expected revision of 7 and a slot holding 8, the stop belongs to an older turn
        // and is ignored. Without an expected revision it applies to whichever turn is in the
        // slot.
        if (expected_revision && !slot.holds_revision(*expected_revision)) {
            flow_log(log::Level::info, "[SmartAssistant] Ignoring stale stop command");
            co_return;
        }
        const bool recording = co_await parts_.voice->voice_session_recording();
        // The session is already over, so there is nothing to transcribe. The leftover context is
        // taken out, its floater hidden and its gate released.
        if (!recording) {
            auto taken = slot.take();
            slot.unlock();
            if (taken) {
                if (taken->surface_revision) parts_.surface->hide_floater_for_generation(*taken->surface_revision);
                release(taken->gate);
            }
            co_return;
        }
        // A recording without a frozen context is not a question waiting for this stop, so it is
        // left running.
        if (!slot.slot()) {
            slot.unlock();
            flow_log(log::Level::debug, "[SmartAssistant] Ignoring duplicate stop without frozen turn context");
            co_return;
        }
        // Copied, not taken: a cancel that arrives while the session stops can still find the
        // context in the slot. Whether one did is checked again below.
        context = *slot.slot();
    }
    if (!context.surface_revision) {
        flow_log(log::Level::warn, "[SmartAssistant] Missing Voice surface revision for accepted turn");
        release(context.gate);
        co_return;
    }
    const std::uint64_t generation = *context.surface_revision;
    emit(generation, shortcut_flows::voice_input_processing_event(generation, std::string(kFloaterWindow)));
    emit(generation, ask_anything_event("ask-anything-started", generation_payload(generation)));

    shortcut_flows::VoiceStopResult stopped =
        co_await parts_.voice->stop_voice_session(generation, std::string(kFloaterWindow));
    switch (stopped.kind) {
        case shortcut_flows::VoiceStopResult::Kind::Cancelled:
            flow_log(log::Level::info, "[SmartAssistant] Voice stop completed after cancellation");
            co_return;
        case shortcut_flows::VoiceStopResult::Kind::Failed:
            continue_with_retained_surface(generation, stopped.error, context.gate);
            co_return;
        case shortcut_flows::VoiceStopResult::Kind::Stopped: break;
    }
    // The stopped session returns the gate to use from here on, in place of the one frozen in the
    // context.
    const delivery::DeliveryGate result_gate = stopped.gate;
    // A question recorded on surface 12 whose gate comes back with 13 no longer owns its floater,
    // so the transcript is dropped.
    if (result_gate.surface_generation != generation) {
        flow_log(log::Level::info, "[SmartAssistant] Discarding stopped turn with changed surface ownership");
        release(result_gate);
        co_return;
    }
    std::string transcript = utf8::trimmed(stopped.text);
    flow_log(log::Level::debug, "[SmartAssistant] Question transcript: " + transcript);
    // Silence or blanks alone never reach the model. The slot is emptied, and the invalid result
    // is shown if its surface can be staged.
    if (transcript.empty()) {
        {
            auto locked = co_await parts_.slots->lock_frozen_turn_slot();
            if (locked) (void)locked->take();
        }
        if (retain_terminal_surface(generation, result_gate, kInvalidSurfaceKind)) emit_invalid_result(generation);
        co_return;
    }
    {
        auto locked = co_await parts_.slots->lock_frozen_turn_slot();
        // The context is gone or belongs to another turn, so a cancel or a new start came in
        // between. The gate from the stop is still held here and has to go back.
        if (!locked || !locked->holds_revision(generation)) {
            if (locked) locked->unlock();
            release(result_gate);
            co_return;
        }
        (void)locked->take();
    }

    // The task is created first but waits for this signal until its session is stored; otherwise
    // it could look for a session that is not there yet. If the stop returns without sending, the
    // receiver gets an error and the task ends.
    auto [go, go_ahead] = async::make_oneshot<bool>();
    TurnAbort abort;
    parts_.spawn(
        run_ask_anything_turn(context, result_gate, std::move(transcript), std::move(go_ahead), generation, abort));
    if (parts_.slots->store_retained_terminal_session({result_gate, abort, generation, false})) {
        (void)std::move(go).send(true);
        co_return;
    }
    // Another turn is still answering: this one never starts, and its gate goes back.
    abort.abort();
    release(result_gate);
}

// ---- cancel -----------------------------------------------------------------------------------

asio::awaitable<void> AskAnythingFlow::cancel_ask_anything_turn(std::optional<std::uint64_t> expected_revision,
                                                                std::optional<delivery::DeliveryGate> gate) {
    auto self = shared_from_this();
    // An answering turn has left the slot and lives in the retained session, so that is looked at
    // first.
    RetainedTake took = parts_.slots->take_retained_terminal_session(expected_revision);
    switch (took.kind) {
        case RetainedTake::Kind::Committing:
            // The commit is past stopping: only the floater is hidden, and the gate is left alone.
            parts_.surface->hide_floater_for_generation(took.surface_generation);
            co_return;
        case RetainedTake::Kind::Taken:
            // Aborted before the gate is released, so the task sees the abort and shows nothing
            // more. Since the session has been taken, the task's own cleanup finds none and does
            // not release the gate twice.
            took.session->task.abort();
            release(took.session->gate);
            parts_.surface->hide_floater_for_generation(took.surface_generation);
            co_return;
        case RetainedTake::Kind::Nothing: break;
    }
    std::optional<FrozenTurnContext> context;
    {
        auto locked = co_await parts_.slots->lock_frozen_turn_slot();
        if (!locked) co_return;
        if (expected_revision && !locked->holds_revision(*expected_revision)) {
            flow_log(log::Level::info, "[SmartAssistant] Ignoring stale cancel command");
            co_return;
        }
        // Taking the context out means a stop that is still waiting for its transcript finds its
        // revision gone and drops the result.
        context = locked->take();
    }
    if (!context) {
        // No turn has stored anything yet: the cancel came while the start was still preparing.
        // Giving the gate back ends its voice process, and the start then gives way.
        if (gate) release(*gate);
        co_return;
    }
    if (!context->surface_revision) {
        release(context->gate);
        co_return;
    }
    const std::uint64_t revision = *context->surface_revision;
    const shortcut_flows::VoiceCancelResult cancelled =
        co_await parts_.voice->cancel_voice_session(revision, std::string(kFloaterWindow));
    // A cancelled session gives its gate back itself.
    if (!cancelled.cancelled) release(context->gate);
    // The floater is hidden whether or not the voice session was really cancelled.
    parts_.surface->hide_floater_for_generation(revision);
}

// ---- the turn task ----------------------------------------------------------------------------

asio::awaitable<void> AskAnythingFlow::run_ask_anything_turn(FrozenTurnContext context, delivery::DeliveryGate gate,
                                                             std::string transcript,
                                                             async::OneshotReceiver<bool> go_ahead,
                                                             std::uint64_t generation, TurnAbort abort) {
    auto self = shared_from_this();
    auto signal = co_await go_ahead.recv();
    // The arrival of the signal is what counts; an error means the stop went away without giving
    // the go-ahead.
    if (!signal || abort.aborted()) co_return;
    // From here the turn's retained session is cleared on every way out; its gate is released
    // unless a staged surface took it (a cancel that took the session released it already).
    bool gate_handed = false;
    // Declared after self and gate_handed, so it runs while both still exist, also when the frame
    // is destroyed during a suspension.
    ScopeExit finish([this, generation, &gate_handed] {
        auto left = parts_.slots->clear_retained_terminal_session(generation);
        if (left && !gate_handed) release(left->gate);
    });

    local_assistant::SmartAssistantTurnRequest request;
    request.source_window = generation;
    // The prompt and the selection are copied because the originals are moved into the commit
    // later.
    request.prompt = transcript;
    request.selected_text = context.selected_text;
    if (context.source_app) {
        request.app_context = local_assistant::smart_assistant_app_context_json(
            context.source_app->display_name, source_app_identity(*context.source_app));
    }
    // A cancel while the model answers stops the answer itself, so the assistant's session is
    // free for the next question at once, not when the model would have finished.
    const auto strand = asio::make_strand(co_await asio::this_coro::executor);
    auto answering = run_abortable_model_turn(strand, abort, parts_.run_turn(std::move(request)));
    // The model turn runs on the strand, while this coroutine resumes on its own executor
    // afterwards.
    auto answered = co_await asio::co_spawn(strand, std::move(answering), asio::use_awaitable);
    if (!answered) co_return;
    auto outcome = std::move(*answered);
    // An abort or a cancel can still slip in between the model's answer and this point, and then
    // nothing may be shown.
    if (abort.aborted() || !parts_.slots->is_retained_terminal_session_current(generation)) co_return;
    if (!outcome) {
        gate_handed = true;  // staged or released by the retain either way
        if (retain_terminal_surface(generation, gate, kErrorSurfaceKind))
            emit_failure(generation, outcome.error().message());
        co_return;
    }
    // Must succeed before the answer surface is staged. On failure gate_handed is still false, so
    // the cleanup releases whatever session is left.
    if (!parts_.slots->mark_terminal_session_retained(generation)) co_return;
    gate_handed = true;
    // The answer surface is staged before the commit, so the gate has a holder while the commit
    // runs. If staging fails, nothing is committed.
    if (!retain_terminal_surface(generation, gate, kAnswerSurfaceKind)) co_return;
    flow_log(log::Level::info, "[SmartAssistant] Committing turn generation=" + std::to_string(generation) +
                                   " turn_id=" + outcome->turn_id + " session_id=" + outcome->session_id +
                                   " answer_chars=" + std::to_string(text_scalars(outcome->answer)));
    // Transcript, context and outcome are given away here, so the log line above has to come
    // first.
    auto committing = parts_.commit(std::move(transcript), std::move(context), std::move(*outcome));
    auto committed = co_await std::move(committing);
    // The surface is already staged, so the error is shown on it without staging again, and only
    // while the session is still this turn's.
    if (!committed && parts_.slots->is_retained_terminal_session_current(generation))
        emit_failure(generation, committed.error().message());
}

}  // namespace orvane::ask_anything
