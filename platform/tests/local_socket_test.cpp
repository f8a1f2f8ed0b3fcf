/*
 * Exercises the stream socket from both ends, plus address parsing and a UDP datagram, over real
 * kernel sockets with the socket files in temporary folders. The ownership rules are checked on
 * plain numbers, while the listener tests look at what happens to a file already at the socket's
 * name. The connection tests share a fixture that runs the io_context just long enough to accept
 * one client. After that both ends are driven by blocking calls on the test's own thread, so each
 * step relies on the kernel having buffered what the step before it sent.
 */
#include "platform/local_socket.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_future.hpp>
#include <filesystem>
#include <fstream>

#include "platform/local_socket_server.hpp"
#include "platform/testing/fakes.hpp"
#include "platform/udp.hpp"

namespace {
using namespace orvane::platform;
namespace asio = boost::asio;

// The owner and file kind are passed in as values, so another user's or root's socket can be tried
// without a second account.
TEST(SocketFileCheck, RefusesForeignOrNonSocketFiles) {
    struct Case {
        SocketFileInfo info;
        unsigned expected;
        bool ok;
    } cases[] = {
        {{true, 1000}, 1000, true},
        {{true, 1001}, 1000, false},   // another user's socket
        {{false, 1000}, 1000, false},  // a plain file planted at the name
        {{true, 0}, 1000, false},      // root's socket is not ours either
    };
    for (const auto& c : cases) {
        EXPECT_EQ(check_socket_file(c.info, c.expected).has_value(), c.ok)
            << c.info.owner_uid << " " << c.info.is_socket;
    }
    EXPECT_TRUE(peer_allowed(1000, 1000));
    EXPECT_FALSE(peer_allowed(1001, 1000));
}

TEST(LocalSocket, ConnectToMissingSocketFails) {
    fakes::TempDir dir;
    EXPECT_FALSE(LocalStreamConnection::connect(dir.path() / "none").has_value());
}

TEST(LocalSocket, ListenerReplacesStaleSocketAndRefusesLiveOne) {
    fakes::TempDir dir;
    const auto path = dir.path() / "sock";
    asio::io_context io;
    {
        auto first = listen_local_socket(io.get_executor(), path);
        ASSERT_TRUE(first.has_value()) << first.error().message();
        // Masking with `all` leaves only the nine rwx bits, so the comparison demands exactly
        // 0600: any group or other access fails it.
        EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        auto second = listen_local_socket(io.get_executor(), path);
        EXPECT_FALSE(second.has_value()) << "a live listener keeps its name";
        // Simulate a crash: the acceptor goes away but the file stays.
        std::filesystem::path moved = dir.path() / "kept";
        // With the file moved aside, nothing that close() does to `path` can remove it. Moved
        // back, it is still a socket file, but nobody listens behind it.
        std::filesystem::rename(path, moved);
        (*first)->close();
        std::filesystem::rename(moved, path);
    }
    // Without a file here the next listen would succeed on a free name and prove nothing about
    // replacement.
    ASSERT_TRUE(std::filesystem::exists(path));
    auto again = listen_local_socket(io.get_executor(), path);
    EXPECT_TRUE(again.has_value()) << "a stale socket file is replaced";
}

TEST(LocalSocket, ListenerNeverReplacesPlainFile) {
    fakes::TempDir dir;
    const auto path = dir.path() / "sock";
    std::ofstream(path) << "x";
    asio::io_context io;
    EXPECT_FALSE(listen_local_socket(io.get_executor(), path).has_value());
    EXPECT_TRUE(std::filesystem::is_regular_file(path));
}

// A client connected to a listener of the test's own, and the server's end of that connection.
class ConnectedLocalSocket : public ::testing::Test {
protected:
    // Connecting before anyone accepts does not block, because the kernel queues the connection on
    // the listening socket. A failed ASSERT here makes gtest skip the test body, so tests may
    // dereference `client` and `server` unchecked.
    void SetUp() override {
        auto listening = listen_local_socket(io.get_executor(), dir.path() / "sock");
        ASSERT_TRUE(listening.has_value());
        listener = std::move(*listening);
        auto connected = LocalStreamConnection::connect(dir.path() / "sock");
        ASSERT_TRUE(connected.has_value()) << connected.error().message();
        client.emplace(std::move(*connected));
        asio::co_spawn(
            io,
            [this]() -> asio::awaitable<void> {
                auto socket = co_await listener->accept();
                if (socket) server.emplace(std::move(*socket));
            },
            asio::detached);
        // co_spawn only queues the coroutine; run() executes it here and returns once no work is
        // left. A failed accept leaves `server` empty, which the next line catches.
        io.run();
        ASSERT_TRUE(server.has_value());
    }

