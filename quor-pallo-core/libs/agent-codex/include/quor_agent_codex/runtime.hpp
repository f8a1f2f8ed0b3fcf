#pragma once

// The program's one live connection to a Codex app server, in one of three start modes: reuse a
// server of this user already listening at the address (else start one), only connect (with
// retries), or always start one. A server this runtime starts is its own: it listens on a free
// loopback port, dies with the program, and is killed with its process group at shutdown. A
// reused server is never signalled.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/async/cancellation.hpp"
#include "quor_agent_codex/client.hpp"
#include "quor_agent_codex/server_processes.hpp"

namespace orvane {
class Runtime;
}

namespace quor::codex {

class CodexDiscovery;

enum class CodexAppServerMode : std::uint8_t { ensure, connect_only, always_spawn };
std::string_view mode_name(CodexAppServerMode mode);  // "Ensure", "ConnectOnly", "AlwaysSpawn"

inline constexpr std::string_view kDefaultListenUrl = "ws://127.0.0.1:15731";

struct CodexAppServerConfig {
    std::string executable = "auto";  // "auto", "codex" or "": found by discovery; else the command itself
    std::string listen_url = std::string(kDefaultListenUrl);
    std::string approval_policy = "untrusted";
    std::string sandbox_mode = "read-only";
    std::vector<std::pair<std::string, std::string>> environment;  // added to the started server's
    std::chrono::milliseconds startup_wait{250};
    std::chrono::milliseconds connect_retry_delay{250};
    std::uint64_t thread_list_limit = 30;
    std::uint64_t connect_attempts = 20;  // 0 counts as 1
    bool show_server_output = false;
    CodexAppServerMode mode = CodexAppServerMode::ensure;
    std::chrono::milliseconds connect_deadline = kConnectDeadline;
    std::chrono::milliseconds request_deadline = kRequestDeadline;
    // Where the owner of a listener at a configured address is read (net/tcp, net/tcp6); a
    // server the runtime starts is always checked in the system's own tables.
    std::filesystem::path proc_root = "/proc";
};

// The defaults, with the approval policy and sandbox mode from the environment.
CodexAppServerConfig codex_app_server_default_config();

struct CodexAppServerRuntime {
    std::optional<int> owned_server;  // the process group of a server this runtime started
    std::string listen_url;
    std::shared_ptr<CodexAppServerClient> client;
};

// Turns the configured executable text into the command a started server runs.
using CodexExecutableResolver = std::function<asio::awaitable<ConnectorResult<std::string>>(std::string configured)>;
// "auto", "codex" or blank through discovery, whose "--version" probes run on the runtime's
// blocking pool; any other text is the command itself, trimmed.
CodexExecutableResolver codex_discovery_resolver(orvane::Runtime& runtime, std::shared_ptr<CodexDiscovery> discovery);

// A free port on 127.0.0.1, found by binding port 0.
std::optional<std::uint16_t> free_loopback_port();
// The port of a ws:// address (80 when it names none).
std::optional<std::uint16_t> listen_url_port(std::string_view url);

// Starts a runtime by the configured mode. `stop` cancels it at any step; a server it started
// and could not connect to is stopped before it returns. A server is started with the command
// `resolve` gives; without a resolver only an explicit command can be started ("auto" is refused,
// never guessed).
asio::awaitable<ConnectorResult<CodexAppServerRuntime>> codex_app_server_runtime_run(
    CodexAppServerConfig config, CodexServerProcesses& processes, orvane::async::CancellationToken stop,
    SessionEventSender session_events, CodexExecutableResolver resolve = {});

// Connects with up to `connect_attempts` attempts, `connect_retry_delay` apart.
asio::awaitable<ConnectorResult<std::shared_ptr<CodexAppServerClient>>> codex_app_server_connect_with_retry(
    const CodexAppServerConfig& config, const orvane::async::CancellationToken& stop,
    const SessionEventSender& session_events);

// The client stops first (at most `client_bound`), then an owned server is killed and reaped.
asio::awaitable<void> codex_app_server_runtime_shutdown(CodexAppServerRuntime runtime, CodexServerProcesses& processes,
                                                        std::chrono::milliseconds client_bound,
                                                        std::chrono::milliseconds process_bound);

}  // namespace quor::codex
