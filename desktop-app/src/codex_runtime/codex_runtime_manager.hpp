#pragma once

// The program's one Codex app-server runtime: a slot that is empty or holds the running runtime,
// filled by the first `ensure_started` (one start at a time; the others wait and find it filled),
// and emptied by the shutdown at exit. The session events of every connection it makes go out
// through one broadcast, so a consumer subscribes once.
//
// The shutdown never waits on a hung server: its stop signal is set outside the slot's lock and
// cancels any start or request in flight; then the client gets a bounded time to stop, and the
// servers this program started are killed with their process groups and reaped. A server it
// reused is never signalled.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/async/async_mutex.hpp"
#include "base/async/broadcast.hpp"
#include "base/async/cancellation.hpp"
#include "quor_agent_codex/runtime.hpp"
#include "quor_pallo_core/session_summary.hpp"

namespace orvane {
class Runtime;
}
namespace quor::codex {
class CodexLocalSessions;
}

namespace orvane::codex_runtime {

namespace asio = boost::asio;
using quor::codex::ConnectorResult;
using quor::codex::Json;

struct CodexRuntimeBounds {
    std::chrono::milliseconds slot_lock{1'000};  // waiting for a start in flight to let go
    std::chrono::milliseconds client{2'000};     // the client's own stop
    std::chrono::milliseconds processes{750};    // each kill and reap of owned servers
};

class CodexRuntimeManager {
public:
    using ConfigSource = std::function<quor::codex::CodexAppServerConfig()>;

    CodexRuntimeManager();
    explicit CodexRuntimeManager(ConfigSource config, CodexRuntimeBounds bounds = {});
    ~CodexRuntimeManager();
    CodexRuntimeManager(const CodexRuntimeManager&) = delete;
    CodexRuntimeManager& operator=(const CodexRuntimeManager&) = delete;

    // Where the next start takes its configuration from (the defaults unless set).
    void set_config_source(ConfigSource config);
    // How a start turns the configured executable ("auto": discovery) into the command it runs.
    // Without one only an explicit command can be started.
    void set_executable_resolver(quor::codex::CodexExecutableResolver resolve);

    // Starts the runtime unless it runs; an error leaves the slot empty for the next call.
    asio::awaitable<ConnectorResult<void>> ensure_started();
    // The app server's thread list ("thread/list" result), through the running runtime.
    asio::awaitable<ConnectorResult<Json>> list_threads();
    // The Codex session listing: the app server's threads merged with the newest local session
    // logs (read on the blocking pool beside the request), newest first. When the app server
    // cannot be started or does not answer, the local sessions alone, unless there are none.
    asio::awaitable<ConnectorResult<std::vector<quor::core::SessionSummary>>> list_sessions(Runtime& runtime);
    // One thread's conversation: from the app server ("thread/read"), else, when it cannot be
    // reached or gives no usable thread, from the thread's local session log (read after an
    // index pass on the blocking pool); the app server's error when the log does not know it.
    asio::awaitable<ConnectorResult<quor::core::SessionConversation>> read_conversation(Runtime& runtime,
                                                                                        std::string thread_id);
    // The session logs read by the listing; by default those under the user's Codex home (none
    // without a home).
    void set_local_sessions(std::shared_ptr<quor::codex::CodexLocalSessions> local);
    std::shared_ptr<quor::codex::CodexLocalSessions> local_sessions() const { return local_; }
    // Once, at exit; at most the sum of the bounds. Later starts are refused.
    asio::awaitable<void> shutdown();
    // The user switched Codex off: the running runtime (if any) leaves the slot and is torn down,
    // a server this program started killed with its group, a reused one only disconnected. A start
    // in flight is waited for and then stopped. Later starts are allowed.
    asio::awaitable<void> stop();

    orvane::async::BroadcastReceiver<quor::core::AgentSessionEvent> subscribe() const;
    // The address of the running runtime.
    asio::awaitable<std::optional<std::string>> listen_url();
    // The process groups of the servers this program started and that still run.
    std::vector<int> owned_servers() const { return processes_->running(); }

private:
    ConfigSource config_;
    quor::codex::CodexExecutableResolver resolve_;
    CodexRuntimeBounds bounds_;
    orvane::async::CancellationToken stop_;
    quor::codex::SessionEventSender events_{quor::codex::kEventCapacity};
    std::unique_ptr<quor::codex::CodexServerProcesses> processes_;
    orvane::async::AsyncMutex slot_mutex_;
    std::optional<quor::codex::CodexAppServerRuntime> slot_;
    std::shared_ptr<quor::codex::CodexLocalSessions> local_;
};

}  // namespace orvane::codex_runtime
