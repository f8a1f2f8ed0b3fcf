#include "voice_input/pipeline_events.hpp"

#include <nlohmann/json.hpp>

#include "base/json/tree_text.hpp"
#include "base/logging.hpp"
#include "voice_input/auto_complete.hpp"
#include "voice_input/final_text.hpp"

namespace orvane::voice_input {

namespace {

namespace ev = quor::pipeline::event;
constexpr std::string_view kPipelineEventsLog = "app_lib::voice_input::pipeline_events";

std::string detail(std::string_view key, std::uint64_t value) {
    return orvane::json::dump_tree(nlohmann::json{{key, value}});
}
std::string detail(std::string_view key, const std::string& value) {
    return orvane::json::dump_tree(nlohmann::json{{key, value}});
}

// Runs `fn` on the session with this id under the manager lock; false when it is not there.
template <class Fn>
asio::awaitable<bool> with_session(const VoiceApp& app, const std::string& session_id, Fn fn) {
    auto manager = co_await lock_manager(app);
    if (!*manager || !(*manager)->active || (*manager)->active->session_id != session_id) co_return false;
    fn(*(*manager)->active);
    co_return true;
}

void abort_completion_task(ActiveVoiceSession& session) {
    if (auto abort = std::exchange(session.completion_task, nullptr)) abort();
}

// A finished turn offered to endpoint auto-complete: not taken (the session is not endpoint-managed,
// or a stop owns it), failed with a message, or taken and delivered or announced.
struct AutoCompleteHandOff {
    bool taken = false;
    std::optional<std::string> failure;
};
asio::awaitable<AutoCompleteHandOff> auto_commit_endpoint_session(const VoiceApp& app,
                                                                  const PipelineEventContext& context) {
    auto taken = co_await take_auto_completed_session(app, context.session_id);
    if (auto* failure = std::get_if<std::string>(&taken)) co_return AutoCompleteHandOff{false, std::move(*failure)};
    if (std::holds_alternative<std::monostate>(taken)) co_return AutoCompleteHandOff{};
    co_await deliver_auto_completed_session(app, std::move(std::get<AutoCompletedSession>(taken)), context.client_id);
    co_return AutoCompleteHandOff{true, std::nullopt};
}

void polish_surface_event(const VoiceApp& app, std::uint64_t generation, std::string name, nlohmann::json payload) {
    payload["surfaceGeneration"] = std::to_string(generation);
    (void)app.surface().emit_voice_surface_event_if_current(
        generation, shortcut::AppEvent{std::move(name), orvane::json::dump_tree(payload)});
}

void write_polish_record(const VoiceApp& app, const std::string& session_id, const PipelinePolishTracker& tracker,
                         std::string_view status, std::size_t result_chars, std::optional<std::string> error = {}) {
    PolishRecord record{session_id, std::string(status), char_count(tracker.asr_text), result_chars};
    record.template_id = tracker.prepared_polish.template_id;
    record.template_name = tracker.prepared_polish.template_name;
    record.llm_provider = tracker.prepared_polish.llm_provider;
    record.llm_model = tracker.prepared_polish.llm_model;
    record.original_text = tracker.asr_text;
    if (status == "done") record.result_text = tracker.polish_text;
    record.error = std::move(error);
    record.started_at = tracker.started_at;
    record.duration_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - tracker.started)
            .count();
    app.polish_records->record_polish_activity(record);
}

// A stop always sends its own commit. When the turn had already committed itself (the provider
// closed the utterance) and the pipeline had ended it before that commit came, the pipeline
// answers it with a failure outside any turn: there was no turn left to commit. The turn the stop
// waits for is whole, so that answer is the end of the turn, not a failure of the session.
bool is_no_open_turn_answer(const ev::Error& error) {
    if (error.turn_id) return false;
    namespace qp = quor::pipeline;
    static const std::string kDictation =
        qp::PipelineError::invalid_state("no active dictation pipeline turn").display();
    static const std::string kPolish = qp::PipelineError::invalid_state("no active polish pipeline turn").display();
    return error.message == kDictation || error.message == kPolish;
}
asio::awaitable<bool> stop_waits_for_finished_turn(const VoiceApp& app, const std::string& session_id, bool polishing) {
    bool finished = false;
    (void)co_await with_session(app, session_id, [&](ActiveVoiceSession& session) {
        const bool claimed_by_stop = session.endpoint_managed && session.completion_claimed && session.cancel_flag &&
                                     session.cancel_flag->load();
        finished =
            claimed_by_stop && (polishing ? session.polished_text.has_value() : session.asr_final_text.has_value());
    });
    co_return finished;
}

}  // namespace

