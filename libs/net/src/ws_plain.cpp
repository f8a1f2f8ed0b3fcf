// The operations on the WebSocket stream over plain TCP, compiled once for every user of them, and
// the client's handshake over it.
#include "ws_connection_impl.hpp"

namespace orvane::net::detail {

template WsStream start_connection<PlainWs>(std::shared_ptr<Connection<PlainWs>>);

asio::awaitable<Opened> open_plain(Strand strand, beast::tcp_stream tcp, const WsClientRequest& request,
                                   Deadline deadline) {
    auto c = std::make_shared<Connection<PlainWs>>(std::move(strand), nullptr, std::move(tcp));
    co_return co_await client_handshake(c, request, deadline);
}

}  // namespace orvane::net::detail
