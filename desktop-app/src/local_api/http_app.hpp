#pragma once

// What the local API answers, over the loopback server of libs/net: the head checks every request
// passes before its body is read, the cross-origin answers, "/rpc" (every procedure, in the
// {"json","meta"} envelope), the public operations under "/api" (bare JSON in and out), the OpenAPI
// document (built once, with the app) and the local-agent event stream. Everything here is free
// of sockets; tests drive it with plain heads.
//
// The checks, in order, each answered with the error record:
//   - Host is exactly "127.0.0.1:<port>" or "localhost:<port>", else "FORBIDDEN" (403);
//   - an Origin, when present, is exactly the page origin, else "FORBIDDEN" (403);
//   - the method suits the route ("/rpc" takes POST only: every other method, GET included, gets
//     405 "Only GET and POST are allowed for RPC", since a cross-site GET comes without an Origin);
//   - a body comes as "application/json"; an empty body may come untyped; anything else, multipart
//     included, gets "UNSUPPORTED_MEDIA_TYPE" (415).

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "surfaces/procedures.hpp"
#include "net/http_server.hpp"

namespace orvane::local_api {

namespace asio = boost::asio;

using surfaces::LocalApiContext;
using surfaces::ProcedureRouter;
using surfaces::RpcError;

inline constexpr std::size_t kMaxEventStreams = 16;
inline constexpr std::size_t kMaxJsonDepth = 128;

// The event stream's body: runs until the peer goes.
using EventStreamRunner = std::function<asio::awaitable<void>(net::TextStreamSink&)>;

class LocalApiHttpApp final : public net::HttpService {
public:
    // `port` is the bound port the Host check expects; `open_stream` starts one event stream.
    LocalApiHttpApp(std::shared_ptr<const ProcedureRouter> router, LocalApiContext context, std::uint16_t port,
                    std::function<EventStreamRunner()> open_stream);

    std::optional<net::HttpServerResponse> check_head(const net::HttpRequestHead& head) override;
    net::HttpServerResponse body_unreadable(const net::HttpRequestHead& head, std::string_view reason) override;
    asio::awaitable<net::HttpReply> handle(net::HttpServerRequest request) override;

    // Called once each call of megabytes is done (see handle_rpc); set before serving.
    void after_large_calls(std::function<void()> done) { after_large_call_ = std::move(done); }
    // Set when the OpenAPI document could not be built: the catalogue and the router disagree,
    // and the service must not come up.
    const std::optional<std::string>& openapi_failure() const { return openapi_failure_; }

private:
    asio::awaitable<net::HttpReply> handle_rpc(net::HttpServerRequest request);
    asio::awaitable<net::HttpReply> handle_public(net::HttpServerRequest request);

    std::shared_ptr<const ProcedureRouter> router_;
    LocalApiContext context_;
    std::uint16_t port_;
    std::function<EventStreamRunner()> open_stream_;
    std::function<void()> after_large_call_;
    std::shared_ptr<std::atomic<std::size_t>> streams_ = std::make_shared<std::atomic<std::size_t>>(0);
    std::string openapi_text_;
    std::optional<std::string> openapi_failure_;
};

// The request body as the RPC transport reads it: empty gives null; otherwise the envelope's
// "json" member (absent: null). Rejections are the error records the transport answers with.
std::expected<nlohmann::json, RpcError> decode_rpc_body(std::string_view body);
// The body of a public operation: the input itself (empty gives null), under the same limits.
std::expected<nlohmann::json, RpcError> decode_plain_body(std::string_view body);

// True when `host` is one the service answers to on `port`.
bool is_loopback_host(std::string_view host, std::uint16_t port);

}  // namespace orvane::local_api
