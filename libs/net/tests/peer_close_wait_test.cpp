// The wait behind a request's `peer_gone`, on a real loopback connection whose reactor and whose
// waiting coroutine are driven by hand, so that a wake-up can be made to find nothing to read.
#include "peer_close_wait.hpp"

#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

namespace orvane::net {
namespace {

using tcp = asio::ip::tcp;

// A loopback connection: `served` is the server's end, `peer` the caller's.
struct LoopbackPair {
    asio::io_context sockets;
    tcp::acceptor acceptor{sockets, {asio::ip::address_v4::loopback(), 0}};
    tcp::socket peer{sockets};
    tcp::socket served{sockets};
    LoopbackPair() {
        peer.connect(acceptor.local_endpoint());
        served = acceptor.accept();
    }
};

// Shuts the peer's sending side unless told first that it is not needed: a look at the socket
// that held its thread would otherwise hold this test for good.
class PeerReleaser {
public:
    explicit PeerReleaser(tcp::socket& peer)
        : thread_([this, &peer] {
              std::unique_lock lock(mutex_);
              if (!changed_.wait_for(lock, std::chrono::seconds(30), [this] { return told_; })) {
                  boost::system::error_code ignored;
                  peer.shutdown(tcp::socket::shutdown_send, ignored);
              }
          }) {}
    ~PeerReleaser() {
        {
            std::lock_guard lock(mutex_);
            told_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool told_ = false;
    std::thread thread_;
};

// Readiness is only a hint: the byte that woke the wait can be gone before the wait looks (another
// thread's read took it). The wait then waits again and gives its thread back at once, where the
// connection's other work (the handler racing against it, on the same strand) goes on; the peer's
// close still ends it.
TEST(PeerCloseWait, AWakeUpThatFindsNothingWaitsAgainAndGivesItsThreadBack) {
    LoopbackPair connection;
    asio::io_context waiter;
    bool ended = false;
    asio::co_spawn(waiter, wait_for_peer_close(connection.served), [&ended](std::exception_ptr) { ended = true; });
    waiter.poll();  // armed
    ASSERT_FALSE(ended);

    const char byte = 'x';
    asio::write(connection.peer, asio::buffer(&byte, 1));
    // The reactor hands the readiness to the waiting coroutine's executor...
    ASSERT_EQ(connection.sockets.run_one(), 1u);
    // ...and the byte is taken before the coroutine runs.
    char taken = 0;
    ASSERT_EQ(connection.served.receive(asio::buffer(&taken, 1)), 1u);
    {
        const PeerReleaser releaser(connection.peer);
        waiter.poll();
        EXPECT_FALSE(ended) << "the look held its thread until the peer shut its side";
    }

    // The peer leaves: the wait ends.
    if (!ended) {
        connection.peer.shutdown(tcp::socket::shutdown_send);
        // The reactor stopped when it last ran out of work.
        connection.sockets.restart();
        ASSERT_EQ(connection.sockets.run_one(), 1u);
        waiter.poll();
        EXPECT_TRUE(ended);
    }
    waiter.poll();
}

// Data waiting means the peer is there: the wait lasts until it is cancelled, and the waiting
// data stays for the next request.
TEST(PeerCloseWait, WaitingDataKeepsTheWaitUntilItIsCancelled) {
    LoopbackPair connection;
    asio::io_context waiter;
    bool ended = false;
    asio::cancellation_signal cancel;
    asio::co_spawn(waiter, wait_for_peer_close(connection.served),
                   asio::bind_cancellation_slot(cancel.slot(), [&ended](std::exception_ptr) { ended = true; }));
    waiter.poll();
    const char byte = 'x';
    asio::write(connection.peer, asio::buffer(&byte, 1));
    ASSERT_EQ(connection.sockets.run_one(), 1u);
    waiter.poll();
    EXPECT_FALSE(ended);

    cancel.emit(asio::cancellation_type::terminal);
    waiter.poll();
    EXPECT_TRUE(ended);
    char next = 0;
    ASSERT_EQ(connection.served.receive(asio::buffer(&next, 1)), 1u);
    EXPECT_EQ(next, 'x');
}

}  // namespace
}  // namespace orvane::net
