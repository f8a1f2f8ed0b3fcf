#include "voice_input/auto_complete.hpp"

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <limits>

#include <nlohmann/json.hpp>

#include "base/json/tree_text.hpp"
#include "delivery/helpers.hpp"
#include "shortcut/targets.hpp"
#include "base/logging.hpp"
#include "voice_input/completion.hpp"
#include "voice_input/final_text.hpp"

namespace orvane::voice_input {

namespace {

namespace qp = quor::pipeline;
constexpr std::string_view kAutoCompleteLog = "app_lib::voice_input::auto_complete";
constexpr std::string_view kPolishContextMissing = "Voice polish pipeline context is missing";

std::string auto_complete_detail(std::string_view key, const nlohmann::json& value) {
    return orvane::json::dump_tree(nlohmann::json{{key, value}});
}

asio::awaitable<void> run_endpoint_commit_wait(VoiceApp app, std::string session_id,
                                               std::shared_ptr<std::atomic<bool>> aborted,
                                               async::Receiver<Wake> woken) {
    (void)co_await woken.recv();
    if (aborted->load()) co_return;
    auto committed = co_await request_endpoint_commit(app, session_id);
    if (!committed) {
        ORVANE_LOG_WARN(kAutoCompleteLog, "[VoiceInput] Endpoint-triggered auto commit failed session={}: {}",
                        session_id, committed.error());
    }
}

// Gives back what a turn that lost its ownership held: its temporary Voice shortcuts, then its
// lease, without touching a newer turn's surface.
void give_back_by_hand(const VoiceApp& app, const delivery::DeliveryGate& gate) {
    if (gate.voice_process_generation) {
        app.shortcut_layer->release_temporary_voice_shortcuts_for_gate(*gate.voice_process_generation);
    }
    (void)app.delivery->release_active_target_lease(gate.lease_revision);
}

// The end of the turn as the page client that started it hears it: "voice.done", the "voice_done"
// mark with the text's length, then "completed".
VoiceDoneCallback turn_done(const VoiceApp& app, const AutoCompletedSession& session, std::uint64_t generation,
                            const std::optional<std::string>& client_id) {
    return voice_flow_done_event(voice_core_done_reporting(app.events, app.latency, app.clock), generation, client_id,
                                 session.source_window, session.final_text, session.session_id);
}

// The turn's result announced without a delivery, as not committed.
void announce_undelivered(const VoiceApp& app, const AutoCompletedSession& session, std::uint64_t generation,
                          const std::optional<std::string>& client_id) {
    (void)app.delivery->release_delivery_gate(session.gate);
    turn_done(app, session, generation, client_id)(false);
}

// The turn as its finish announces it.
delivery::VoiceTurnContext endpoint_turn_context(const AutoCompletedSession& session, std::uint64_t generation,
                                                 const std::optional<std::string>& client_id) {
    delivery::VoiceTurnContext turn;
    turn.surface_generation = generation;
    turn.client_id = client_id;
    turn.source_window = session.source_window;
    turn.final_text = session.final_text;
    turn.session_id = session.session_id;
    turn.gate = session.gate;
    return turn;
}

// Confirmation and delivery into the locked target; a text that does not land follows the
// delivery's keep-for-copy rule there and comes back staged, never as delivered. `announce`, when
// given, announces the delivered or missed turn in place of the turn end's own events.
asio::awaitable<void> deliver_and_finish_endpoint_turn(const VoiceApp& app, EndpointTurnDelivery& turns,
                                                       AutoCompletedSession& session, std::uint64_t generation,
                                                       const std::optional<std::string>& client_id,
                                                       const delivery::TurnAnnouncement& announce) {
    // The recording's Enter and Escape go first, or they would take the delivery's own Enter; a
    // result left waiting registers its own keys.
    app.shortcut_layer->drop_recording_keys();
    // A shortcut still held keeps the keyboard to itself on X11; the text would not reach the
    // window. (The characters typed or the paste keys do not combine with the held modifiers:
    // the input synthesis lets go of them first.)
    app.shortcut_layer->let_go_of_held_shortcut();
    auto delivered = co_await turns.deliver_endpoint_turn(session.gate, session.final_text, session.source_window,
                                                          std::move(session.lease));
    if (!delivered) {
        ORVANE_LOG_WARN(kAutoCompleteLog, "[VoiceInput] Auto-completed voice delivery failed session_id={}: {}",
                        session.session_id, delivered.error());
        app.events->error(generation, client_id, session.source_window, delivered.error());
        app.events->turn_state_changed(client_id, session.source_window, "completed", 0);
        co_return;
    }
    const delivery::VoiceTurnContext turn = endpoint_turn_context(session, generation, client_id);
    const auto finished = turns.finish(*delivered, turn, announce);
    ORVANE_LOG_INFO(kAutoCompleteLog, "[VoiceInput] Auto-completed voice turn finished session_id={} outcome={}",
                    session.session_id, static_cast<int>(finished));
}

}  // namespace

std::chrono::milliseconds endpoint_commit_delay(std::uint64_t grace_ms) {
    using Rep = std::chrono::milliseconds::rep;
    constexpr auto kLargest = static_cast<std::uint64_t>(std::numeric_limits<Rep>::max());
    const auto margin = static_cast<std::uint64_t>(kEndpointCommitMargin.count());
    const std::uint64_t total = grace_ms > kLargest - margin ? kLargest : grace_ms + margin;
    return std::chrono::milliseconds(static_cast<Rep>(total));
}

std::function<void()> spawn_endpoint_commit_task(const VoiceApp& app, std::string session_id,
                                                 std::chrono::milliseconds delay) {
    auto aborted = std::make_shared<std::atomic<bool>>(false);
    auto [wake_tx, wake_rx] = async::make_channel<Wake>(2);
    app.clock->wake_at(app.clock->now() + delay, wake_tx);
    asio::co_spawn(app.executor, run_endpoint_commit_wait(app, std::move(session_id), aborted, std::move(wake_rx)),
                   asio::detached);
    // Aborting wakes the wait at once, so an aborted task ends without waiting out its delay.
    return [aborted, wake = std::move(wake_tx)]() mutable {
        aborted->store(true);
        (void)wake.try_send(Wake{});
    };
}

asio::awaitable<std::expected<void, std::string>> request_endpoint_commit(const VoiceApp& app, std::string session_id) {
    std::optional<HostCommandSender> sender;
    {
        auto manager = co_await lock_manager(app);
        if (!*manager || !(*manager)->active) co_return std::expected<void, std::string>{};
        ActiveVoiceSession& session = *(*manager)->active;
        if (session.session_id != session_id || !session.endpoint_managed || session.completion_claimed) {
            co_return std::expected<void, std::string>{};
        }
        session.completion_claimed = true;
        sender = session.host_commands;
    }
    if (!sender) co_return std::expected<void, std::string>{};
    // Marked before the commit is queued: the pipeline may answer with its final (and mark it)
    // before this coroutine runs again.
    if (!sender->is_closed()) {
        app.mark(session_id, "commit_requested", auto_complete_detail("reason", "provider_segment_final"), true, false);
    }
    // Offered, not waited for: this runs inside the loop that drains the channel.
    auto sent = sender->try_send(qp::command::Commit{});
    if (!sent) {
        const bool closed = sent.error().error.code == async::AsyncErrc::closed;
        co_return std::unexpected(std::string("Failed to commit endpoint-managed voice turn: ") +
                                  (closed ? "channel closed" : "no available capacity"));
    }
    co_return std::expected<void, std::string>{};
}

asio::awaitable<AutoCompleteTake> take_auto_completed_session(const VoiceApp& app, std::string session_id) {
    std::optional<ActiveVoiceSession> taken;
    {
        auto manager = co_await lock_manager(app);
        if (!*manager || !(*manager)->active) co_return std::monostate{};
        const ActiveVoiceSession& session = *(*manager)->active;
        if (session.session_id != session_id || !session.endpoint_managed) co_return std::monostate{};
        // A stop that claimed the session waits for this very turn and delivers it itself; taking
        // it here too would end the turn twice.
        if (session.cancel_flag->load()) co_return std::monostate{};
        taken = std::exchange((*manager)->active, std::nullopt);
    }
    ActiveVoiceSession& session = *taken;
    if (auto abort = std::exchange(session.completion_task, nullptr)) abort();

    const bool polishing = session.prepared_polish.has_value() || session.endpoint_text.has_value();
    // A turn's final is the service's last word: a hypothesis it took back is never typed.
    const bool turn_final_came =
        session.asr_final_text && !split_asr_diagnostic_suffix(*session.asr_final_text).diagnostic;
    auto resolved = resolve_final_text(session.polished_text.value_or(std::string()), session.segment_final_text,
                                       polishing || turn_final_came ? std::nullopt : session.partial_text);
    if (resolved.used_provider_segment_final) {
        ORVANE_LOG_WARN(kAutoCompleteLog,
                        "[VoiceInput] Using provider segment final fallback for auto-complete session={}", session_id);
    }
    if (resolved.used_latest_partial) {
        ORVANE_LOG_WARN(kAutoCompleteLog, "[VoiceInput] Using latest partial fallback for auto-complete session={}",
                        session_id);
    }
    auto final_split = split_asr_diagnostic_suffix(std::move(resolved.text));
    std::string recognized = session.asr_final_text       ? *session.asr_final_text
                             : session.segment_final_text ? *session.segment_final_text
                                                          : session.partial_text.value_or(std::string());
    recognized = split_asr_diagnostic_suffix(std::move(recognized)).text;
    if (!session.prepared_polish && is_blank(recognized)) recognized = final_split.text;
    if (final_split.diagnostic) {
        ORVANE_LOG_WARN(kAutoCompleteLog,
                        "[VoiceInput] ASR diagnostic removed from auto-complete final text session={} diagnostic={}",
                        session_id, *final_split.diagnostic);
    }
    auto lease = app.delivery->take_active_target_lease(session.delivery_gate());

    if (is_blank(final_split.text) && final_split.diagnostic) {
        lease.lease.reset();
        (void)app.delivery->release_delivery_gate(lease.gate);
        app.mark(session_id, "voice_error", auto_complete_detail("message", *final_split.diagnostic), false, true);
        co_return std::move(*final_split.diagnostic);
    }
    AutoCompletedSession out;
    out.gate = lease.gate;
    out.session_id = session_id;
    out.final_text = std::move(final_split.text);
    out.recognized_text = std::move(recognized);
    out.source_window = session.source_window;
    out.endpoint_text = std::move(session.endpoint_text);
    out.prepared_polish = std::move(session.prepared_polish);
    out.lease = std::move(lease.lease);
    out.deliver_on_auto_complete = session.deliver_on_auto_complete;
    out.polish_committed_by_stop = session.polish_committed_by_stop;
    out.host_commands = std::move(session.host_commands);
    ORVANE_LOG_INFO(kAutoCompleteLog, "[VoiceInput] Auto-completed endpoint-managed session id={} text_len={}",
                    session_id, char_count(out.final_text));
    ORVANE_LOG_DEBUG(kAutoCompleteLog, "[VoiceInput] Auto-completed endpoint-managed session id={} text: {}",
                     session_id, out.final_text);
    co_return out;
}

asio::awaitable<void> deliver_auto_completed_session(const VoiceApp& app, AutoCompletedSession session,
                                                     std::optional<std::string> client_id) {
    const delivery::DeliveryGate gate = session.gate;
    if (!gate.surface_generation) {
        ORVANE_LOG_ERROR(kAutoCompleteLog,
                         "[VoiceInput] Auto-completed session is missing Voice surface ownership session_id={}",
                         session.session_id);
        session.lease.reset();
        give_back_by_hand(app, gate);
        co_return;
    }
    const std::uint64_t generation = *gate.surface_generation;
    const auto active_process = app.voice_process->active_voice_process_generation();
    const bool owns_operation = active_process
                                    ? gate.voice_process_generation && *gate.voice_process_generation == *active_process
                                    : !gate.voice_process_generation;
    if (!owns_operation || !app.surface().is_current_generation(generation)) {
        ORVANE_LOG_INFO(kAutoCompleteLog,
                        "[VoiceInput] Discarding auto-completed session after operation cancellation "
                        "session_id={} surface_generation={}",
                        session.session_id, generation);
        session.lease.reset();
        give_back_by_hand(app, gate);
        co_return;
    }
    const auto turns = app.endpoint_turns;
    // A polish shortcut's turn hands its result on as the shortcut's release does, whether the
    // release committed it or the provider closed the utterance first: a tapped polish action ends
    // by itself, and its polished text still waits on the floater unless an agent conversation
    // takes it.
    const bool shortcut_polish =
        session.polish_committed_by_stop || (session.prepared_polish.has_value() && !session.endpoint_text);
    if (!session.endpoint_text && !shortcut_polish) {
        if (session.deliver_on_auto_complete && !is_blank(session.final_text) && turns) {
            ORVANE_LOG_INFO(kAutoCompleteLog,
                            "[VoiceInput] Auto-completed voice delivering directly session_id={} text_len={}",
                            session.session_id, char_count(session.final_text));
            // The turn ends as the client's, delivered or not: "voice.done", the "voice_done" mark
            // with the text's length, then "completed".
            co_await deliver_and_finish_endpoint_turn(app, *turns, session, generation, client_id,
                                                      turn_done(app, session, generation, client_id));
        } else {
            session.lease.reset();
            announce_undelivered(app, session, generation, client_id);
        }
        co_return;
    }
    // The polish path: the polished text, delivered with the recognized text it came from.
    const auto texts = delivery::polish_pipeline_context_texts(
        session.final_text, session.recognized_text,
        session.prepared_polish ? std::string_view(session.prepared_polish->template_id) : std::string_view(),
        session.prepared_polish.has_value());
    if (!texts) {
        app.events->error(generation, client_id, session.source_window, std::string(kPolishContextMissing));
        app.events->turn_state_changed(client_id, session.source_window, "completed", 0);
        session.lease.reset();
        (void)app.delivery->release_delivery_gate(gate);
        co_return;
    }
    if (!turns) {
        session.lease.reset();
        announce_undelivered(app, session, generation, client_id);
        co_return;
    }
    if (shortcut_polish && is_blank(session.final_text)) {
        // Words were heard and the polish made nothing of them: nothing is kept or delivered, and
        // the floater says so and goes (once the turn's shortcuts are given back with its gate).
        ORVANE_LOG_INFO(kAutoCompleteLog, "[Polish] Polish produced no result for recognized speech asr_chars={}",
                        char_count(session.recognized_text));
        (void)app.surface().emit_voice_surface_event_if_current(generation,
                                                                shortcut::AppEvent{"voice-input-no-result", "null"});
        session.lease.reset();
        (void)app.delivery->release_delivery_gate(gate);
        app.surface().hide_floater_for_generation(generation);
        co_return;
    }
    // Only a result bound for an agent conversation is sent at once; any other polished result
    // waits for the user's confirmation, as the polish shortcut's does.
    const bool agent_conversation = session.lease && session.lease->agent_conversation_target;
    if (agent_conversation) {
        ORVANE_LOG_INFO(kAutoCompleteLog,
                        "[VoiceInput] Auto-completed polished voice delivering session_id={} original_chars={} "
                        "text_len={} template_id={}",
                        session.session_id, char_count(session.recognized_text), char_count(session.final_text),
                        session.prepared_polish->template_id);
        // A polished text sent into an agent conversation ends as the client's turn, with the
        // length of what was sent.
        co_await deliver_and_finish_endpoint_turn(app, *turns, session, generation, client_id,
                                                  turn_done(app, session, generation, client_id));
        co_return;
    }
    // A recording that ended by itself had no stop to tell the pages it is over: they hear it
    // here, before the result is left waiting (a release that committed the turn told them).
    if (!session.polish_committed_by_stop) app.events->processing(generation, std::nullopt, session.source_window);
    // The recording's Enter and Escape go first: the pending result takes them for its choices.
    if (shortcut_polish) app.shortcut_layer->drop_recording_keys();
    const auto staged = turns->stage_endpoint_turn(session.gate, texts->original_text, texts->text, texts->template_id,
                                                   session.source_window, std::move(session.lease), true);
    if (shortcut_polish) {
        ORVANE_LOG_INFO(kAutoCompleteLog,
                        "[Dorvik] Shortcut polish result awaiting confirmation template_id={} asr_chars={} "
                        "text_chars={} staged={}",
                        session.prepared_polish->template_id, char_count(session.recognized_text),
                        char_count(session.final_text), staged == delivery::StagingOutcome::NotStaged ? "no" : "yes");
    } else {
        ORVANE_LOG_INFO(kAutoCompleteLog,
                        "[VoiceInput] Auto-completed polished voice staged session_id={} original_chars={} "
                        "text_len={} template_id={} outcome={}",
                        session.session_id, char_count(session.recognized_text), char_count(session.final_text),
                        session.prepared_polish->template_id, static_cast<int>(staged));
    }
    const delivery::VoiceTurnContext turn = endpoint_turn_context(session, generation, client_id);
    (void)turns->finish(delivery::DeliveryOperationOutcome::from_staging(staged), turn, {});
}

asio::awaitable<bool> finish_empty_endpoint_turn(const VoiceApp& app, std::string session_id) {
    std::optional<HostCommandSender> sender;
    delivery::DeliveryGate gate;
    bool committed_by_stop = false;
    std::string source_window;
    {
        auto manager = co_await lock_manager(app);
        if (!*manager || !(*manager)->active) co_return false;
        ActiveVoiceSession& session = *(*manager)->active;
        if (session.session_id != session_id || !session.endpoint_managed || !session.prepared_polish) co_return false;
        gate = session.delivery_gate();
        committed_by_stop = session.polish_committed_by_stop;
        source_window = session.source_window;
        sender = std::move(session.host_commands);
        if (auto abort = std::exchange(session.completion_task, nullptr)) abort();
        (*manager)->active.reset();
    }
    auto lease = app.delivery->take_active_target_lease(gate);
    lease.lease.reset();
    (void)app.delivery->release_delivery_gate(lease.gate);
    // A released polish shortcut that recorded nothing leaves nothing to keep: the floater says
    // so for its few seconds and goes, as the stop's own ending of such a turn has it.
    if (committed_by_stop && gate.surface_generation) {
        const std::uint64_t generation = *gate.surface_generation;
        (void)app.surface().emit_voice_surface_event_if_current(
            generation, shortcut::voice_input_done_event(generation, "", source_window, false));
        app.surface().hide_floater_for_generation(*gate.surface_generation);
    }
    app.mark(session_id, "polish_empty_input", auto_complete_detail("reason", "empty_asr_turn_final"), false, true);
    if (sender) {
        // Offered, not waited for: this runs inside the loop that drains the channel; a closed
        // channel is already shutting down.
        (void)sender->try_send(qp::command::Shutdown{});
        sender.reset();
    }
    co_return true;
}

}  // namespace orvane::voice_input