asio::awaitable<bool> is_active_voice_operation(const VoiceApp& app, const std::string& session_id,
                                                std::uint64_t surface_generation) {
    auto manager = co_await lock_manager(app);
    co_return *manager && (*manager)->active && (*manager)->active->session_id == session_id &&
        (*manager)->active->surface_generation == surface_generation;
}

namespace {

// What the floater says of a failed turn whose words are kept, the failure itself after it: a
// polish that failed keeps the plain transcript; a recognition that ended early keeps the words
// heard until then, told by how it ended.
std::string kept_words_message(bool polish_failed, const std::string& failure) {
    static constexpr std::string_view kChoices = " for you to deliver, copy or dismiss. ";
    std::string_view reason;
    if (polish_failed) {
        reason = "Polishing failed; the plain text is kept";
    } else if (failure.find("no final result") != std::string::npos ||
               failure.find("did not finish within") != std::string::npos) {
        reason = "No final text came in time; the words heard so far are kept";
    } else if (failure.find("connection error") != std::string::npos) {
        reason = "The connection to the speech service was lost; the words heard so far are kept";
    } else {
        reason = "Recognition ended early; the words heard so far are kept";
    }
    return std::string(reason).append(kChoices).append(failure);
}

// What the floater says of a turn the user cancelled after words were heard.
std::string cancelled_words_message() {
    return "Cancelled; the words heard so far are kept for you to deliver, copy or dismiss.";
}

// The words a failed session has to keep: the recognised transcript of a polish that failed, or
// else what the speech service recognised so far (its final, its closed segment, its last
// partial). Empty when nothing was recognised, or when the failure is not the turn's own (its
// polish had finished).
struct WordsToKeep {
    std::string text;
    bool polish_failed = false;
};
WordsToKeep words_to_keep(const ActiveVoiceSession& session, const PipelinePolishTracker* tracker) {
    if (tracker && tracker->empty_asr) return {};
    if (session.polished_text) return {};
    if (tracker && !is_blank(tracker->asr_text)) return {tracker->asr_text, true};
    // A failed recognition keeps all the turn showed: its closed sentences and the words pending
    // after them, not the closed sentences alone.
    auto heard =
        resolve_final_text(session.asr_final_text.value_or(std::string()),
                           session.shown_text ? session.shown_text : session.segment_final_text, session.partial_text);
    auto spoken = split_asr_diagnostic_suffix(std::move(heard.text));
    if (is_blank(spoken.text)) return {};
    return {std::move(spoken.text), false};
}

// The polish bookkeeping a session's own record gives: its template and its committed transcript.
PipelinePolishTracker polish_of_session(const ActiveVoiceSession& session) {
    PipelinePolishTracker polish;
    polish.prepared_polish = *session.prepared_polish;
    if (session.asr_final_text) {
        polish.asr_text = *session.asr_final_text;
        polish.empty_asr = is_blank(polish.asr_text);
    }
    return polish;
}

}  // namespace

