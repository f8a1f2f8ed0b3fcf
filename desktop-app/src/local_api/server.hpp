#pragma once

// Starting the local API: its switch, its port rule, binding on 127.0.0.1 (the first port and the
// nine after it, then one the system picks), and the serving task. Binding happens before
// `start_local_api_server` returns, so the window can tell its pages the bound address; serving
// is a task on the runtime that lasts until the process ends.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/runtime.hpp"
#include "surfaces/procedures.hpp"
#include "net/http_server.hpp"

namespace orvane::platform {
class LoopbackSocketOwner;
}

namespace orvane::local_api {

using surfaces::ProcedureRouter;

inline constexpr std::string_view kLocalApiLog = "app_lib::local_api";
inline constexpr std::string_view kLocalApiDisabledVariable = "ORVANE_LOCAL_API_DISABLED";
inline constexpr std::string_view kLocalApiPortVariable = "ORVANE_LOCAL_API_PORT";

// Exactly "1", "true", "TRUE", "yes" or "YES" switches the service off.
bool local_api_switched_off(std::optional<std::string_view> value);
// The first port to try, from the variable's value (17831 when absent or not accepted).
std::uint16_t local_api_port(std::optional<std::string_view> value);

// Binds 127.0.0.1 on the first port or one of the nine after it (never past 65535), writing a
// warning for each that fails, then on a port the system picks.
std::expected<std::shared_ptr<net::HttpServer>, std::string> bind_loopback_listener(asio::any_io_executor executor,
                                                                                    std::uint16_t first_port);

struct RunningLocalApi {
    std::string base_url;  // "http://127.0.0.1:<port>"
    std::uint16_t port = 0;
    std::shared_ptr<net::HttpServer> server;
};

struct LocalApiServerParts {
    std::shared_ptr<const ProcedureRouter> router;
    // Who may connect: peers of this user only. Empty admits every peer (tests of the spine).
    std::shared_ptr<platform::LoopbackSocketOwner> socket_owner;
    net::HttpServerLimits limits;
    // Told after each call of megabytes; empty: nothing more than the heap's give-back.
    std::function<void()> after_large_call;
};

// Binds and starts serving; the error is "bind local API listener: ..." or "resolve local API
// listener address: ...". The serving task logs its own end.
std::expected<RunningLocalApi, std::string> start_local_api_server(Runtime& runtime, std::uint16_t first_port,
                                                                   LocalApiServerParts parts);

}  // namespace orvane::local_api
