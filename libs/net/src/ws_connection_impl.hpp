/*
 * Opens a WebSocket connection as a client and splits it into a sending and a receiving half.
 * client_handshake sets the time limits, size limit and extra headers before the upgrade request
 * goes out, and on success calls start_connection, which spawns the reading task and creates the
 * core given to both halves. Incoming messages travel from that task through a bounded channel,
 * while sends and closes run as tasks directly on the stream. All of them run on the connection's
 * strand, and each task holds the connection by shared pointer, so it outlives the operation in
 * progress.
 */
#pragma once

// The templates behind ws_connection.hpp. Included only by the files that instantiate them for one
// stream type each.

#include <boost/asio/post.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/websocket.hpp>

#include "ws_connection.hpp"

namespace orvane::net::detail {

template <class Stream>
class Core final : public WsConnectionCore {
public:
    explicit Core(std::shared_ptr<Connection<Stream>> c) : c_(std::move(c)) {}
    ~Core() override {
        // The last half may be dropped on another thread, so the close is posted to the strand.
        // The lambda keeps its own pointer because this object is gone by the time it runs.
        // Closing makes the pending read fail, which ends the reader.
        asio::post(c_->strand, [c = c_] { beast::get_lowest_layer(c->ws).close(); });
    }

    // The message moves into the task, so its bytes stay valid until the write ends. Beast allows
    // one write at a time: await one send before starting the next.
    asio::awaitable<std::expected<void, std::string>> send(WsMessage message) override {
        // GCC 12 frees a capturing lambda twice when it is created inside a co_await expression:
        // every task lambda here is a named local first.
        auto task = [c = c_, message = std::move(message)]() -> asio::awaitable<std::expected<void, std::string>> {
            c->ws.binary(message.kind == WsMessage::Kind::binary);
            auto [ec, n] = co_await c->ws.async_write(asio::buffer(message.data), kTuple);
            if (ec) co_return std::unexpected(ec.message());
            co_return std::expected<void, std::string>{};
        };
        auto op = asio::co_spawn(c_->strand, std::move(task), asio::use_awaitable);
        co_return co_await std::move(op);
    }

    asio::awaitable<std::expected<void, std::string>> close() override {
        auto task = [c = c_]() -> asio::awaitable<std::expected<void, std::string>> {
            auto [ec] = co_await c->ws.async_close(websocket::close_code::normal, kTuple);
            if (ec) co_return std::unexpected(ec.message());
            co_return std::expected<void, std::string>{};
        };
        auto op = asio::co_spawn(c_->strand, std::move(task), asio::use_awaitable);
        co_return co_await std::move(op);
    }

private:
    std::shared_ptr<Connection<Stream>> c_;
};

// The reader holds the connection but not the core: holding the core would keep its destructor,
// and so the closing of the socket, from ever running.
template <class Stream>
void spawn_reader(std::shared_ptr<Connection<Stream>> c, orvane::async::Sender<WsIncoming> tx) {
    asio::co_spawn(
        c->strand,
        [c, tx = std::move(tx)]() mutable -> asio::awaitable<void> {
            for (;;) {
                // async_read appends to the buffer, so without this a message would begin with the
                // bytes of the one before it.
                c->buffer.clear();
                auto [ec, n] = co_await c->ws.async_read(c->buffer, kTuple);
                // Values are built as named locals before co_await: GCC 12 mishandles braced
                // temporaries inside a co_await expression.
                if (ec) {
                    // A failed read counts as dropped unless the closing handshake ended it: a
                    // peer closing with 1000 yields WsClosed with 1000, a reset yields WsDropped
                    // with the error's text.
                    WsIncoming end = WsDropped{ec.message()};
                    if (ec == websocket::error::closed) {
                        const auto& reason = c->ws.reason();
                        end = WsClosed{static_cast<std::uint16_t>(reason.code),
                                       std::string(reason.reason.data(), reason.reason.size())};
                    }
                    (void)co_await tx.send(std::move(end));
                    co_return;
                }
                WsIncoming message = WsMessage{c->ws.got_text() ? WsMessage::Kind::text : WsMessage::Kind::binary,
                                               beast::buffers_to_string(c->buffer.data())};
                if (!co_await tx.send(std::move(message))) co_return;  // nobody reads any more
            }
        },
        asio::detached);
}

template <class Stream>
WsStream start_connection(std::shared_ptr<Connection<Stream>> c) {
    auto [tx, rx] = orvane::async::make_channel<WsIncoming>(kIncomingCapacity);
    spawn_reader(c, std::move(tx));
    auto core = std::make_shared<Core<Stream>>(c);
    return WsStream{WsSendHalf(core), WsReceiveHalf(std::move(rx), core)};
}

}  // namespace orvane::net::detail

namespace orvane::net::detail {

// 16 MiB, or 16,777,216 bytes; a larger incoming message fails the read and so ends the
// connection.
inline constexpr std::size_t kMaxMessageBytes = 16u << 20;
inline constexpr std::chrono::seconds kCloseHandshakeTimeout{2};

template <class Stream>
asio::awaitable<Opened> client_handshake(std::shared_ptr<Connection<Stream>> c, const WsClientRequest& request,
                                         Deadline deadline) {
    // The websocket stream keeps its own timers, and a deadline left on the TCP stream would later
    // cut an open connection.
    beast::get_lowest_layer(c->ws).expires_never();
    websocket::stream_base::timeout timeout{};
    // The handshake gets what is left until the deadline: 300 ms ahead gives 300 ms, while 50 ms
    // past would give a negative limit and is raised to 1 ms.
    timeout.handshake_timeout = std::max<std::chrono::steady_clock::duration>(
        deadline - std::chrono::steady_clock::now(), std::chrono::milliseconds(1));
    timeout.idle_timeout = websocket::stream_base::none();
    timeout.keep_alive_pings = false;
    c->ws.set_option(timeout);
    c->ws.read_message_max(kMaxMessageBytes);
    c->ws.set_option(websocket::stream_base::decorator([headers = request.headers](websocket::request_type& req) {
        for (const auto& header : headers) req.set(header.name, header.value);
    }));
    const bool default_port = (request.scheme == "ws" && request.port == 80) ||
                              (request.scheme == "wss" && request.port == 443);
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
    c->ws.set_option(timeout);

    WsHandshakeResponse info{response.result_int(), std::string(response.reason()), {}};
    for (const auto& field : response) {
        info.headers.push_back({std::string(field.name_string()), std::string(field.value())});
    }
    co_return std::pair{start_connection(c), std::move(info)};
}

}  // namespace orvane::net::detail