// The session is taken out of the manager before any stop can see the failure (a waiting stop then
// finds its turn gone and ends quietly), and the words wait as a failed delivery's text does.
asio::awaitable<bool> keep_words_of_failed_turn(const VoiceApp& app, const FailedVoiceTurn& turn,
                                                const PipelinePolishTracker* tracker, const std::string& message,
                                                bool cancelled) {
    const auto turns = app.endpoint_turns;
    if (!turns) co_return false;
    std::optional<ActiveVoiceSession> taken;
    std::optional<PipelinePolishTracker> session_polish;
    const PipelinePolishTracker* polish = tracker;
    WordsToKeep words;
    {
        auto manager = co_await lock_manager(app);
        if (!*manager || !(*manager)->active || (*manager)->active->session_id != turn.session_id) co_return false;
        ActiveVoiceSession& session = *(*manager)->active;
        if (!polish && session.prepared_polish) polish = &session_polish.emplace(polish_of_session(session));
        words = words_to_keep(session, polish);
        if (words.text.empty()) co_return false;
        abort_completion_task(session);
        taken = std::exchange((*manager)->active, std::nullopt);
    }
    taken->error_text = message;
    taken->turn_notifier->notify();
    // Only the loop knows when the polish began; it records the failed run, with the words it
    // keeps as its original text when the recognition itself failed.
    if (tracker) {
        PipelinePolishTracker failed = *tracker;
        if (is_blank(failed.asr_text)) failed.asr_text = words.text;
        write_polish_record(app, turn.session_id, failed, "error", 0, message);
    }
    auto lease = app.delivery->take_active_target_lease(taken->delivery_gate());
    if (auto commands = std::move(taken->host_commands)) (void)commands->try_send(quor::pipeline::command::Shutdown{});
    taken.reset();

    std::optional<std::string> template_id;
    if (polish) template_id = polish->prepared_polish.template_id;
    // The kept words wait for a choice only: a hold of the shortcut over them is a new dictation
    // the waiting words refuse, never an instruction to rewrite them.
    const auto staged = turns->stage_endpoint_turn(lease.gate, words.text, words.text, std::move(template_id),
                                                   turn.source_window, std::move(lease.lease), false);
    if (cancelled) {
        ORVANE_LOG_INFO(kPipelineEventsLog,
                        "[VoiceInput] Recording cancelled; words heard so far staged as the pending result "
                        "session_id={} source_window={} text_chars={} outcome={}",
                        turn.session_id, turn.source_window, char_count(words.text), static_cast<int>(staged));
    } else if (words.polish_failed) {
        ORVANE_LOG_WARN(kPipelineEventsLog,
                        "[VoiceInput] Polish failed; recognised text staged as the pending result session_id={} "
                        "source_window={} original_chars={} outcome={}",
                        turn.session_id, turn.source_window, char_count(words.text), static_cast<int>(staged));
    } else {
        ORVANE_LOG_WARN(kPipelineEventsLog,
                        "[VoiceInput] Recognition failed; words heard so far staged as the pending result "
                        "session_id={} source_window={} text_chars={} outcome={}",
                        turn.session_id, turn.source_window, char_count(words.text), static_cast<int>(staged));
    }
    if (cancelled) {
        app.mark(turn.session_id, "voice_cancelled", detail("message", message), false, true);
    } else {
        app.mark(turn.session_id, polish ? "polish_error" : "voice_error", detail("message", message), false, true);
        if (polish) polish_surface_event(app, turn.surface_generation, "polish-error", {{"message", message}});
    }
    const delivery::VoiceTurnContext finished{turn.surface_generation, turn.client_id, turn.source_window, words.text,
                                              turn.session_id,         lease.gate};
    (void)turns->finish(delivery::DeliveryOperationOutcome::from_staging(staged), finished, {});
    app.events->error(turn.surface_generation, turn.client_id, turn.source_window,
                      cancelled ? cancelled_words_message() : kept_words_message(words.polish_failed, message));
    co_return true;
}

