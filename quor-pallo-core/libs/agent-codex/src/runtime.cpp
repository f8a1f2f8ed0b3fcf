/*
 * Brings up a client connected to a codex app-server, either one that already listens or one
 * started here as a child process, and takes both down again. codex_app_server_runtime_run chooses
 * the path from the configured mode, and its ensure mode tries a listener of the current user
 * before it falls back to starting a child. The spawning path resolves the executable, picks a
 * port, starts the process, checks who holds the listening socket, and only then connects. The
 * stop token is looked at between these steps, and a child still running is stopped before an
 * error is returned. A runtime carries a server id only when the server was started here, and
 * shutdown goes by that id to decide whether a process must be stopped.
 */
#include "quor_agent_codex/runtime.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <system_error>

#include "base/error.hpp"
#include "base/logging.hpp"
#include "base/utf8.hpp"
#include "platform/environment.hpp"
#include "platform/loopback_listener_owner.hpp"
#include "quor_agent_codex/discovery.hpp"
#include "quor_pallo_core/hook_channel.hpp"

namespace quor::codex {

namespace {

using namespace asio::experimental::awaitable_operators;
using core::ConnectorError;

constexpr std::string_view kRuntimeLog = "quor_agent_codex::app_server_runtime";

ConnectorError runtime_error(std::string text) { return ConnectorError(ConnectorError::Kind::other, std::move(text)); }

// Shared by the paths that end through cancellation, so that a stop is reported as such and not as
// the connect or listener failure it happened to interrupt.
ConnectorError stopped_error() { return runtime_error("codex app-server runtime stopped"); }

// Sleeps `delay`; false when `stop` came first.
asio::awaitable<bool> pause(std::chrono::milliseconds delay, const orvane::async::CancellationToken& stop) {
    if (stop.is_cancelled()) co_return false;
    asio::steady_timer timer(co_await asio::this_coro::executor, delay);
    // The two waits race and the loser is cancelled; index 0 means that the timer finished first.
    // The token is read once more below because both can become ready together, and then the stop
    // must win.
    auto woke = co_await (timer.async_wait(asio::use_awaitable) || stop.cancelled());
    co_return woke.index() == 0 && !stop.is_cancelled();
}

// Built anew for each connect attempt, so it picks up the listen_url that spawn_and_connect
// rewrites for every port it tries.
CodexClientParams client_params(const CodexAppServerConfig& config) {
    CodexClientParams params;
    params.listen_url = config.listen_url;
    params.policy.approval_policy = config.approval_policy;
    params.policy.sandbox_mode = config.sandbox_mode;
    params.thread_list_limit = config.thread_list_limit;
    params.connect_deadline = config.connect_deadline;
    params.request_deadline = config.request_deadline;
    return params;
}

// Blank text, "auto" and "codex" ask for a search. The comparison is exact after trimming: " auto
// " counts, while "Codex" or "/opt/bin/codex" is taken as a command to run.
bool means_discovery(std::string_view executable) {
    const std::string_view trimmed = orvane::utf8::trim_white_space(executable);
    return trimmed.empty() || trimmed == "auto" || trimmed == "codex";
}

// The runtime is held by reference for the whole search and must outlive it, while the discovery
// and the configured text belong to the coroutine.
asio::awaitable<ConnectorResult<std::string>> discover_command(orvane::Runtime& runtime,
                                                               std::shared_ptr<CodexDiscovery> discovery,
                                                               std::string configured) {
    if (!means_discovery(configured)) co_return std::string(orvane::utf8::trim_white_space(configured));
    ORVANE_CO_TRY(auto found,
                  co_await discovery->find_command_target(runtime, core::AgentCapability::Kind::app_server));
    co_return orvane::utf8::replace_invalid(found.string());
}

// A resolver, when given, receives the configured text untrimmed and decides alone. Without one
// only an explicit command works, and a value that asks for discovery is an error.
asio::awaitable<ConnectorResult<std::string>> resolve_command(const CodexExecutableResolver& resolve,
                                                              const std::string& executable) {
    if (resolve) {
        // Named: GCC 12 destroys a temporary inside a co_await twice.
        auto pending = resolve(executable);
        co_return co_await std::move(pending);
    }
    if (means_discovery(executable)) {
        co_return std::unexpected(
            runtime_error("codex executable \"" + executable + "\" needs discovery, which this runtime was not given"));
    }
    co_return std::string(orvane::utf8::trim_white_space(executable));
}

// Finds the home directory the child will see. The last CODEX_HOME entry of the configuration
// wins, just as later entries overwrite earlier ones in the child's environment. The process
// environment counts only when the configuration has no entry: an entry set to "" still hides the
// inherited value and the result is empty, so no directory is created.
std::optional<std::string> configured_codex_home(const CodexAppServerConfig& config) {
    std::optional<std::string> home;
    for (const auto& [name, value] : config.environment) {
        if (name == "CODEX_HOME") home = value;
    }
    if (!home) home = orvane::platform::env_var("CODEX_HOME");
    if (home && home->empty()) home.reset();
    return home;
}

std::string exit_text(const orvane::platform::ProcessOutcome& outcome) {
    if (outcome.exit_code) {
        const int code = *outcome.exit_code;
        // Negative codes are shown as their 32-bit pattern, which is how such statuses are usually
        // written: -1073741819 becomes 0xc0000005, while 1 stays "exit code: 1". The text needs at
        // most 11 bytes with its terminator, so the buffer holds it.
        if (code < 0) {
            char hex[16];
            std::snprintf(hex, sizeof hex, "0x%08x", static_cast<unsigned>(code));
            return std::string("exit code: ") + hex;
        }
        return "exit code: " + std::to_string(code);
    }
    if (outcome.term_signal) return "signal: " + std::to_string(*outcome.term_signal);
    return "an unknown status";
}

asio::awaitable<ConnectorResult<std::shared_ptr<CodexAppServerClient>>> connect_once(
    const CodexAppServerConfig& config, const orvane::async::CancellationToken& stop,
    const SessionEventSender& session_events) {
    co_return co_await CodexAppServerClient::connect(client_params(config), stop, session_events);
}

// Waits, as a connection would be retried, until the child's process group holds the socket that
// listens on its port. Fails at once when another program's socket listens there (`foreign` is
// then set), and when the port is still not the child's after the last attempt.
asio::awaitable<ConnectorResult<void>> await_own_listener(const CodexAppServerConfig& config, int group,
                                                          const orvane::async::CancellationToken& stop, bool& foreign) {
    const auto port = listen_url_port(config.listen_url);
    if (!port)
        co_return std::unexpected(runtime_error("codex app-server listen url has no port: " + config.listen_url));
    // The child's own processes and fds are only in the system's tables.
    const orvane::platform::LoopbackListenerOwner owners("/proc");
    // Zero attempts still means one look at the port.
    const std::uint64_t attempts = config.connect_attempts == 0 ? 1 : config.connect_attempts;
    for (std::uint64_t attempt = 1;; ++attempt) {
        // The group check has to come first, since listener_uid only tells that somebody listens.
        // An owner found after this check failed is counted as another program, even when its uid
        // is this user's own.
        if (owners.listener_held_by_process_group(*port, group)) co_return ConnectorResult<void>{};
        if (const auto owner = owners.listener_uid(*port)) {
            foreign = true;
            co_return std::unexpected(
                runtime_error("codex app-server port " + std::to_string(*port) +
                              " is held by another program (uid=" + std::to_string(*owner) +
                              "), not by the server we started; not connecting listen_url=" + config.listen_url));
        }
        // No pause follows the last look, so 3 attempts wait twice. A cancelled pause leaves the
        // loop by the same break, which is why the token is read again below to tell the two
        // endings apart.
        if (attempt >= attempts || !co_await pause(config.connect_retry_delay, stop)) break;
    }
    if (stop.is_cancelled()) co_return std::unexpected(stopped_error());
    co_return std::unexpected(
        runtime_error("codex app-server we started never listened on its port listen_url=" + config.listen_url));
}

// Starts of a server of our own, each on a freshly picked port, before its early exit is reported.
constexpr int kSpawnPortAttempts = 3;

// A server of our own on a free loopback port, and the client connected to it.
asio::awaitable<ConnectorResult<CodexAppServerRuntime>> spawn_and_connect(CodexAppServerConfig config,
                                                                          CodexServerProcesses& processes,
                                                                          orvane::async::CancellationToken stop,
                                                                          SessionEventSender session_events,
                                                                          const CodexExecutableResolver& resolve) {
    // Resolved once, before the loop, so each port attempt runs the same command. The resolver is
    // a reference into the caller's frame, which stays alive because the caller awaits this
    // coroutine.
    ORVANE_CO_TRY(auto command, co_await resolve_command(resolve, config.executable));
    if (stop.is_cancelled()) co_return std::unexpected(stopped_error());
    if (auto home = configured_codex_home(config)) {
        // The app server refuses a CODEX_HOME that does not exist.
        std::error_code ec;
        // Missing parent folders are made too, and a directory that already exists is no error.
        std::filesystem::create_directories(*home, ec);
        if (ec) co_return std::unexpected(runtime_error("create CODEX_HOME " + *home + ": " + ec.message()));
    }
    // Both outlive the loop: after a break, server names a child that is still running, and waited
    // tells whether its startup wait ended without a stop.
    int server = 0;
    bool waited = false;
    for (int attempt = 1;; ++attempt) {
        auto port = free_loopback_port();
        if (!port) co_return std::unexpected(runtime_error("no free loopback port for the codex app-server"));
        // config is this coroutine's own copy, so the new address reaches the child's arguments,
        // the listener check, the client and the returned runtime without touching the caller's
        // settings.
        config.listen_url = "ws://127.0.0.1:" + std::to_string(*port);
        ORVANE_LOG_INFO(kRuntimeLog, "spawning codex app-server supervisor codex_bin={} listen_url={}",
                        config.executable, config.listen_url);
        orvane::platform::ProcessRequest request;
        request.program = command;
        request.args = {"app-server", "--listen", config.listen_url};
        // The npm launcher is a Node script: its folder and the Node tool folders go first on PATH.
        if (auto path = codex_launch_path_env(command, core::process_env())) request.env_overrides["PATH"] = *path;
        // Applied after the launcher's PATH, so a PATH in the configuration replaces the computed
        // one.
        for (const auto& [name, value] : config.environment) request.env_overrides[name] = value;
        request.inherit_output = config.show_server_output;
        // Also catches a stop that arrived during the previous attempt, because the retries below
        // go round the loop without looking at the token.
        if (stop.is_cancelled()) co_return std::unexpected(stopped_error());
        auto started = co_await processes.start(std::move(request));
        // A process that cannot be started at all is reported at once under its own error kind;
        // only the outcomes after a successful start lead to another port.
        if (!started) {
            co_return std::unexpected(ConnectorError(ConnectorError::Kind::session_spawn_failed,
                                                     "spawn codex app-server: " + started.error().message()));
        }
        server = *started;
        // Gives the server time to fail early. Afterwards there are three cases: still running but
        // cancelled leaves the loop to be stopped below, still running after the full wait goes on
        // to the listener check, and an ended child is judged by its exit.
        waited = co_await pause(config.startup_wait, stop);
        auto ended = co_await processes.exited(server);
        if (!ended && !waited) break;
        if (!ended) {
            // The port is in the child's command line for every user to read: whoever binds it
            // first would be sent our requests and could answer with threads of its own. Only a
            // listener whose socket the child's own processes hold is connected to; another
            // program's on the port (which the child then cannot bind) is never, and the child
            // is started again on another port a few times.
            bool foreign = false;
            auto own = co_await await_own_listener(config, server, stop, foreign);
            if (own) break;
            // The child is stopped before either a retry or a return, so at most one server of
            // this call runs at a time.
            co_await processes.stop(server, std::chrono::milliseconds(1000));
            // Only a foreign listener earns another port. A child that never listened, or a stop
            // during the check, is returned as the error it is.
            if (foreign && attempt < kSpawnPortAttempts) {
                ORVANE_LOG_WARN(kRuntimeLog, "{}; trying another port", own.error().display());
                continue;
            }
            ORVANE_LOG_WARN(kRuntimeLog, "{}; supervisor shut down", own.error().display());
            co_return std::unexpected(own.error());
        }
        // The port was free when it was picked, but the server binds it only later: on a machine
        // making many short connections, one of them can take it in between, for a moment or (in
        // TIME_WAIT) for a minute, and the server ends at once. The program cannot tell that from
        // another failure, so a failed server is started again on another port a few times; what
        // the last one answered is reported.
        if (ended->exit_code != 0 && attempt < kSpawnPortAttempts) {
            ORVANE_LOG_WARN(kRuntimeLog, "codex app-server exited with {} listen_url={}; trying another port",
                            exit_text(*ended), config.listen_url);
            continue;
        }
        if (ended->exit_code == 0) co_return std::unexpected(runtime_error("codex app-server exited immediately"));
        co_return std::unexpected(runtime_error("codex app-server exited with " + exit_text(*ended)));
    }
    // The loop is left by break only with a running child: either its startup was cancelled,
    // handled here, or its listener was confirmed.
    if (!waited) {
        co_await processes.stop(server, std::chrono::milliseconds(1000));
        co_return std::unexpected(stopped_error());
    }
    ORVANE_LOG_INFO(kRuntimeLog, "codex app-server supervisor started; connecting runtime client listen_url={}",
                    config.listen_url);
    auto client = co_await codex_app_server_connect_with_retry(config, stop, session_events);
    if (!client) {
        ORVANE_LOG_WARN(kRuntimeLog,
                        "codex app-server runtime failed to connect after supervisor start listen_url={} error={}; "
                        "shutting down supervisor",
                        config.listen_url, client.error().display());
        // No runtime has been handed out yet, so the caller has no id by which to stop this child;
        // it must end here.
        co_await processes.stop(server, std::chrono::milliseconds(1000));
        co_return std::unexpected(client.error());
    }
    ORVANE_LOG_INFO(kRuntimeLog, "codex app-server runtime owns supervisor and client listen_url={}",
                    config.listen_url);
    // From here on the caller owns the server and has to pass the runtime to
    // codex_app_server_runtime_shutdown to end it.
    co_return CodexAppServerRuntime{server, config.listen_url, std::move(*client)};
}

}  // namespace

std::string_view mode_name(CodexAppServerMode mode) {
    switch (mode) {
        case CodexAppServerMode::connect_only: return "ConnectOnly";
        case CodexAppServerMode::always_spawn: return "AlwaysSpawn";
        case CodexAppServerMode::ensure: break;
    }
    return "Ensure";
}

// Both policies are asked for with no explicit choice, which yields their defaults; the other
// settings keep the initial values of the config type.
CodexAppServerConfig codex_app_server_default_config() {
    CodexAppServerConfig config;
    config.approval_policy = codex_approval_policy(std::nullopt);
    config.sandbox_mode = codex_sandbox_mode(std::nullopt);
    return config;
}

// The runtime is captured by reference and must outlive the resolver and each resolution begun
// through it.
CodexExecutableResolver codex_discovery_resolver(orvane::Runtime& runtime, std::shared_ptr<CodexDiscovery> discovery) {
    // The coroutine holds its own copies: the resolver may go before the resolution ends.
    return [&runtime, discovery = std::move(discovery)](std::string configured) {
        return discover_command(runtime, discovery, std::move(configured));
    };
}

// Binding to port 0 lets the system choose an unused port. The acceptor closes on return, so the
// child can bind the number, but nothing reserves it in between; spawn_and_connect makes up for
// that by trying again.
std::optional<std::uint16_t> free_loopback_port() {
    try {
        asio::io_context context;
        asio::ip::tcp::acceptor acceptor(context, asio::ip::tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
        return acceptor.local_endpoint().port();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::uint16_t> listen_url_port(std::string_view url) {
    std::string_view rest = url;
    if (!rest.starts_with("ws://")) return std::nullopt;
    rest.remove_prefix(5);
    rest = rest.substr(0, rest.find('/'));
    const auto colon = rest.rfind(':');
    // A missing port means 80, the default for ws. The bracket test covers an IPv6 host, whose
    // last colon belongs to the address: "[::1]" gives 80, while "[::1]:4500" goes on to read
    // 4500.
    if (colon == std::string_view::npos || rest.ends_with(']')) return 80;
    unsigned port = 0;
    for (char c : rest.substr(colon + 1)) {
        // Testing the value before it is multiplied keeps it below 655360, so a long run of digits
        // cannot overflow.
        if (c < '0' || c > '9' || port > 65535) return std::nullopt;
        port = port * 10 + static_cast<unsigned>(c - '0');
    }
    // Zero covers both ":0" and a colon with nothing after it. The upper bound is needed again
    // because the loop does not test the value after the last digit: "65536" is turned down only
    // here.
    if (port == 0 || port > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(port);
}

asio::awaitable<ConnectorResult<std::shared_ptr<CodexAppServerClient>>> codex_app_server_connect_with_retry(
    const CodexAppServerConfig& config, const orvane::async::CancellationToken& stop,
    const SessionEventSender& session_events) {
    // At least one attempt always runs, so last is set whenever the code after the loop reads it.
    const std::uint64_t attempts = config.connect_attempts == 0 ? 1 : config.connect_attempts;
    std::optional<ConnectorError> last;
    for (std::uint64_t attempt = 1; attempt <= attempts; ++attempt) {
        auto client = co_await connect_once(config, stop, session_events);
        if (client) {
            if (attempt > 1) {
                ORVANE_LOG_INFO(kRuntimeLog,
                                "connected codex app-server runtime client after retry attempt={} listen_url={}",
                                attempt, config.listen_url);
            }
            co_return client;
        }
        ORVANE_LOG_WARN(kRuntimeLog,
                        "codex app-server runtime client connect failed attempt={}/{} listen_url={} error={}", attempt,
                        attempts, config.listen_url, client.error().display());
        last.emplace(client.error());
        if (attempt < attempts && !co_await pause(config.connect_retry_delay, stop)) break;
    }
    // A stop can end the pause or make the connect itself fail; either way it is reported ahead of
    // the last connect error.
    if (stop.is_cancelled()) co_return std::unexpected(stopped_error());
    co_return std::unexpected(*last);
}

// config, stop, session_events and resolve live in this coroutine's frame, which lets the inner
// coroutines take references to them. processes is the caller's and must outlive the call.
asio::awaitable<ConnectorResult<CodexAppServerRuntime>> codex_app_server_runtime_run(
    CodexAppServerConfig config, CodexServerProcesses& processes, orvane::async::CancellationToken stop,
    SessionEventSender session_events, CodexExecutableResolver resolve) {
    ORVANE_LOG_INFO(kRuntimeLog, "starting codex app-server runtime mode={} listen_url={}", mode_name(config.mode),
                    config.listen_url);
    switch (config.mode) {
        case CodexAppServerMode::connect_only: {
            ORVANE_CO_TRY(auto client, co_await codex_app_server_connect_with_retry(config, stop, session_events));
            ORVANE_LOG_INFO(kRuntimeLog, "connected codex app-server runtime client listen_url={}", config.listen_url);
            // The empty server id marks the server as not ours, so shutdown closes the client and
            // leaves the server running.
            co_return CodexAppServerRuntime{std::nullopt, config.listen_url, std::move(client)};
        }
        case CodexAppServerMode::always_spawn:
            // The configured listen_url is not used on this path; a free loopback port replaces
            // it.
            co_return co_await spawn_and_connect(std::move(config), processes, std::move(stop),
                                                 std::move(session_events), resolve);
        case CodexAppServerMode::ensure: break;
    }
    // Only a listener of this user is reused: another user's server on the port would see every
    // prompt and answer every approval.
    const auto port = listen_url_port(config.listen_url);
    // An address without a usable port gives no owner, so no connection is tried and a server is
    // spawned.
    const auto owner =
        port ? orvane::platform::LoopbackListenerOwner(config.proc_root).listener_uid(*port) : std::nullopt;
    const unsigned self = orvane::platform::current_user_id();
    if (owner && *owner == self) {
        // One attempt without retries: a listener that does not answer properly is passed over in
        // favour of a new server.
        auto client = co_await connect_once(config, stop, session_events);
        if (client) {
            ORVANE_LOG_INFO(kRuntimeLog, "reusing existing codex app-server listen_url={}", config.listen_url);
            co_return CodexAppServerRuntime{std::nullopt, config.listen_url, std::move(*client)};
        }
        ORVANE_LOG_WARN(kRuntimeLog,
                        "codex app-server runtime could not connect to existing server listen_url={} error={}; "
                        "spawning supervisor",
                        config.listen_url, client.error().display());
    } else if (owner) {
        ORVANE_LOG_WARN(kRuntimeLog,
                        "codex app-server listener at listen_url={} belongs to uid={}, not to this user (uid={}); "
                        "not reusing it; spawning supervisor",
                        config.listen_url, *owner, self);
    } else {
        // The usual start: no server runs yet, so this program starts its own.
        ORVANE_LOG_DEBUG(kRuntimeLog,
                         "codex app-server runtime could not connect to existing server listen_url={} error=nothing "
                         "listens there; spawning supervisor",
                         config.listen_url);
    }
    // The connect above may have failed just because of a stop, and then no child should be
    // started.
    if (stop.is_cancelled()) co_return std::unexpected(stopped_error());
    co_return co_await spawn_and_connect(std::move(config), processes, std::move(stop), std::move(session_events),
                                         resolve);
}

// The client goes first, while its server is still there to talk to. Dropping the reference before
// the process is stopped releases this runtime's share; other holders keep the client object
// alive. Each step has its own time bound, and a runtime without a client or without an owned
// server skips that step.
asio::awaitable<void> codex_app_server_runtime_shutdown(CodexAppServerRuntime runtime, CodexServerProcesses& processes,
                                                        std::chrono::milliseconds client_bound,
                                                        std::chrono::milliseconds process_bound) {
    ORVANE_LOG_INFO(kRuntimeLog, "shutting down codex app-server runtime listen_url={} owns_supervisor={}",
                    runtime.listen_url, runtime.owned_server.has_value());
    if (runtime.client) co_await runtime.client->shutdown(client_bound);
    runtime.client.reset();
    if (runtime.owned_server) co_await processes.stop(*runtime.owned_server, process_bound);
}

}  // namespace quor::codex
