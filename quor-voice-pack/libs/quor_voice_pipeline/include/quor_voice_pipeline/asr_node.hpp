#pragma once

// The speech-recognition node: turns a turn's audio frames into partial, segment-final and final
// transcripts by talking to the speech engine over two channels: commands unbounded, events with a
// backlog past which the engine coalesces partial results.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "quor_voice_engine/engine_protocol.hpp"
#include "quor_voice_pipeline/runner.hpp"
#include "quor_voice_pipeline/timer.hpp"
#include "quor_voice_pipeline/types.hpp"

namespace quor::pipeline {

namespace asr_command {
struct BeginTurn {
    std::string turn_id;
};
struct Audio {
    AudioFrame frame;
    std::string turn_id;
};
struct FinishTurn {
    std::string turn_id;
};
struct SetContext {
    AsrContext context;
};
struct CancelTurn {
    std::string turn_id;
};
struct Shutdown {};
}  // namespace asr_command

using AsrNodeCommand = std::variant<asr_command::BeginTurn, asr_command::Audio, asr_command::FinishTurn,
                                    asr_command::SetContext, asr_command::CancelTurn, asr_command::Shutdown>;

struct AsrNodeEvent {
    // `turn_failed`: the turn's recognition failed (a refused connection, an error frame, a lost
    // connection, no final in time), whatever it had recognised before; its text is the
    // "ASR error: ..." diagnostic alone, never words. Told at once while the turn still records
    // (its later audio then goes nowhere), or in place of the `turn_final` that answers the turn's
    // end.
    enum class Kind : std::uint8_t { partial, segment_final, turn_final, turn_cancelled, stopped, turn_failed };
    Kind kind = Kind::partial;
    std::optional<std::string> turn_id;
    std::optional<std::string> text;

    friend bool operator==(const AsrNodeEvent&, const AsrNodeEvent&) = default;
};

// Starts the speech engine for one pipeline. The engine library provides the implementation that
// binds the session's engine configuration; tests use a scripted engine.
class AsrEngineFactory {
public:
    virtual ~AsrEngineFactory() = default;
    // Starts the engine serving `commands` and `events`; the handle lets the node join the
    // engine's task at shutdown and tells how long a session may take after its audio ended.
    // An error is the engine's refusal text, e.g. for a configuration this program cannot serve.
    virtual orvane::Result<quor::voice::AsrEngineHandle> start(quor::voice::EngineCommandReceiver commands,
                                                               quor::voice::EngineEventSender events) = 0;
};

// Joins two transcript pieces as they are written: a space between words and after a sentence's
// end, a closing quote or bracket or a "%", and before an opening quote or bracket or a currency
// sign, wherever neither side is Chinese, Japanese or Korean; nothing inside a word's pieces
// ("é" and "a") or between CJK sentences.
std::string join_transcript(std::string_view a, std::string_view b);

// The node's synchronous view of one engine, with the transcript of the current turn.
class EngineAsrAdapter {
public:
    enum class OutputKind : std::uint8_t { partial, segment_final, failed };
    struct Output {
        OutputKind kind;
        std::string text;
        friend bool operator==(const Output&, const Output&) = default;
    };

    EngineAsrAdapter(AsrEngineFactory& factory, std::shared_ptr<PipelineTimer> timer);
    ~EngineAsrAdapter();
    EngineAsrAdapter(const EngineAsrAdapter&) = delete;
    EngineAsrAdapter& operator=(const EngineAsrAdapter&) = delete;

