// The polish pipeline.

#include "asr_turn.hpp"
#include "base/error.hpp"
#include "quor_voice_pipeline/pipeline_loop.hpp"
#include "base/utf8.hpp"
#include "quor_voice_pipeline/polish.hpp"
#include "quor_llm/chat_stream.hpp"

namespace quor::pipeline {

namespace {
using Events = std::vector<PipelineEvent>;
using Outcome = PipelineResult<Events>;

// Cancel returns this when the tracker holds no turn; Audio and Commit hand it to the shared ASR
// helpers as their error argument.
PipelineError no_polish_turn() { return PipelineError::invalid_state("no active polish pipeline turn"); }

PolishPipelineOutput tag_polish(PolishNodeOutput output) { return PolishPipelineOutput(std::move(output)); }

// The polish node's outputs, then a mark of their end.
asio::awaitable<void> forward_polish_outputs(Receiver<PolishNodeOutput> from, Sender<PolishPipelineOutput> to) {
    // The sender is passed without a move because it is needed again below, for the end mark.
    auto forwarding = forward_node_outputs(std::move(from), to, &tag_polish);
    co_await std::move(forwarding);
    // Sent after forwarding has finished, so handle_output sees the node's last output before it
    // learns that the node is gone.
    PolishPipelineOutput gone = PolishNodeGone{};
    (void)co_await to.send(std::move(gone));
}
}  // namespace

// Common end of a turn whose polish failed: the partial text is dropped and the tracker's turn
// cleared, so late outputs of that turn no longer match a current turn. The events are Error, then
// TurnEnded, with no latency mark, unlike a turn closed through end_turn.
std::vector<PipelineEvent> PolishPipeline::polish_failed(const std::string& turn_id, std::string message,
                                                         TurnTracker& tracker) {
    polish_text_.clear();
    polishing_ = false;
    tracker.clear_turn();
    Events events;
    events.emplace_back(event::Error{std::move(message), turn_id});
    events.emplace_back(event::TurnEnded{turn_id, turn_outcome::kPolishFailed});
    return events;
}

// Turns one command into messages for the two nodes plus the events to report at once. Results
// that take time come back later through handle_output, which continues the turn from the flags
// set here.
asio::awaitable<Outcome> PolishPipeline::handle_command(PipelineCommand command, TurnTracker& tracker) {
    Events events;
    // The case numbers are positions in the PipelineCommand variant, so reordering its
    // alternatives means renumbering these cases.
    switch (command.index()) {
        case 0: {  // StartTurn: a new turn replaces any open one
            awaiting_first_delta_ = true;
            // The polish node is not told about the replacement. A request still running for the
            // old turn keeps its old id, and handle_output drops its outputs; clearing this flag
            // keeps the node's end from failing the new turn.
            polishing_ = false;
            polish_text_.clear();
            auto starting = detail::begin_asr_turn(asr_node_, tracker, turn_);
            co_return co_await std::move(starting);
        }
        case 1: {  // Audio
            auto feeding = detail::feed_asr_audio(asr_node_, tracker, turn_,
                                                  std::move(std::get<command::Audio>(command)), no_polish_turn());
            co_return co_await std::move(feeding);
        }
        case 2: {  // Commit
            // Nothing goes to the polish node yet: the request needs the whole transcript and is
            // sent when turn_final reaches handle_output.
            auto committing = detail::commit_asr_turn(asr_node_, tracker, turn_, no_polish_turn());
            co_return co_await std::move(committing);
        }
        case 7: {  // Cancel; its reason is not read
            if (!tracker.current_turn()) co_return std::unexpected(no_polish_turn());
            // A copy, because end_turn resets the tracker's turn before it builds its events from
            // this id.
            const std::string turn_id = *tracker.current_turn();
            AsrNodeCommand asr_cancel = asr_command::CancelTurn{turn_id};
            ORVANE_CO_TRY_VOID(co_await asr_node_.send(std::move(asr_cancel)));
            // A polish node that is gone has nothing left to cancel.
            if (!polish_node_gone_) {
                PolishNodeInput polish_cancel = polish_input::Cancel{turn_id};
                ORVANE_CO_TRY_VOID(co_await polish_node_.send(std::move(polish_cancel)));
            }
            turn_.awaiting_turn_final = false;
            awaiting_first_delta_ = true;
            polishing_ = false;
            polish_text_.clear();
            // With no state given this yields two events, the kCancelled mark and then TurnEnded.
            // The tracker has no turn afterwards, so late answers from either node are ignored.
            co_return tracker.end_turn(turn_id, latency_mark::kCancelled, turn_outcome::kCancelled, std::nullopt);
        }
        case 8: {  // UpdateContext
            auto updating = detail::update_asr_context(asr_node_, std::move(std::get<command::UpdateContext>(command)));
            co_return co_await std::move(updating);
        }
        case 9: {  // Configure
            auto& configure = std::get<command::Configure>(command);
            auto* options = std::get_if<PipelineOptions>(&configure.config.payload);
            // Both the kind and the payload type must match before options_ is touched, so a
            // refused configuration leaves the earlier options in force.
            if (configure.config.kind != 3 || options == nullptr) {
                co_return std::unexpected(PipelineError::unsupported_command("polish pipeline config kind"));
            }
            options_ = std::move(*options);
            co_return events;
        }
        case 11: {  // Shutdown
            // Both send results are ignored, so a node that has already ended does not keep the
            // other from being told to stop.
            AsrNodeCommand asr_shutdown = asr_command::Shutdown{};
            (void)co_await asr_node_.send(std::move(asr_shutdown));
            PolishNodeInput polish_shutdown = polish_input::Shutdown{};
            (void)co_await polish_node_.send(std::move(polish_shutdown));
            turn_.awaiting_turn_final = false;
            awaiting_first_delta_ = true;
            polishing_ = false;
            polish_text_.clear();
            tracker.clear_turn();
            // The sole event of a shutdown, sent whether or not a turn was open; an open turn gets
            // no TurnEnded here.
            events.emplace_back(event::TurnStateChanged{turn_state::kCompleted});
            co_return events;
        }
        default: co_return std::unexpected(PipelineError::unsupported_command("polish pipeline"));
    }
}

// Takes the merged outputs of both nodes. Transcript events lead up to turn_final, which starts
// the polish request; deltas then build the text until Done or Error ends the turn. Outputs for a
// turn that is not current give an empty event list, not an error, since they are normal after a
// cancel or a replaced turn.
asio::awaitable<Outcome> PolishPipeline::handle_output(PolishPipelineOutput output, TurnTracker& tracker) {
    Events events;
    const auto& current = tracker.current_turn();
    if (std::holds_alternative<PolishNodeGone>(output)) {
        // Nothing here sets this back, so every later turn that reaches its turn_final fails
        // there, and Cancel skips the polish node.
        polish_node_gone_ = true;
        // The node ended without an answer for the turn it was given: end that turn as failed.
        if (current && polishing_) co_return polish_failed(*current, std::string(kPolishNodeEnded), tracker);
        co_return events;
    }
    if (auto* asr = std::get_if<AsrNodeEvent>(&output)) {
        // Events without a turn id are dropped here too, as are all events while no turn is open.
        if (!current || !asr->turn_id || *asr->turn_id != *current) co_return events;
        const std::string turn_id = *current;
        std::string text = asr->text.value_or("");
        switch (asr->kind) {
            case AsrNodeEvent::Kind::partial:
            case AsrNodeEvent::Kind::segment_final:
                detail::add_transcript_events(*asr, turn_id, tracker, turn_, events);
                break;
            case AsrNodeEvent::Kind::turn_final: {
                // A final that is not awaited is ignored. The flag is cleared before anything else
                // happens, so a repeated turn_final does not send a second request.
                if (!turn_.awaiting_turn_final) break;
                turn_.awaiting_turn_final = false;
                // Checked before any event is built: with the node gone the turn reports Error and
                // TurnEnded, without AsrTurnFinal or the polishing state.
                if (polish_node_gone_) co_return polish_failed(turn_id, std::string(kPolishNodeEnded), tracker);
                events.emplace_back(tracker.mark(turn_id, latency_mark::kTurnFinal));
                events.emplace_back(event::AsrTurnFinal{turn_id, text});
                events.emplace_back(event::TurnStateChanged{turn_state::kPolishing});
                awaiting_first_delta_ = true;
                polish_text_.clear();
                // Must be read before text is moved into the request. It tells Done whether an
                // empty answer is a failure: for "hello" it is, while for a transcript of blanks
                // an empty answer is a normal PolishDone.
                polishing_words_ = !orvane::utf8::trim_white_space(text).empty();
                PolishNodeInput request = polish_input::Request{turn_id, std::move(text)};
                ORVANE_CO_TRY_VOID(co_await polish_node_.send(std::move(request)));
                // Set after the request has been sent, so PolishNodeGone fails a turn only if the
                // node was really given work.
                polishing_ = true;
                break;
            }
            case AsrNodeEvent::Kind::turn_failed: detail::add_turn_failure(*asr, turn_id, turn_, events); break;
            // Cancel has already reported the turn's end through end_turn, so the node's
            // confirmation adds nothing.
            case AsrNodeEvent::Kind::turn_cancelled:
            case AsrNodeEvent::Kind::stopped: break;
        }
        co_return events;
    }
    auto& polish = std::get<PolishNodeOutput>(output);
    // Gives a pointer into the output, or null for Stopped, which belongs to no turn. Any other
    // alternative must have a turn_id member, or this does not compile.
    const auto turn_of = [](const PolishNodeOutput& o) -> const std::string* {
        return std::visit(
            [](const auto& v) -> const std::string* {
                if constexpr (std::is_same_v<std::decay_t<decltype(v)>, polish_output::Stopped>)
                    return nullptr;
                else
                    return &v.turn_id;
            },
            o);
    };
    const std::string* turn = turn_of(polish);
    if (!current || !turn || *turn != *current) co_return events;
    const std::string turn_id = *current;
    if (auto* delta = std::get_if<polish_output::Delta>(&polish)) {
        // The mark measures the first delta only; the flag is raised again when the next request
        // is prepared.
        if (awaiting_first_delta_) {
            awaiting_first_delta_ = false;
            events.emplace_back(tracker.mark(turn_id, latency_mark::kFirstPolishDelta));
        }
        // Append before the next line moves the delta's text away. Deltas "Hel" and "lo" leave
        // "Hello" here for Done.
        polish_text_ += delta->text;
        events.emplace_back(event::PolishDelta{turn_id, std::move(delta->text)});
    } else if (std::holds_alternative<polish_output::Done>(polish)) {
        // Reasoning whose opening the prompt wrote is no part of the polished text.
        polish_text_ = quor::llm::without_unopened_reasoning(std::move(polish_text_));
        // An answer of nothing (a refusal without words, reasoning alone) is no polished text:
        // what was heard stays, as after any failed polish.
        if (polishing_words_ && orvane::utf8::trim_white_space(polish_text_).empty())
            co_return polish_failed(turn_id, std::string(kPolishEmptyAnswer), tracker);
        polishing_ = false;
        // PolishDone carries the whole text, which may be shorter than the deltas already sent,
        // since reasoning is removed only at the end. The exchange leaves the buffer empty for the
        // next turn.
        events.emplace_back(event::PolishDone{turn_id, std::exchange(polish_text_, std::string())});
        // Appended after PolishDone, so a reader has the final text before it sees the turn end.
        for (auto& e : tracker.end_turn(turn_id, latency_mark::kCompleted, turn_outcome::kPolished, std::nullopt))
            events.push_back(std::move(e));
    } else if (auto* error = std::get_if<polish_output::Error>(&polish)) {
        co_return polish_failed(turn_id, std::move(error->message), tracker);
    }
    co_return events;
}

PipelineHandle spawn_polish_runner(const asio::any_io_executor& executor, PolishPipeline pipeline) {
    // Both nodes feed this one queue, so the loop reads a single stream. The local sender is
    // dropped once the forwarders are started; kept, it would hold the queue open after they had
    // finished.
    auto [merged_tx, merged_rx] = orvane::async::make_channel<PolishPipelineOutput>(kMergedQueueCapacity);
    if (auto& node_output = pipeline.asr_node().output) {
        auto outputs = std::move(*node_output);
        // Moving from an optional leaves it engaged, so it is reset to show that the pipeline no
        // longer owns this receiver.
        node_output.reset();
        (void)spawn_task(executor, forward_node_outputs(std::move(outputs), merged_tx, [](AsrNodeEvent e) {
                             return PolishPipelineOutput(std::move(e));
                         }));
    }
    // Unlike the ASR outputs, these go through forward_polish_outputs, which adds the end mark
    // that handle_output relies on.
    if (auto& node_output = pipeline.polish_node().output) {
        auto outputs = std::move(*node_output);
        node_output.reset();
        (void)spawn_task(executor, forward_polish_outputs(std::move(outputs), merged_tx));
    }
    { auto dropped = std::move(merged_tx); }
    auto [cmd_tx, cmd_rx] = orvane::async::make_channel<PipelineCommand>(kCommandQueueCapacity);
    auto [evt_tx, evt_rx] = orvane::async::make_channel<PipelineEvent>(kEventQueueCapacity);
    auto runner =
        spawn_task(executor, run_pipeline_loop<PolishPipeline, PolishPipelineOutput>(
                                 std::move(pipeline), std::move(cmd_rx), std::move(merged_rx), std::move(evt_tx)));
    return PipelineHandle(std::move(evt_rx), std::move(cmd_tx), std::move(runner));
}

PipelineHandle build_polish_pipeline(const asio::any_io_executor& executor, PipelineOptions options,
                                     AsrEngineFactory& engine, PolishChat chat, PolishPrompt prompt,
                                     std::shared_ptr<PipelineTimer> timer) {
    // The timer is shared by both nodes, so it is passed on here and moved only into the second
    // call.
    auto asr = spawn_asr_node(executor, engine, timer);
    auto polish = spawn_polish_node(executor, std::move(chat), std::move(prompt), std::move(timer));
    return spawn_polish_runner(executor, PolishPipeline(std::move(options), std::move(asr), std::move(polish)));
}

}  // namespace quor::pipeline
