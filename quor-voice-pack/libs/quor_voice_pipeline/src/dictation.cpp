// The dictation pipeline.

#include "quor_voice_pipeline/dictation.hpp"

#include "asr_turn.hpp"
#include "base/error.hpp"
#include "quor_voice_pipeline/pipeline_loop.hpp"

namespace quor::pipeline {

namespace {
using Events = std::vector<PipelineEvent>;
using Outcome = PipelineResult<Events>;

PipelineError no_dictation_turn() { return PipelineError::invalid_state("no active dictation pipeline turn"); }
}  // namespace

asio::awaitable<Outcome> DictationPipeline::handle_command(PipelineCommand command, TurnTracker& tracker) {
    Events events;
    switch (command.index()) {
        case 0: {  // StartTurn: a new turn replaces any open one
            auto starting = detail::begin_asr_turn(asr_node_, tracker, turn_);
            co_return co_await std::move(starting);
        }
        case 1: {  // Audio
            auto feeding = detail::feed_asr_audio(asr_node_, tracker, turn_,
                                                  std::move(std::get<command::Audio>(command)), no_dictation_turn());
            co_return co_await std::move(feeding);
        }
        case 2: {  // Commit
            auto committing = detail::commit_asr_turn(asr_node_, tracker, turn_, no_dictation_turn());
            co_return co_await std::move(committing);
        }
        case 7: {  // Cancel; its reason is not read
            if (!tracker.current_turn()) co_return std::unexpected(no_dictation_turn());
            const std::string turn_id = *tracker.current_turn();
            AsrNodeCommand node_command = asr_command::CancelTurn{turn_id};
            ORVANE_CO_TRY_VOID(co_await asr_node_.send(std::move(node_command)));
            turn_.awaiting_turn_final = false;
            co_return tracker.end_turn(turn_id, latency_mark::kCancelled, turn_outcome::kCancelled,
                                       turn_state::kCancelled);
        }
        case 8: {  // UpdateContext
            auto updating = detail::update_asr_context(asr_node_, std::move(std::get<command::UpdateContext>(command)));
            co_return co_await std::move(updating);
        }
        case 9: {  // Configure
            auto& configure = std::get<command::Configure>(command);
            auto* options = std::get_if<PipelineOptions>(&configure.config.payload);
            if (configure.config.kind != 2 || options == nullptr) {
                co_return std::unexpected(PipelineError::unsupported_command("dictation pipeline config kind"));
            }
            options_ = std::move(*options);
            co_return events;
        }
        case 11: {  // Shutdown
            AsrNodeCommand node_command = asr_command::Shutdown{};
            (void)co_await asr_node_.send(std::move(node_command));
            tracker.clear_turn();
            turn_.awaiting_turn_final = false;
            events.emplace_back(event::TurnStateChanged{turn_state::kCompleted});
            co_return events;
        }
        default: co_return std::unexpected(PipelineError::unsupported_command("dictation pipeline"));
    }
}

asio::awaitable<Outcome> DictationPipeline::handle_output(AsrNodeEvent output, TurnTracker& tracker) {
    Events events;
    const auto& current = tracker.current_turn();
    // Outputs of a replaced or ended turn are dropped.
    if (!current || !output.turn_id || *output.turn_id != *current) co_return events;
    const std::string turn_id = *current;
    std::string text = output.text.value_or("");
    switch (output.kind) {
        case AsrNodeEvent::Kind::partial:
        case AsrNodeEvent::Kind::segment_final:
            detail::add_transcript_events(output, turn_id, tracker, turn_, events);
            break;
        case AsrNodeEvent::Kind::turn_final:
            events.emplace_back(tracker.mark(turn_id, latency_mark::kTurnFinal));
            events.emplace_back(event::AsrTurnFinal{turn_id, std::move(text)});
            if (turn_.awaiting_turn_final) {
                turn_.awaiting_turn_final = false;
                for (auto& e : tracker.end_turn(turn_id, latency_mark::kCompleted, turn_outcome::kFinal,
                                                turn_state::kCompleted)) {
                    events.push_back(std::move(e));
                }
            }
            break;
        case AsrNodeEvent::Kind::turn_failed: detail::add_turn_failure(output, turn_id, turn_, events); break;
        case AsrNodeEvent::Kind::turn_cancelled:
        case AsrNodeEvent::Kind::stopped: break;
    }
    co_return events;
}

PipelineHandle spawn_dictation_runner(const asio::any_io_executor& executor, DictationPipeline pipeline) {
    // The node is the loop's only source of outputs, so the loop reads the node's own queue: a
    // task moving them into a second queue would order nothing and cost the turn's final a wake-up.
    std::optional<Receiver<AsrNodeEvent>> outputs = std::move(pipeline.asr_node().output);
    pipeline.asr_node().output.reset();
    if (!outputs) {
        // No node output: a queue whose only sender is gone at once, so the loop ends as before.
        auto [dropped, closed] = orvane::async::make_channel<AsrNodeEvent>(1);
        outputs.emplace(std::move(closed));
    }
    auto [cmd_tx, cmd_rx] = orvane::async::make_channel<PipelineCommand>(kCommandQueueCapacity);
    auto [evt_tx, evt_rx] = orvane::async::make_channel<PipelineEvent>(kEventQueueCapacity);
    auto runner =
        spawn_task(executor, run_pipeline_loop<DictationPipeline, AsrNodeEvent>(
                                 std::move(pipeline), std::move(cmd_rx), std::move(*outputs), std::move(evt_tx)));
    return PipelineHandle(std::move(evt_rx), std::move(cmd_tx), std::move(runner));
}

PipelineHandle build_dictation_pipeline(const asio::any_io_executor& executor, PipelineOptions options,
                                        AsrEngineFactory& engine, std::shared_ptr<PipelineTimer> timer) {
    // The node's queue holds what its queue, the forwarder's hand and the merged queue held
    // together when a forwarder stood between them: the node is held back at the same point.
    auto node = spawn_asr_node(executor, engine, std::move(timer), kNodeOutputCapacity + 1 + kMergedQueueCapacity);
    return spawn_dictation_runner(executor, DictationPipeline(std::move(options), std::move(node)));
}

}  // namespace quor::pipeline
