#include "local_api/server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <chrono>
#include <mutex>
#include <set>

#include "base/logging.hpp"
#include "local_api/events.hpp"
#include "local_api/http_app.hpp"
#include "platform/loopback_socket_owner.hpp"
#include "shell/app_config.hpp"
#include "surfaces/procedures.hpp"

namespace orvane::local_api {

using surfaces::kLocalAgentEventsPath;
using surfaces::kOpenApiDocumentPath;
using surfaces::kOpenApiPrefix;
using surfaces::kRpcPrefix;
using surfaces::LocalApiContext;

namespace {

constexpr auto kRefusalLogInterval = std::chrono::minutes(1);

// "A connection past the limit" at most once a minute.
class ConnectionLimitLog {
public:
    void refused() {
        const auto now = std::chrono::steady_clock::now();
        std::lock_guard lock(mutex_);
        ++refused_since_log_;
        if (logged_once_ && now - last_log_ < kRefusalLogInterval) return;
        ORVANE_LOG_WARN(kLocalApiLog, "[LocalApi] connection limit reached: closed {} connection(s)",
                        refused_since_log_);
        refused_since_log_ = 0;
        last_log_ = now;
        logged_once_ = true;
    }

private:
    std::mutex mutex_;
    std::chrono::steady_clock::time_point last_log_{};
    bool logged_once_ = false;
    std::size_t refused_since_log_ = 0;
};

constexpr std::uint32_t kLoopbackAddress = 0x7f000001;  // 127.0.0.1, host order

// Peers of this user only; each other user is logged once.
class PeerAdmission {
public:
    explicit PeerAdmission(std::shared_ptr<platform::LoopbackSocketOwner> owner) : owner_(std::move(owner)) {}
    bool admit(const net::LoopbackPeer& peer) {
        // The owner is looked up as the socket 127.0.0.1:<peer port>. A peer on another loopback
        // address (127.0.0.2, ...) may hold the very port one of our own connections holds on
        // 127.0.0.1, and would be taken for it: such a peer has no owner we can tell.
        const auto uid =
            peer.peer_address == kLoopbackAddress ? owner_->owner_uid(peer.server_port, peer.peer_port) : std::nullopt;
        if (uid && *uid == own_uid_) return true;
        std::lock_guard lock(mutex_);
        const std::int64_t key = uid ? static_cast<std::int64_t>(*uid) : -1;
        if (logged_.insert(key).second) {
            if (uid) {
                ORVANE_LOG_WARN(kLocalApiLog, "[LocalApi] refused a connection of another user uid={}", *uid);
            } else {
                ORVANE_LOG_WARN(kLocalApiLog, "[LocalApi] refused a connection whose owner is unknown");
            }
        }
        return false;
    }

private:
    std::shared_ptr<platform::LoopbackSocketOwner> owner_;
    std::uint32_t own_uid_ = platform::own_user_id();
    std::mutex mutex_;
    std::set<std::int64_t> logged_;
};

// The serving task: until the process ends, or the server fails.
asio::awaitable<void> serve_local_api(std::shared_ptr<net::HttpServer> server, std::shared_ptr<LocalApiHttpApp> app,
                                      net::HttpServerLimits limits, net::HttpServerHooks hooks) {
    auto ended = co_await server->serve(std::move(app), limits, std::move(hooks));
    if (!ended) {
        ORVANE_LOG_WARN(kLocalApiLog, "[LocalApi] loopback API failed to start: serve local API: {}", ended.error());
    }
}

}  // namespace

bool local_api_switched_off(std::optional<std::string_view> value) {
    if (!value) return false;
    for (std::string_view on : {"1", "true", "TRUE", "yes", "YES"}) {
        if (*value == on) return true;
    }
    return false;
}

std::uint16_t local_api_port(std::optional<std::string_view> value) {
    // One port rule for the server and the window: the first of the shell's ten.
    return shell::local_api_ports(value).front();
}

std::expected<std::shared_ptr<net::HttpServer>, std::string> bind_loopback_listener(asio::any_io_executor executor,
                                                                                    std::uint16_t first_port) {
    for (unsigned offset = 0; offset < 10; ++offset) {
        const unsigned port = first_port + offset;
        if (port > 65535) break;
        auto bound = net::HttpServer::bind_loopback(executor, static_cast<std::uint16_t>(port));
        if (bound) return bound;
        ORVANE_LOG_WARN(kLocalApiLog, "[LocalApi] bind failed addr=127.0.0.1:{}: {}", port, bound.error());
    }
    auto fallback = net::HttpServer::bind_loopback(executor, 0);
    if (!fallback) return std::unexpected("bind local API listener: " + fallback.error());
    return fallback;
}

std::expected<RunningLocalApi, std::string> start_local_api_server(Runtime& runtime, std::uint16_t first_port,
                                                                   LocalApiServerParts parts) {
    auto server = bind_loopback_listener(runtime.executor(), first_port);
    if (!server) return std::unexpected(server.error());
    auto port = (*server)->local_port();
    if (!port) {
        (*server)->stop();
        return std::unexpected("resolve local API listener address: " + port.error());
    }
    RunningLocalApi running{"http://127.0.0.1:" + std::to_string(*port), *port, *server};
    auto app = std::make_shared<LocalApiHttpApp>(parts.router, LocalApiContext{running.base_url}, *port, [] {
        EventStreamRunner runner =
            [receiver = local_agent_channel().subscribe()](net::TextStreamSink& sink) mutable -> asio::awaitable<void> {
            co_await run_local_agent_stream(std::move(receiver), sink, steady_keep_alive_timer());
        };
        return runner;
    });
    app->after_large_calls(std::move(parts.after_large_call));
    if (app->openapi_failure()) {
        (*server)->stop();
        return std::unexpected("build OpenAPI document: " + *app->openapi_failure());
    }
    net::HttpServerHooks hooks;
    auto limit_log = std::make_shared<ConnectionLimitLog>();
    hooks.connection_refused = [limit_log] { limit_log->refused(); };
    if (parts.socket_owner) {
        auto admission = std::make_shared<PeerAdmission>(parts.socket_owner);
        hooks.admit_peer = [admission](const net::LoopbackPeer& peer) { return admission->admit(peer); };
    }
    ORVANE_LOG_INFO(kLocalApiLog,
                    "[LocalApi] loopback API listening base_url={} rpc_prefix={} openapi_prefix={} document={} "
                    "events={}",
                    running.base_url, kRpcPrefix, kOpenApiPrefix, kOpenApiDocumentPath, kLocalAgentEventsPath);
    asio::co_spawn(runtime.executor(), serve_local_api(*server, app, parts.limits, hooks), asio::detached);
    return running;
}

}  // namespace orvane::local_api
