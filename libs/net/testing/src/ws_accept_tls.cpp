/*
 * Builds a TLS WebSocket connection with its own strand over the accepted socket and completes the
 * TLS handshake before serve_handshake reads the upgrade request.
 */
#include <boost/asio/ssl.hpp>

#include "ws_accept_impl.hpp"

namespace orvane::net::testing::detail {

asio::awaitable<std::optional<AcceptedWebSocket>> accept_tls(asio::ip::tcp::socket socket,
                                                             std::shared_ptr<ServerTls> tls) {
    Strand strand = asio::make_strand(socket.get_executor());
    auto c = std::make_shared<Connection<TlsWs>>(strand, tls->context, beast::tcp_stream(std::move(socket)),
                                                 *tls->context);
    // Runs on the layer under the WebSocket; on failure no HTTP is read.
    auto [hec] = co_await c->ws.next_layer().async_handshake(ssl::stream_base::server, kTuple);
    if (hec) co_return std::nullopt;
    co_return co_await serve_handshake(c);
}

}  // namespace orvane::net::testing::detail
