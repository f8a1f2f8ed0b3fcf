// The client's opening handshake, over plain TCP or TLS alike.
#include <algorithm>
#include <boost/beast/websocket.hpp>

#include "ws_connection.hpp"

namespace orvane::net::detail {

namespace {

constexpr std::size_t kMaxMessageBytes = 16u << 20;
constexpr std::chrono::seconds kCloseHandshakeTimeout{2};

}  // namespace

// Takes the connection by value so the coroutine keeps it alive, but the request by reference: the
// caller must keep that until the handshake ends.
asio::awaitable<Opened> client_handshake(std::shared_ptr<Connection> c, const WsClientRequest& request,
                                         Deadline deadline) {
    c->ws.next_layer().tcp().expires_never();
    websocket::stream_base::timeout timeout{};
    timeout.handshake_timeout = std::max<std::chrono::steady_clock::duration>(
        deadline - std::chrono::steady_clock::now(), std::chrono::milliseconds(1));
    // With no idle limit and no pings, a connection that stays quiet is not closed for it.
    timeout.idle_timeout = websocket::stream_base::none();
    timeout.keep_alive_pings = false;
    c->ws.set_option(timeout);
    c->ws.read_message_max(kMaxMessageBytes);
    // The decorator owns a copy of the headers. As set replaces a field of the same name, the last
    // of two equal names wins.
    c->ws.set_option(websocket::stream_base::decorator([headers = request.headers](websocket::request_type& req) {
        for (const auto& header : headers) req.set(header.name, header.value);
    }));
    const bool default_port =
        (request.scheme == "ws" && request.port == 80) || (request.scheme == "wss" && request.port == 443);
    // The port is left out only when it is the scheme's default: wss on 443 sends the bare host,
    // ws on 443 sends the host followed by ":443".
    const std::string host = default_port ? request.host : request.host + ":" + std::to_string(request.port);
    websocket::response_type response;
    auto [ec] = co_await c->ws.async_handshake(response, host, request.target, kTuple);
    if (ec) {
        std::string text = ec.message();
        if (response.result_int() != 0) text += " (HTTP status " + std::to_string(response.result_int()) + ")";
        co_return std::unexpected(TransportError::connection(text));
    }
    // From here on only the closing handshake is limited.
    timeout.handshake_timeout = kCloseHandshakeTimeout;
    // Beast applies the same handshake limit to closing, so the value left from connecting has to
    // be replaced.
    c->ws.set_option(timeout);

    WsHandshakeResponse info{response.result_int(), std::string(response.reason()), {}};
    for (const auto& field : response) {
        info.headers.push_back({std::string(field.name_string()), std::string(field.value())});
    }
    // Reading starts only here, once the options are final and the response has been copied.
    co_return std::pair{start_connection(c), std::move(info)};
}

asio::awaitable<Opened> open_plain(Strand strand, beast::tcp_stream tcp, const WsClientRequest& request,
                                   Deadline deadline) {
    // The stream must already be connected; the deadline then covers only the WebSocket handshake.
    auto c = std::make_shared<Connection>(std::move(strand), plain_layer(std::move(tcp)));
    co_return co_await client_handshake(c, request, deadline);
}

}  // namespace orvane::net::detail