    void begin_turn();
    // Sends the frame and answers what the engine said meanwhile. A session the engine ended
    // with an error is not opened again within the turn: its later frames are dropped, and the
    // answer ends with a `failed` output, whatever was recognised before the error. A session the
    // engine ended well (the service ended the recognition by itself) is followed by a new one
    // for the turn's next frame, its words joined to the turn's.
    std::vector<Output> push_audio(const AudioFrame& frame);
    void set_context(const AsrContext& context);
    void cancel_turn();
    // How a turn ended: its text, or (failed) the "ASR error: ..." diagnostic alone. The words
    // recognised before a failure are never part of a failed turn's answer: they are what the
    // turn showed, not a result.
    struct TurnEnd {
        std::string text;
        bool failed = false;
        friend bool operator==(const TurnEnd&, const TurnEnd&) = default;
    };
    // Ends the turn's audio and waits for the engine to end the session: up to the engine's
    // post-commit budget plus a margin, so the engine's own verdict (its last result or its
    // error) always comes first. An engine error, or the node's own "no final result" when the
    // wait runs out, fails the turn.
    asio::awaitable<TurnEnd> finish_turn();
    // Sends Shutdown, lets the engine's channels go and waits, within a bound, for the engine's
    // task to end. An engine still running after the bound is logged and left to end alone.
    asio::awaitable<void> shutdown();
    // How long `finish_turn` waits for the end of a session.
    std::chrono::milliseconds finish_wait() const;

    const std::string& committed() const { return committed_; }
    const std::string& partial() const { return partial_; }
    const std::optional<std::string>& error() const { return error_; }

private:
    void send(quor::voice::AsrEngineCommand command);
    void open_session();
    // Opens a new engine session for the rest of the turn, keeping what the turn heard so far.
    void continue_turn();
    // Applies one engine event; returns the output it yields, if any.
    std::optional<Output> apply(quor::voice::AsrEngineEvent event, bool& session_ended);
    std::vector<Output> drain_results();
    std::optional<std::string> apply_partial(std::string hypothesis);
    void commit_segment(const std::string& segment, const std::optional<quor::voice::AsrRevision>& revises);
    TurnEnd current_end() const;

    std::optional<quor::voice::EngineCommandSender> commands_;
    std::unique_ptr<quor::voice::EngineEventReceiver> events_;
    std::optional<quor::voice::AsrEngineHandle> engine_;
    std::shared_ptr<PipelineTimer> timer_;
    std::optional<std::string> startup_error_;
    // The session's closed segments in order, and their join.
    std::vector<std::string> segments_;
    std::string committed_;
    std::string partial_;
    std::optional<std::string> error_;
    bool session_open_ = false;
    // The engine ended the turn's session with an error before its end was asked for.
    bool failed_by_engine_ = false;
    // The engine ended the turn's session well before its end was asked for (the service ended
    // the recognition by itself): the turn's next audio opens a session that continues it.
    bool ended_by_engine_ = false;
    // Where the current session's own sentences begin in `segments_`.
    std::size_t session_base_ = 0;
    bool final_seen_ = false;
    // Sessions that were ended (cancelled, or given up at the deadline) whose end the engine has
    // not reported yet. Everything up to those ends belongs to an earlier turn and is dropped.
    std::uint32_t stale_sessions_ = 0;
};

// The node task: handles one command at a time until its input ends, a send fails, or Shutdown.
asio::awaitable<void> run_asr_node(std::unique_ptr<EngineAsrAdapter> adapter, Receiver<AsrNodeCommand> input,
                                   Sender<AsrNodeEvent> output);

using AsrNodeHandle = NodeHandle<AsrNodeCommand, AsrNodeEvent>;

// Builds the adapter around a fresh engine and spawns the node with queues of 64 and
// `output_capacity` (256 unless told).
AsrNodeHandle spawn_asr_node(const asio::any_io_executor& executor, AsrEngineFactory& factory,
                             std::shared_ptr<PipelineTimer> timer, std::size_t output_capacity = kNodeOutputCapacity);

// What a pipeline tracks of the recognition side of its current turn.
struct AsrTurnFlags {
    bool first_audio_seen = false;
    bool first_partial_seen = false;
    bool awaiting_turn_final = false;
    // A commit was accepted: the turn's audio is complete. It stays set until the next turn
    // starts, through the wait for the final and (in the polish pipeline) the polish.
    bool audio_committed = false;
    // The turn's recognition failure was told; the answer to its end says it again.
    bool failure_told = false;
};

}  // namespace quor::pipeline
