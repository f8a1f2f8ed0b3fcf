#include "peer_close_wait.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>

namespace orvane::net {

namespace {

using tcp = asio::ip::tcp;
constexpr auto kPeerCloseTuple = asio::as_tuple(asio::use_awaitable);

// Puts the socket's synchronous calls in non-blocking mode for as long as it lives, then back.
class NonBlockingLook {
public:
    explicit NonBlockingLook(tcp::socket& socket) : socket_(socket) {
        boost::system::error_code ec;
        was_ = socket_.non_blocking();
        socket_.non_blocking(true, ec);
        set_ = !ec;
    }
    ~NonBlockingLook() {
        boost::system::error_code ignored;
        if (set_ && !was_) socket_.non_blocking(false, ignored);
    }
    NonBlockingLook(const NonBlockingLook&) = delete;
    NonBlockingLook& operator=(const NonBlockingLook&) = delete;
    bool set() const { return set_; }

private:
    tcp::socket& socket_;
    bool was_ = false;
    bool set_ = false;
};

}  // namespace

asio::awaitable<void> wait_for_peer_close(tcp::socket& socket) {
    // A look that could wait would keep the thread, and with it the connection's strand and the
    // handler racing against this wait, until the peer sent something or left.
    const NonBlockingLook look(socket);
    while (look.set()) {
        auto [wait_ec] = co_await socket.async_wait(tcp::socket::wait_read, kPeerCloseTuple);
        if (wait_ec) co_return;
        char byte = 0;
        boost::system::error_code peek_ec;
        const std::size_t peeked = socket.receive(asio::buffer(&byte, 1), tcp::socket::message_peek, peek_ec);
        if (peek_ec == asio::error::would_block) continue;
        if (peek_ec || peeked == 0) co_return;
        break;
    }
    // The peer is there (or cannot be watched without holding the thread): the wait lasts until
    // it is cancelled.
    asio::steady_timer never(co_await asio::this_coro::executor, std::chrono::steady_clock::time_point::max());
    auto [never_ec] = co_await never.async_wait(kPeerCloseTuple);
    (void)never_ec;
}

}  // namespace orvane::net
