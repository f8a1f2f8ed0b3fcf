/*
 * Reads the upgrade request itself, accepts it on the WebSocket stream and starts the connection,
 * for whichever stream type Connection is instantiated with. A TLS stream must have finished its
 * own handshake before serve_handshake is called, since the request is read through it. Failure at
 * either step yields nothing.
 */
#pragma once

// The server's opening handshake for one stream type; ws_accept_plain.cpp and ws_accept_tls.cpp
// compile it once each.

#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <cctype>

#include "ws_accept.hpp"
#include "ws_connection.hpp"

namespace orvane::net::testing::detail {

using namespace orvane::net::detail;

class ServerTls {
public:
    std::shared_ptr<ssl::context> context;
};

// Reads the upgrade request (keeping its target and fields), then accepts it.
template <class Stream>
asio::awaitable<std::optional<AcceptedWebSocket>> serve_handshake(std::shared_ptr<Connection<Stream>> c) {
    namespace http = boost::beast::http;
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    auto [ec, n] = co_await http::async_read(c->ws.next_layer(), buffer, request, kTuple);
    if (ec) co_return std::nullopt;
    // Copied, because target() is a view into the request, which ends with this coroutine.
    std::string target(request.target());
    std::map<std::string, std::string> headers;
    for (const auto& field : request) {
        std::string name(field.name_string());
        for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        // Names that differ only in case share one key: "Host" and "HOST" both become "host", and
        // the last value stays.
        headers[name] = std::string(field.value());
    }
    auto [aec] = co_await c->ws.async_accept(request, kTuple);
    if (aec) co_return std::nullopt;
    AcceptedWebSocket accepted{start_connection(c), std::move(target), std::move(headers)};
    co_return accepted;
}

asio::awaitable<std::optional<AcceptedWebSocket>> accept_plain(asio::ip::tcp::socket socket);
asio::awaitable<std::optional<AcceptedWebSocket>> accept_tls(asio::ip::tcp::socket socket,
                                                             std::shared_ptr<ServerTls> tls);

}  // namespace orvane::net::testing::detail
