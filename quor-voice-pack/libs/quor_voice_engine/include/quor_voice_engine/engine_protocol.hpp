#pragma once

// The messages between the voice pipeline's recognition node and the speech engine (the provider
// bridge). Both channels are unbounded, so the pipeline never waits on the engine.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <variant>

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