    // Order matters: members are destroyed in reverse, so the sockets and listener go before the
    // io_context they use, and the folder goes last.
    fakes::TempDir dir;
    asio::io_context io;
    // decltype does not evaluate the call, so no socket is opened here; it needs `io` declared
    // above it.
    decltype(listen_local_socket(io.get_executor(), {}))::value_type listener;
    std::optional<LocalStreamConnection> client;
    std::optional<LocalSocketListener::Socket> server;
};

TEST_F(ConnectedLocalSocket, RoundTripWithDeadlines) {
    const auto soon = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    EXPECT_TRUE(client->write_all("ping", soon).ok());
    char buffer[4];
    asio::read(*server, asio::buffer(buffer, 4));
    EXPECT_EQ(std::string(buffer, 4), "ping");
    // Nothing more comes: the read ends at its deadline rather than hanging.
    auto idle = client->read_exact(buffer, 1, std::chrono::steady_clock::now() + std::chrono::milliseconds(20));
    EXPECT_EQ(idle.status, IoStatus::timed_out);
    // The server has read all four bytes by now. On Linux, closing with unread input would give
    // the client a connection reset instead of an end of file.
    server->close();
    auto eof = client->read_exact(buffer, 1, soon);
    EXPECT_EQ(eof.status, IoStatus::eof);
}

// A caller that frames several parts in one write learns from how far it got which part failed.
TEST_F(ConnectedLocalSocket, AWriteThatStopsSaysHowFarItGot) {
    const auto soon = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    auto whole = client->write_all("frame", soon);
    EXPECT_TRUE(whole.ok());
    EXPECT_EQ(whole.transferred, 5u);
    // The server reads nothing: the socket's buffers fill, and the rest waits until the deadline.
    const std::string large(32 * 1024 * 1024, 'x');
    auto stalled = client->write_all(large, std::chrono::steady_clock::now() + std::chrono::milliseconds(50));
    EXPECT_EQ(stalled.status, IoStatus::timed_out);
    EXPECT_GT(stalled.transferred, 0u);
    EXPECT_LT(stalled.transferred, large.size());
    server->close();
    // The count belongs to one call: it is 0 here, not what the stalled write had reached. The
    // deadline is still seconds away, so a closed peer must show as an error, not a timeout.
    auto refused = client->write_all("more", soon);
    EXPECT_EQ(refused.status, IoStatus::error);
    EXPECT_EQ(refused.transferred, 0u);
}

TEST(SocketAddress, ParsesNumericForms) {
    EXPECT_TRUE(parse_socket_address("127.0.0.1:37641").has_value());
    auto v6 = parse_socket_address("[::1]:9");
    ASSERT_TRUE(v6.has_value());
    EXPECT_TRUE(v6->ipv6);
    // Among these are a host name, which is not looked up, a port above 65535, and IPv6 without
    // brackets, where the port cannot be told from the address.
    for (const char* bad : {"", "localhost:1", "127.0.0.1", "127.0.0.1:", "127.0.0.1:70000", "[::1]9", "::1:9"}) {
        EXPECT_FALSE(parse_socket_address(bad).has_value()) << bad;
    }
}

TEST(Udp, DatagramReachesLoopbackReceiver) {
    auto receiver = UdpReceiver::bind_loopback();
    ASSERT_TRUE(receiver.has_value());
    auto to = parse_socket_address("127.0.0.1:" + std::to_string(receiver->port()));
    // The receiver is already bound, so the datagram waits in its queue until receive() is called;
    // ten seconds is only the upper limit.
    send_datagram(*to, "hello");
    EXPECT_EQ(receiver->receive(std::chrono::seconds(10)), "hello");
}

}  // namespace
