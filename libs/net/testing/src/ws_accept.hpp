#pragma once

// The server side of a WebSocket connection, for the loopback test server: the opening handshake
// (plain or TLS) over an accepted socket, then the same two halves the client gets.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "net/ws_transport.hpp"

namespace orvane::net::testing::detail {

// A server TLS context; its certificate and key come from PEM files.
class ServerTls;
// Throws when a file cannot be used.
std::shared_ptr<ServerTls> make_server_tls(const std::string& certificate_chain, const std::string& private_key);

struct AcceptedWebSocket {
    WsStream stream;
    std::string target;                          // request target of the handshake
    std::map<std::string, std::string> headers;  // handshake request fields, names lower-cased
};

// Nothing when the TLS or WebSocket handshake fails.
asio::awaitable<std::optional<AcceptedWebSocket>> accept_websocket(asio::ip::tcp::socket socket,
                                                                   std::shared_ptr<ServerTls> tls);

}  // namespace orvane::net::testing::detail