asio::awaitable<void> clear_failed_voice_session(const VoiceApp& app, const PipelineEventContext& context,
                                                 std::optional<PipelinePolishTracker>& tracker, std::string message,
                                                 std::string_view reason) {
    const FailedVoiceTurn turn{context.session_id, context.source_window, context.surface_generation,
                               context.client_id};
    // A turn that records the spoken instruction for the result waiting on its surface keeps none
    // of its words: they are no result of their own, and staging them would take the place of the
    // text the user is editing. That text waits again, the failure told above it; the voice process
    // and its keys stay with it, as after any failed revision.
    const bool instruction = app.delivery && app.delivery->result_waits_under(context.surface_generation);
    if (instruction) {
        std::optional<ActiveVoiceSession> taken;
        {
            auto manager = co_await lock_manager(app);
            if (!*manager || !(*manager)->active || (*manager)->active->session_id != context.session_id) co_return;
            (*manager)->active->error_text = message;
            abort_completion_task(*(*manager)->active);
            taken = std::exchange((*manager)->active, std::nullopt);
        }
        taken->turn_notifier->notify();
        if (auto commands = std::move(taken->host_commands))
            (void)commands->try_send(quor::pipeline::command::Shutdown{});
        taken.reset();
        ORVANE_LOG_WARN(kPipelineEventsLog,
                        "[Shortcut] Voice editing instruction not recorded; the earlier text waits again session_id={} "
                        "reason={}",
                        context.session_id, message);
        if (app.delivery->give_back_after_failed_revision(context.surface_generation, message)) co_return;
        app.events->error(context.surface_generation, context.client_id, context.source_window, message);
        co_return;
    }
    if (co_await keep_words_of_failed_turn(app, turn, tracker ? &*tracker : nullptr, message)) co_return;
    // The session is marked failed and taken out under one hold of the manager. Marked, then taken
    // under a second hold, a stop woken by the mark could take the session first: it then ended
    // with the failure as its own, which nothing tells the user, and the failure below was never
    // sent. Taken at once, a waiting stop finds its turn gone and ends quietly, and the failure is
    // told here.
    bool endpoint_managed = false;
    std::optional<ActiveVoiceSession> taken;
    {
        auto manager = co_await lock_manager(app);
        if (!*manager || !(*manager)->active || (*manager)->active->session_id != context.session_id) co_return;
        ActiveVoiceSession& session = *(*manager)->active;
        session.error_text = message;
        endpoint_managed = session.endpoint_managed;
        taken = std::exchange((*manager)->active, std::nullopt);
    }
    taken->turn_notifier->notify();
    if (tracker) write_polish_record(app, context.session_id, *tracker, "error", 0, message);
    auto lease = app.delivery->take_active_target_lease(taken->delivery_gate());
    lease.lease.reset();
    if (taken->voice_process_generation) {
        app.shortcut_layer->release_temporary_voice_shortcuts_for_gate(*taken->voice_process_generation);
    }
    (void)app.delivery->release_active_target_lease(lease.gate.lease_revision);
    if (auto commands = std::move(taken->host_commands)) {
        // This runs inside the loop that drains the channel, so it must not wait for room: when
        // the channel is full, dropping the sender closes it and the loop shuts the pipeline down.
        (void)commands->try_send(quor::pipeline::command::Shutdown{});
    }
    taken.reset();
    ORVANE_LOG_INFO(kPipelineEventsLog,
                    "[VoiceInput] Cleared failed voice session session_id={} source_window={} mode={} "
                    "auto_complete={} reason={}",
                    context.session_id, context.source_window, context.mode, endpoint_managed, reason);
    if (tracker) {
        app.mark(context.session_id, "polish_error", detail("message", message), false, true);
        polish_surface_event(app, context.surface_generation, "polish-error", {{"message", message}});
    }
    app.events->error(context.surface_generation, context.client_id, context.source_window, message);
}

