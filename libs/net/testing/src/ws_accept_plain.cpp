/*
 * Puts an accepted socket straight into a plain WebSocket connection with its own strand and runs
 * serve_handshake on it.
 */
#include "ws_accept_impl.hpp"

namespace orvane::net::testing::detail {

asio::awaitable<std::optional<AcceptedWebSocket>> accept_plain(asio::ip::tcp::socket socket) {
    Strand strand = asio::make_strand(socket.get_executor());
    auto c = std::make_shared<Connection<PlainWs>>(strand, nullptr, std::move(socket));
    co_return co_await serve_handshake(c);
}

}  // namespace orvane::net::testing::detail
