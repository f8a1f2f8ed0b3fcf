// The WebSocket client's connection steps: TCP, the HTTP CONNECT tunnel of a proxy, then the TLS
// and WebSocket handshakes of ws_tls.cpp and ws_plain.cpp, all on one strand.
#include <boost/asio/this_coro.hpp>
#include <boost/asio/write.hpp>

#include "ws_connection.hpp"

namespace orvane::net {

namespace detail {

std::string error_text(const beast::error_code& ec) {
    if (ec == beast::error::timeout) return "connect timed out";
    return ec.message();
}

std::string without_brackets(std::string_view host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return std::string(host.substr(1, host.size() - 2));
    return std::string(host);
}

}  // namespace detail

using namespace detail;
using tcp = boost::asio::ip::tcp;

asio::awaitable<std::expected<void, std::string>> WsSendHalf::send(WsMessage message) {
    return core_->send(std::move(message));
}

asio::awaitable<std::expected<void, std::string>> WsSendHalf::send_binary(std::string data) {
    WsMessage message{WsMessage::Kind::binary, std::move(data)};
    auto op = core_->send(std::move(message));
    co_return co_await std::move(op);
}

asio::awaitable<std::expected<void, std::string>> WsSendHalf::close() { return core_->close(); }

namespace {

constexpr std::size_t kMaxConnectReply = 8192;

asio::awaitable<Opened> connect_on_strand(Strand strand, WsClientRequest request, std::optional<WsProxyHop> proxy,
                                          std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const auto fail = [&](std::string text) -> Opened {
        return std::unexpected(TransportError::connection(std::move(text)));
    };
    const std::string prefix = proxy ? "proxy connect: " : "";
    const std::string connect_host = without_brackets(proxy ? proxy->host : request.host);
    const std::uint16_t connect_port = proxy ? proxy->port : request.port;

    beast::tcp_stream tcp(strand);
    tcp::resolver resolver(strand);
    auto [rec, endpoints] = co_await resolver.async_resolve(connect_host, std::to_string(connect_port), kTuple);
    if (rec) co_return fail(prefix + rec.message());
    if (endpoints.empty()) co_return fail(prefix + "could not resolve to any address");
    tcp.expires_at(deadline);
    auto [cec, endpoint] = co_await tcp.async_connect(endpoints, kTuple);
    if (cec) co_return fail(prefix + error_text(cec));
    // Audio packets and the last one above all must not wait for the peer's delayed ACK.
    beast::error_code nodelay_ec;
    tcp.socket().set_option(tcp::no_delay(true), nodelay_ec);

    if (proxy) {
        auto [wec, written] = co_await asio::async_write(tcp, asio::buffer(proxy->connect_head), kTuple);
        if (wec) co_return fail("proxy CONNECT write: " + error_text(wec));
        if (written == 0) co_return fail("proxy CONNECT write: failed to write whole buffer");
        // One byte at a time, so nothing after the reply head is taken from the tunnel.
        std::string reply;
        while (reply.size() < kMaxConnectReply && !reply.ends_with("\r\n\r\n")) {
            char byte = 0;
            auto [rec2, n] = co_await tcp.async_read_some(asio::buffer(&byte, 1), kTuple);
            if (rec2 == asio::error::eof || (!rec2 && n == 0)) break;
            if (rec2) co_return fail("proxy CONNECT read: " + error_text(rec2));
            reply.push_back(byte);
        }
        if (proxy->accept_reply) {
            if (auto ok = proxy->accept_reply(reply); !ok) co_return fail(std::move(ok.error()));
        }
    }

    if (request.scheme == "wss") co_return co_await open_tls(strand, std::move(tcp), request, deadline);
    co_return co_await open_plain(strand, std::move(tcp), request, deadline);
}

}  // namespace

asio::awaitable<Opened> open_websocket(WsClientRequest request, std::optional<WsProxyHop> proxy,
                                       std::chrono::milliseconds limit) {
    auto strand = asio::make_strand(co_await asio::this_coro::executor);
    // co_spawn needs a default-constructible result, hence the optional.
    auto task = [strand, request = std::move(request), proxy = std::move(proxy),
                 limit]() mutable -> asio::awaitable<std::optional<Opened>> {
        auto connect = connect_on_strand(strand, std::move(request), std::move(proxy), limit);
        co_return co_await std::move(connect);
    };
    auto op = asio::co_spawn(strand, std::move(task), asio::use_awaitable);
    auto result = co_await std::move(op);
    co_return std::move(*result);
}

}  // namespace orvane::net