asio::awaitable<void> handle_pipeline_events(const VoiceApp& app, PipelineEvent event,
                                             const PipelineEventContext& context,
                                             std::optional<PipelinePolishTracker>& tracker) {
    const bool owned = co_await is_active_voice_operation(app, context.session_id, context.surface_generation);
    if (!owned) {
        ORVANE_LOG_DEBUG(kPipelineEventsLog,
                         "[VoiceInput] Discarding pipeline event without active operation "
                         "ownership session_id={} "
                         "surface_generation={}",
                         context.session_id, context.surface_generation);
        co_return;
    }
    const auto& client = context.client_id;
    const auto generation = context.surface_generation;
    const auto& window = context.source_window;
    const std::string& id = context.session_id;

    if (auto* state = std::get_if<ev::TurnStateChanged>(&event)) {
        if (state->state != quor::pipeline::turn_state::kListening) co_return;
        app.events->turn_state_changed(client, window, "listening", 0);
        app.events->started(generation, client, window, context.mode, context.wake_word ? "kws" : "ptt",
                            context.remote_audio);
    } else if (auto* grace = std::get_if<ev::EndpointGraceStarted>(&event)) {
        app.mark(id, "endpoint_grace_started", detail("graceMs", grace->grace_ms), false, false);
        app.events->turn_state_changed(client, window, "endpoint_grace", grace->grace_ms);
        // Each grace replaces the pending commit: only the last grace of a turn can commit it.
        (void)co_await with_session(app, id, [&](ActiveVoiceSession& session) {
            if (!session.endpoint_managed || session.completion_claimed) return;
            abort_completion_task(session);
            session.completion_task = spawn_endpoint_commit_task(app, id, endpoint_commit_delay(grace->grace_ms));
        });
    } else if (auto* partial = std::get_if<ev::AsrPartial>(&event)) {
        // A blank partial is a guess the service took back with nothing else heard: no new speech
        // (a pending end of the turn stands), and no words left to keep from it.
        const bool blank = is_blank(partial->text);
        if (!blank) {
            (void)co_await with_session(app, id, abort_completion_task);
            app.mark(id, "first_asr_partial", detail("textChars", char_count(partial->text)), true, false);
        }
        const bool found = co_await with_session(app, id, [&](ActiveVoiceSession& session) {
            if (blank) {
                session.partial_text.reset();
                session.shown_text.reset();
            } else {
                session.partial_text = partial->text;
                session.shown_text = partial->text;
            }
        });
        if (!found) co_return;
        app.events->partial(generation, client, window, partial->text, "asr");
    } else if (auto* segment = std::get_if<ev::AsrSegmentFinal>(&event)) {
        app.mark(id, "provider_segment_final", detail("textChars", char_count(segment->text)), false, false);
        const bool found = co_await with_session(app, id, [&](ActiveVoiceSession& session) {
            session.segment_final_text = segment->text;
            session.shown_text = segment->text;
        });
        if (!found) co_return;
        app.events->asr_final(generation, client, window, segment->text);
        auto committed = co_await request_endpoint_commit(app, id);
        if (!committed) app.events->error(generation, client, window, committed.error());
    } else if (auto* final_text = std::get_if<ev::AsrTurnFinal>(&event)) {
        app.mark(id, "asr_turn_final", detail("textChars", char_count(final_text->text)), false, false);
        auto separated = separate_turn_final_text(final_text->text);
        if (separated.diagnostic) {
            // A final that tells of a failure ends a failed turn, whatever words come before the
            // diagnostic: they wait with what the turn showed, never typed as its result, and the
            // diagnostic reaches no text.
            ORVANE_LOG_WARN(kPipelineEventsLog,
                            "[VoiceInput] ASR turn final carried a diagnostic session_id={} source_window={} mode={} "
                            "message={}",
                            id, window, context.mode, *separated.diagnostic);
            co_await clear_failed_voice_session(app, context, tracker, *separated.diagnostic, "asr_diagnostic");
            co_return;
        }
        const std::string heard = std::move(*separated.text);
        if (tracker) tracker->asr_text = heard;
        const bool found = co_await with_session(app, id, [&](ActiveVoiceSession& session) {
            session.asr_final_text = heard;
            session.turn_notifier->notify();
        });
        if (!found) co_return;
        if (tracker && is_blank(heard)) {
            tracker->empty_asr = true;
            ORVANE_LOG_INFO(kPipelineEventsLog,
                            "[VoiceInput] Polish skipped empty ASR input session_id={} source_window={}", id, window);
            if (co_await finish_empty_endpoint_turn(app, id)) {
                app.events->done(generation, client, window, std::string(), false);
                app.events->turn_state_changed(client, window, "completed", 0);
            }
            co_return;
        }
        app.events->partial(generation, client, window, heard, "asr");
        app.events->turn_state_changed(client, window, "processing", 0);
        if (tracker) {
            ORVANE_LOG_INFO(kPipelineEventsLog,
                            "[VoiceInput] Polish started session_id={} source_window={} original_chars={}", id, window,
                            char_count(heard));
            polish_surface_event(app, generation, "polish-started", nlohmann::json::object());
        } else {
            auto handed = co_await auto_commit_endpoint_session(app, context);
            if (handed.failure) app.events->error(generation, client, window, *handed.failure);
        }
    } else if (auto* delta = std::get_if<ev::PolishDelta>(&event)) {
        std::string shown = delta->text;
        if (tracker) {
            if (tracker->empty_asr) {
                ORVANE_LOG_DEBUG(kPipelineEventsLog,
                                 "[VoiceInput] Ignoring polish delta after empty ASR session_id={} "
                                 "source_window={}",
                                 id, window);
                co_return;
            }
            tracker->polish_text += delta->text;
            ++tracker->delta_count;
            ORVANE_LOG_INFO(kPipelineEventsLog,
                            "[VoiceInput] Polish delta session_id={} source_window={} "
                            "delta_index={} delta_chars={} "
                            "total_chars={}",
                            id, window, tracker->delta_count, char_count(delta->text),
                            char_count(tracker->polish_text));
            shown = tracker->polish_text;
        } else {
            ORVANE_LOG_INFO(kPipelineEventsLog,
                            "[VoiceInput] Polish delta session_id={} source_window={} delta_chars={}", id, window,
                            char_count(delta->text));
        }
        polish_surface_event(app, generation, "polish-delta", {{"delta", delta->text}});
        app.events->partial(generation, client, window, shown, "polish");
        app.events->turn_state_changed(client, window, "processing", 0);
    } else if (auto* done = std::get_if<ev::PolishDone>(&event)) {
        if (tracker && tracker->empty_asr) {
            ORVANE_LOG_DEBUG(kPipelineEventsLog,
                             "[VoiceInput] Ignoring polish done after empty ASR session_id={} source_window={}", id,
                             window);
            co_return;
        }
        const bool found = co_await with_session(app, id, [&](ActiveVoiceSession& session) {
            session.polished_text = done->text;
            session.turn_notifier->notify();
        });
        if (!found) co_return;
        ORVANE_LOG_INFO(kPipelineEventsLog,
                        "[VoiceInput] Polish done session_id={} source_window={} delta_count={} "
                        "result_chars={}",
                        id, window, tracker ? tracker->delta_count : 0, char_count(done->text));
        if (tracker) {
            tracker->polish_text = done->text;
            write_polish_record(app, context.session_id, *tracker, "done", char_count(done->text));
        }
        const bool still_owned = co_await is_active_voice_operation(app, id, generation);
        if (!still_owned) co_return;
        app.mark(id, "polish_done", detail("resultChars", char_count(done->text)), false, true);
        polish_surface_event(app, generation, "polish-done", {{"text", done->text}});
        app.events->partial(generation, client, window, done->text, "polish");
        auto handed = co_await auto_commit_endpoint_session(app, context);
        if (handed.failure) app.events->error(generation, client, window, *handed.failure);
    } else if (auto* ended = std::get_if<ev::TurnEnded>(&event)) {
        bool nothing_heard = false;
        (void)co_await with_session(app, id, [&](ActiveVoiceSession& session) {
            auto empty = [](const std::optional<std::string>& t) { return !t || t->empty(); };
            // A turn whose final carried words was heard, even when the service sent no partials.
            if (empty(session.polished_text) && empty(session.segment_final_text) && empty(session.partial_text) &&
                (!session.asr_final_text || is_blank(*session.asr_final_text))) {
                session.asr_final_text = std::string();
                session.polished_text = std::string();
                session.turn_notifier->notify();
                nothing_heard = true;
            }
        });
        if (!tracker) {
            auto handed = co_await auto_commit_endpoint_session(app, context);
            if (handed.failure) app.events->error(generation, client, window, *handed.failure);
            if (!handed.taken) app.events->turn_state_changed(client, window, "completed", 0);
        } else if (ended->outcome == quor::pipeline::turn_outcome::kPolished) {
            if (nothing_heard && co_await finish_empty_endpoint_turn(app, id)) {
                app.events->done(generation, client, window, std::string(), false);
            }
            app.events->turn_state_changed(client, window, "completed", 0);
        }
    } else if (auto* mark = std::get_if<ev::LatencyMark>(&event)) {
        if (mark->mark == quor::pipeline::latency_mark::kFirstAudio) {
            app.mark(id, "first_input_audio", {}, true, false);
        } else if (mark->mark == quor::pipeline::latency_mark::kFirstPolishDelta) {
            app.mark(id, "polish_first_delta", {}, true, false);
        }
    } else if (auto* error = std::get_if<ev::Error>(&event)) {
        if (is_no_open_turn_answer(*error) && co_await stop_waits_for_finished_turn(app, id, tracker.has_value())) {
            ORVANE_LOG_INFO(kPipelineEventsLog,
                            "[VoiceInput] Stop commit came after the turn had ended session_id={} source_window={}", id,
                            window);
            co_return;
        }
        co_await clear_failed_voice_session(app, context, tracker, error->message, "pipeline_error");
    }
}

}  // namespace orvane::voice_input
