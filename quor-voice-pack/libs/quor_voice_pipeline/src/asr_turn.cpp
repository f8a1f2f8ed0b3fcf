// The recognition side of a turn.

#include "asr_turn.hpp"
#include "base/error.hpp"

#include <utility>

namespace quor::pipeline::detail {

asio::awaitable<TurnEvents> begin_asr_turn(AsrNodeHandle& asr, TurnTracker& tracker, AsrTurnFlags& flags) {
    std::vector<PipelineEvent> events;
    auto turn_id = tracker.next_turn_id();
    flags = AsrTurnFlags{};
    AsrNodeCommand node_command = asr_command::BeginTurn{turn_id};
    ORVANE_CO_TRY_VOID(co_await asr.send(std::move(node_command)));
    events.emplace_back(event::TurnStateChanged{turn_state::kListening});
    events.emplace_back(event::TurnStarted{turn_id, 0});
    co_return events;
}

asio::awaitable<TurnEvents> feed_asr_audio(AsrNodeHandle& asr, TurnTracker& tracker, AsrTurnFlags& flags,
                                           command::Audio audio, PipelineError no_turn) {
    std::vector<PipelineEvent> events;
    if (!tracker.current_turn()) co_return std::unexpected(std::move(no_turn));
    // A frame of a committed turn is dropped without a word. The audio host's queue carries the
    // microphone's frames and the caller's commit in the order they were sent, so a frame read
    // while the turn still captured can come after its commit; the node, whose session the commit
    // ended, would open a second recognition session for it, which nobody reads.
    if (flags.audio_committed) co_return events;
    const std::string turn_id = *tracker.current_turn();
    std::optional<event::LatencyMark> mark;
    if (!flags.first_audio_seen) {
        flags.first_audio_seen = true;
        mark = tracker.mark(turn_id, latency_mark::kFirstAudio);
    }
    AsrNodeCommand node_command = asr_command::Audio{std::move(audio.frame), turn_id};
    ORVANE_CO_TRY_VOID(co_await asr.send(std::move(node_command)));
    if (mark) events.emplace_back(std::move(*mark));
    co_return events;
}

asio::awaitable<TurnEvents> commit_asr_turn(AsrNodeHandle& asr, TurnTracker& tracker, AsrTurnFlags& flags,
                                            PipelineError no_turn) {
    if (!tracker.current_turn()) co_return std::unexpected(std::move(no_turn));
    AsrNodeCommand node_command = asr_command::FinishTurn{*tracker.current_turn()};
    ORVANE_CO_TRY_VOID(co_await asr.send(std::move(node_command)));
    flags.awaiting_turn_final = true;
    flags.audio_committed = true;
    co_return std::vector<PipelineEvent>{};
}

asio::awaitable<TurnEvents> update_asr_context(AsrNodeHandle& asr, command::UpdateContext update) {
    AsrContext context;
    if (update.context) context.hints = std::move(update.context->hints);
    if (update.hotwords) {
        context.hotwords = std::move(update.hotwords);
    } else if (update.context) {
        context.hotwords = std::move(update.context->hotwords);
    }
    AsrNodeCommand node_command = asr_command::SetContext{std::move(context)};
    ORVANE_CO_TRY_VOID(co_await asr.send(std::move(node_command)));
    co_return std::vector<PipelineEvent>{};
}

void add_turn_failure(const AsrNodeEvent& output, const std::string& turn_id, AsrTurnFlags& flags,
                      std::vector<PipelineEvent>& events) {
    flags.audio_committed = true;
    flags.awaiting_turn_final = false;
    // A failure told while the turn recorded is answered again by the turn's end: told once.
    if (std::exchange(flags.failure_told, true)) return;
    events.emplace_back(event::Error{output.text.value_or(""), turn_id});
}

void add_transcript_events(const AsrNodeEvent& output, const std::string& turn_id, TurnTracker& tracker,
                           AsrTurnFlags& flags, std::vector<PipelineEvent>& events) {
    std::string text = output.text.value_or("");
    if (output.kind == AsrNodeEvent::Kind::partial) {
        if (!flags.first_partial_seen) {
            flags.first_partial_seen = true;
            events.emplace_back(tracker.mark(turn_id, latency_mark::kFirstPartial));
        }
        events.emplace_back(event::AsrPartial{turn_id, std::move(text)});
    } else if (output.kind == AsrNodeEvent::Kind::segment_final) {
        events.emplace_back(event::AsrSegmentFinal{turn_id, std::move(text)});
    }
}

}  // namespace quor::pipeline::detail
