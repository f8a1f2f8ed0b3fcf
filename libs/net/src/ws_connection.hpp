#pragma once

// Inside the WebSocket transport: one open connection (a Beast stream over the layer of
// ws_layer.hpp, on its strand) and the two halves handed out for it. Client and server
// connections share this code, and since plain and TLS connections share one stream type, Beast's
// reading, writing and closing are compiled once (ws_stream.cpp), as are the client's handshake
// (ws_handshake.cpp) and the test server's.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <memory>

#include "net/ws_transport.hpp"
#include "ws_layer.hpp"

namespace orvane::net::detail {

namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using Strand = asio::strand<asio::any_io_executor>;
using Ws = websocket::stream<WsLayer>;

inline constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
inline constexpr std::size_t kIncomingCapacity = 64;

struct Connection {
    Connection(Strand s, WsLayer layer) : strand(std::move(s)), ws(std::move(layer)) {}
    Strand strand;
    Ws ws;
    beast::flat_buffer buffer;
};

}  // namespace orvane::net::detail

namespace orvane::net {

// What the halves hold. When the last half goes, the socket is closed (a reset if no close frame
// was sent), which also ends the reading task.
class WsConnectionCore {
public:
    virtual ~WsConnectionCore() = default;
    virtual asio::awaitable<std::expected<void, std::string>> send(WsMessage message) = 0;
    virtual asio::awaitable<std::expected<void, std::string>> close(std::uint16_t code) = 0;
};

}  // namespace orvane::net

namespace orvane::net::detail {

// Starts reading the opened connection into the receiving half and hands out both halves.
WsStream start_connection(std::shared_ptr<Connection> c);

}  // namespace orvane::net::detail

namespace orvane::net::detail {

using Opened = std::expected<std::pair<WsStream, WsHandshakeResponse>, TransportError>;
using Deadline = std::chrono::steady_clock::time_point;

// The client's WebSocket handshake over an opened layer, then the connection (ws_handshake.cpp).
asio::awaitable<Opened> client_handshake(std::shared_ptr<Connection> c, const WsClientRequest& request,
                                         Deadline deadline);
// The client's WebSocket handshake over a connected TCP stream.
asio::awaitable<Opened> open_plain(Strand strand, beast::tcp_stream tcp, const WsClientRequest& request,
                                   Deadline deadline);
// TLS with SNI and host name verification, then the client's handshake (ws_tls_client.cpp).
asio::awaitable<Opened> open_tls(Strand strand, beast::tcp_stream tcp, const WsClientRequest& request,
                                 Deadline deadline);

// An error's text, with a timeout named as the connect deadline.
std::string error_text(const beast::error_code& ec);
// A host as the URI writes it, without the brackets of an IPv6 address.
std::string without_brackets(std::string_view host);

}  // namespace orvane::net::detail
