#pragma once

// The dictation pipeline: one recognition node, turns opened, fed, committed or cancelled by
// commands, and the node's transcripts reported as events.

#include <boost/asio/any_io_executor.hpp>
#include <memory>

#include "quor_voice_pipeline/asr_node.hpp"
#include "quor_voice_pipeline/runner.hpp"
#include "quor_voice_pipeline/timer.hpp"
#include "quor_voice_pipeline/types.hpp"

namespace quor::pipeline {

class DictationPipeline {
public:
    DictationPipeline(PipelineOptions options, AsrNodeHandle asr_node)
        : options_(std::move(options)), asr_node_(std::move(asr_node)) {}
    DictationPipeline(DictationPipeline&&) noexcept = default;
    DictationPipeline& operator=(DictationPipeline&&) noexcept = default;

    asio::awaitable<PipelineResult<std::vector<PipelineEvent>>> handle_command(PipelineCommand command,
                                                                               TurnTracker& tracker);
    asio::awaitable<PipelineResult<std::vector<PipelineEvent>>> handle_output(AsrNodeEvent output,
                                                                              TurnTracker& tracker);

    const PipelineOptions& options() const { return options_; }
    AsrNodeHandle& asr_node() { return asr_node_; }

private:
    PipelineOptions options_;
    AsrNodeHandle asr_node_;
    AsrTurnFlags turn_;
};

// Wires the command and event queues and spawns the pipeline task, which reads the node's outputs
// from the node's own queue.
PipelineHandle spawn_dictation_runner(const asio::any_io_executor& executor, DictationPipeline pipeline);

// Starts the engine through `engine`, spawns the recognition node and the pipeline. Never fails:
// an engine refusal shows up as the turn's "ASR error: " text.
PipelineHandle build_dictation_pipeline(const asio::any_io_executor& executor, PipelineOptions options,
                                        AsrEngineFactory& engine,
                                        std::shared_ptr<PipelineTimer> timer = make_steady_timer());

}  // namespace quor::pipeline
