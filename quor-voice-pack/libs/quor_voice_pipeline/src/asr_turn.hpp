#pragma once

// The recognition side of a turn, shared by both pipelines: opening a turn, feeding its audio,
// committing it, updating the recognition context, and the partial and segment transcripts.

#include <string>
#include <vector>

#include "quor_voice_pipeline/asr_node.hpp"
#include "quor_voice_pipeline/runner.hpp"

namespace quor::pipeline::detail {

using TurnEvents = PipelineResult<std::vector<PipelineEvent>>;

// StartTurn: a new turn replaces any open one.
asio::awaitable<TurnEvents> begin_asr_turn(AsrNodeHandle& asr, TurnTracker& tracker, AsrTurnFlags& flags);
// Audio, Commit and UpdateContext; `no_turn` is the pipeline's refusal without an open turn.
asio::awaitable<TurnEvents> feed_asr_audio(AsrNodeHandle& asr, TurnTracker& tracker, AsrTurnFlags& flags,
                                           command::Audio audio, PipelineError no_turn);
asio::awaitable<TurnEvents> commit_asr_turn(AsrNodeHandle& asr, TurnTracker& tracker, AsrTurnFlags& flags,
                                            PipelineError no_turn);
asio::awaitable<TurnEvents> update_asr_context(AsrNodeHandle& asr, command::UpdateContext update);

// The events of a turn whose recognition failed, whatever it recognised before: the failure,
// once, at once while the user may still be speaking, and no more of the turn's audio taken.
void add_turn_failure(const AsrNodeEvent& output, const std::string& turn_id, AsrTurnFlags& flags,
                      std::vector<PipelineEvent>& events);

// The events of a partial or segment transcript of the current turn.
void add_transcript_events(const AsrNodeEvent& output, const std::string& turn_id, TurnTracker& tracker,
                           AsrTurnFlags& flags, std::vector<PipelineEvent>& events);

}  // namespace quor::pipeline::detail
