#pragma once

// The messages between the voice pipeline's recognition node and the speech engine (the provider
// bridge). Neither side waits on the other: the command channel is unbounded, and the event
// channel has a backlog past which partial results are coalesced (see `send_engine_event`).

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "base/async/channel.hpp"
#include "base/async/oneshot.hpp"
#include "quor_voice_provider/traits.hpp"

namespace quor::voice {

struct AsrStart {};
// Begins a session if none runs, with this block as its first audio.
struct AsrStartWithAudio {
    AsrAudioChunk chunk;
};
struct AsrAudio {
    AsrAudioChunk chunk;
};
// The audio of the session is complete.
struct AsrCommit {};
// Replaces the stored session options (used from the next session on).
struct AsrConfigure {
    AsrSessionOptions options;
};
struct AsrSetHotwords {
    std::optional<AsrHotwordList> hotwords;
};
struct AsrShutdown {};

using AsrEngineCommand =
    std::variant<AsrStart, AsrStartWithAudio, AsrAudio, AsrCommit, AsrConfigure, AsrSetHotwords, AsrShutdown>;

struct AsrEnginePartial {
    std::string text;
};
struct AsrEngineFinal {
    std::string text;
    // The earlier segments of the session this one replaces (see `AsrFinal`).
    std::optional<AsrRevision> revises;
};
// The recognition session is over; no further results belong to it.
struct AsrSessionEnded {};
struct AsrEngineError {
    std::string text;  // the display text
};
// A record kind no part of the program sends; the pipeline ignores it.
struct AsrEngineDiagnostics {
    std::string a, b, c, d;
    std::optional<std::string> e, f, g, h, i;
};

using AsrEngineEvent =
    std::variant<AsrEnginePartial, AsrEngineFinal, AsrSessionEnded, AsrEngineError, AsrEngineDiagnostics>;

using EngineCommandSender = orvane::async::Sender<AsrEngineCommand>;
using EngineCommandReceiver = orvane::async::Receiver<AsrEngineCommand>;
using EngineEventSender = orvane::async::Sender<AsrEngineEvent>;
using EngineEventReceiver = orvane::async::Receiver<AsrEngineEvent>;

// Events the pipeline may leave unread before partial results are coalesced: a pipeline stalled
// behind its own consumer must not let a flood of hypotheses grow without end.
inline constexpr std::size_t kEngineEventBacklog = 256;

// The event channel from an engine to the pipeline, with that backlog.
std::pair<EngineEventSender, EngineEventReceiver> make_engine_event_channel();

// What a backlogged event channel gave up, counted by its sender.
struct EngineEventLosses {
    std::uint64_t coalesced_partials = 0;  // hypotheses replaced by a newer one before delivery
    std::uint64_t dropped_diagnostics = 0;

    std::uint64_t total() const noexcept { return coalesced_partials + dropped_diagnostics; }
};

// Sends `event` without ever waiting. Finals, session ends and errors are never dropped. At the
// backlog, each run of undelivered partials keeps only its newest (the partial just before a final
// stays, as a final without text commits it), a new partial replaces the one last queued, and
// diagnostics are dropped; each event given up is counted in `losses`. False once the receiver is
// gone.
bool send_engine_event(EngineEventSender& events, AsrEngineEvent event, EngineEventLosses& losses);

// The handle of a running engine: what its owner needs to wait for the end of a session and to
// join the engine's task at shutdown. Dropping it leaves the task running; the engine ends only
// on `Shutdown` or when its command channel closes.
class AsrEngineHandle {
public:
    AsrEngineHandle(orvane::async::OneshotReceiver<std::monostate> done, std::chrono::milliseconds post_commit_budget)
        : done_(std::make_unique<orvane::async::OneshotReceiver<std::monostate>>(std::move(done))),
          post_commit_budget_(post_commit_budget) {}

    // Completes once the engine's task has ended. Cancellable; may be awaited again.
    asio::awaitable<void> wait();

    // How long the engine's provider may take, after the end of a session's audio, to deliver
    // the session's last result or its own error.
    std::chrono::milliseconds post_commit_budget() const noexcept { return post_commit_budget_; }

private:
    std::unique_ptr<orvane::async::OneshotReceiver<std::monostate>> done_;
    std::chrono::milliseconds post_commit_budget_;
};

}  // namespace quor::voice
