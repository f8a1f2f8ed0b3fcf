// Reading, writing and closing of every WebSocket connection, plain or TLS, client or test
// server: the Beast operations compiled once, over the layer of ws_layer.hpp.
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/websocket.hpp>
#include <atomic>

#include "ws_connection.hpp"

namespace orvane::net::detail {

namespace {

// `token` without the cancellation slot of whoever awaits the operation.
template <class Token>
auto without_cancellation(Token token) {
    return asio::bind_cancellation_slot(asio::cancellation_slot(), std::move(token));
}

class Core final : public WsConnectionCore {
public:
    explicit Core(std::shared_ptr<Connection> c) : c_(std::move(c)) {}
    ~Core() override {
        // A connection whose closing handshake is under way ends with it; any other is cut now.
        if (closing_.load()) return;
        asio::post(c_->strand, [c = c_] { c->ws.next_layer().tcp().close(); });
    }

    asio::awaitable<std::expected<void, std::string>> send(WsMessage message) override {
        // GCC 12 frees a capturing lambda twice when it is created inside a co_await expression:
        // every task lambda here is a named local first.
        auto task = [c = c_, message = std::move(message)]() -> asio::awaitable<std::expected<void, std::string>> {
            // A peer that stops reading would hold this write for ever: past the deadline the
            // socket is closed, which ends the write (and the reading) with an error.
            auto timer = std::make_shared<asio::steady_timer>(c->strand, kWsWriteDeadline);
            auto timed_out = std::make_shared<bool>(false);
            timer->async_wait([c, timed_out](const beast::error_code& ec) {
                if (ec) return;
                *timed_out = true;
                beast::error_code ignored;
                c->ws.next_layer().tcp().socket().close(ignored);
            });
            c->ws.binary(message.kind == WsMessage::Kind::binary);
            auto [ec, n] = co_await c->ws.async_write(asio::buffer(message.data), kTuple);
            timer->cancel();
            if (*timed_out) {
                co_return std::unexpected("write timed out: the peer read nothing for " +
                                          std::to_string(kWsWriteDeadline.count()) + " ms");
            }
            if (ec) co_return std::unexpected(ec.message());
            co_return std::expected<void, std::string>{};
        };
        // The caller's cancellation is not handed to the write. Asio hands a cancellation to a
        // task spawned on another strand through a pointer into the task's state, posted to that
        // strand, and a write that ends meanwhile frees it: a session cancelled while it writes
        // crashed. A write ends on its own, at the latest at its deadline.
        auto op = asio::co_spawn(c_->strand, std::move(task), without_cancellation(asio::use_awaitable));
        co_return co_await std::move(op);
    }

    asio::awaitable<std::expected<void, std::string>> close(std::uint16_t code) override {
        // The close frame goes out on the connection's strand; the rest of the closing handshake
        // (the peer's answer, the end of the byte stream) is the connection's own business and
        // holds nobody up: the task keeps the connection until it ends, at the latest at the
        // closing handshake's deadline, even when both halves are dropped meanwhile.
        if (closing_.exchange(true)) co_return std::expected<void, std::string>{};
        auto task = [c = c_, code]() -> asio::awaitable<void> {
            auto [ec] = co_await c->ws.async_close(websocket::close_reason(code), kTuple);
            if (ec) c->ws.next_layer().tcp().close();
        };
        asio::co_spawn(c_->strand, std::move(task), asio::detached);
        co_return std::expected<void, std::string>{};
    }

private:
    std::shared_ptr<Connection> c_;
    std::atomic<bool> closing_{false};
};

void spawn_reader(std::shared_ptr<Connection> c, orvane::async::Sender<WsIncoming> tx) {
    asio::co_spawn(
        c->strand,
        [c, tx = std::move(tx)]() mutable -> asio::awaitable<void> {
            for (;;) {
                c->buffer.clear();
                auto [ec, n] = co_await c->ws.async_read(c->buffer, kTuple);
                // Values are built as named locals before co_await: GCC 12 mishandles braced
                // temporaries inside a co_await expression.
                if (ec) {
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

}  // namespace

WsStream start_connection(std::shared_ptr<Connection> c) {
    auto [tx, rx] = orvane::async::make_channel<WsIncoming>(kIncomingCapacity);
    spawn_reader(c, std::move(tx));
    auto core = std::make_shared<Core>(c);
    return WsStream{WsSendHalf(core), WsReceiveHalf(std::move(rx), core)};
}

}  // namespace orvane::net::detail
