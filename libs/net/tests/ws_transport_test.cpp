// The WebSocket client against a real loopback server (plain and TLS): its connect deadline with
// the name lookup inside it, host and authority checks, and a close that does not wait for the
// peer's answer.
#include "net/ws_transport.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "net/http_client.hpp"
#include "net/testing/loopback_ws_server.hpp"
#include "net/tls_trust.hpp"

namespace orvane::net {
namespace {

using testing::LoopbackWsServer;
using testing::ServerConnection;
using testing::ServerMessage;

// Runs one coroutine to its end on two threads (so a missing strand shows); a hang fails the
// test instead of holding the run.
template <class F>
auto run_ws_coroutine(F make) {
    asio::io_context context;
    auto work = asio::make_work_guard(context);
    auto future = asio::co_spawn(context, make(), asio::use_future);
    std::thread a([&] { context.run(); });
    std::thread b([&] { context.run(); });
    const bool ready = future.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    work.reset();
    if (!ready) context.stop();
    a.join();
    b.join();
    if (!ready) throw std::runtime_error("coroutine did not finish in time");
    return future.get();
}

WsClientRequest request_to(std::string scheme, std::string host, std::uint16_t port, std::string target = "/") {
    return WsClientRequest{.uri = scheme + "://" + host + ":" + std::to_string(port) + target,
                           .scheme = scheme,
                           .host = host,
                           .port = port,
                           .target = target,
                           .headers = {}};
}

// Answers each message with the same bytes, and closes when told "bye".
asio::awaitable<void> echo_until_bye(ServerConnection& c) {
    for (;;) {
        auto message = co_await c.read();
        if (!message) co_return;
        if (message->data == "bye") {
            co_await c.close();
            co_return;
        }
        co_await c.write(*message);
    }
}

// Connects, has "ping-me" echoed, says "bye" and reads the close: "ok <status>" or what failed.
std::string echo_round_trip(WsClientRequest request) {
    return run_ws_coroutine([&]() -> asio::awaitable<std::string> {
        auto connected = co_await open_websocket(request, std::nullopt, std::chrono::seconds(10));
        if (!connected) co_return connected.error().display();
        auto& [stream, response] = *connected;
        if (!co_await stream.sender.send_binary("ping-me")) co_return "send failed";
        auto echoed = co_await stream.receiver.incoming().recv();
        if (!echoed || !std::holds_alternative<WsMessage>(*echoed) || std::get<WsMessage>(*echoed).data != "ping-me") {
            co_return "no echo";
        }
        (void)co_await stream.sender.send_binary("bye");
        auto closed = co_await stream.receiver.incoming().recv();
        if (!closed || !std::holds_alternative<WsClosed>(*closed)) co_return "no close frame";
        co_return "ok " + std::to_string(response.status);
    });
}

TEST(WsTransport, EchoesAndSeesTheServersCloseWithTheHandshakeFields) {
    std::string seen;
    LoopbackWsServer server([&](ServerConnection& c) -> asio::awaitable<void> {
        seen = c.headers["x-api-app-key"] + "|" + c.target;
        co_await echo_until_bye(c);
    });
    auto request = request_to("ws", "127.0.0.1", server.port(), "/api/x?y=1");
    request.headers.push_back({"X-Api-App-Key", "app"});
    EXPECT_EQ(echo_round_trip(request), "ok 101");
    EXPECT_EQ(seen, "app|/api/x?y=1");
}

TEST(WsTransport, SilentServerHitsTheConnectDeadline) {
    LoopbackWsServer server(echo_until_bye);
    server.set_silent(true);
    const auto result = run_ws_coroutine([&]() -> asio::awaitable<std::string> {
        auto connected = co_await open_websocket(request_to("ws", "127.0.0.1", server.port()), std::nullopt,
                                                 std::chrono::milliseconds(200));
        co_return connected ? "connected" : connected.error().display();
    });
    EXPECT_TRUE(result.starts_with("connection error: ")) << result;
}

// Closing does not wait for the peer's answer: the close frame goes out, the caller goes on, and
// the closing handshake still completes after both halves are dropped.
TEST(WsTransport, CloseGoesOnWithoutThePeersAnswerAndTheHandshakeOutlivesTheHalves) {
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    bool let_go = false;
    const auto let_the_server_go = [&] {
        if (!std::exchange(let_go, true)) release.set_value();
    };
    std::promise<bool> close_seen;
    auto server_saw_close = close_seen.get_future();
    LoopbackWsServer server([&](ServerConnection& c) -> asio::awaitable<void> {
        if (!co_await c.read()) co_return;
        ServerMessage ready{true, "ready"};
        if (!co_await c.write(std::move(ready))) co_return;
        // This server's only thread is busy elsewhere: the client's close frame waits unanswered.
        (void)released.wait_for(std::chrono::seconds(60));
        while (co_await c.read()) {
        }
        close_seen.set_value(c.client_sent_close);
    });
    const auto result = run_ws_coroutine([&]() -> asio::awaitable<std::string> {
        auto connected = co_await open_websocket(request_to("ws", "127.0.0.1", server.port()), std::nullopt,
                                                 std::chrono::seconds(10));
        if (!connected) co_return connected.error().display();
        {
            WsStream stream = std::move(connected->first);
            if (!co_await stream.sender.send_binary("hello")) co_return "send failed";
            auto ready = co_await stream.receiver.incoming().recv();
            if (!ready || !std::holds_alternative<WsMessage>(*ready)) co_return "no ready";
            auto closed = co_await stream.sender.close();
            if (!closed) co_return "close: " + closed.error();
        }
        let_the_server_go();
        co_return "closed";
    });
    let_the_server_go();
    EXPECT_EQ(result, "closed");
    ASSERT_EQ(server_saw_close.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_TRUE(server_saw_close.get());
}

// The name lookup counts against the connect deadline: a resolver that never answers ends in a
// timeout, and the one a test brings in is the one asked.
TEST(WsTransport, NameLookupRunsUnderTheConnectDeadline) {
    LoopbackWsServer server(echo_until_bye);
    auto pending =
        std::make_shared<std::vector<std::function<void(std::expected<std::vector<std::string>, std::string>)>>>();
    const HostResolver never_answers = [pending](std::string, auto done) {
        pending->push_back(std::move(done));  // kept, never called
    };
    const HostResolver loopback = [](std::string host, auto done) {
        if (host == "stand-in.test") return done(std::vector<std::string>{"127.0.0.1"});
        done(std::unexpected(std::string("unknown host")));
    };
    struct Case {
        const char* name;
        HostResolver resolver;
        std::chrono::milliseconds deadline;
        std::string expected;
    };
    const Case cases[] = {
        {"never answers", never_answers, std::chrono::milliseconds(300), "connection error: connect timed out"},
        {"answers", loopback, std::chrono::seconds(30), "connected"},
    };
    for (const auto& test_case : cases) {
        const auto result = run_ws_coroutine([&]() -> asio::awaitable<std::string> {
            auto request = request_to("ws", "stand-in.test", server.port());
            auto open = open_websocket(request, std::nullopt, test_case.deadline, test_case.resolver);
            auto connected = co_await std::move(open);
            co_return connected ? "connected" : connected.error().display();
        });
        EXPECT_EQ(result, test_case.expected) << test_case.name;
    }
    EXPECT_EQ(pending->size(), 1u);
}

class WsTransportTls : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new platform::fakes::TempDir();
        certs_ = new testing::TestCertificates(testing::make_test_certificates(dir_->path()));
    }
    static void TearDownTestSuite() {
        delete certs_;
        delete dir_;
    }
    void TearDown() override { set_extra_ca_file(std::nullopt); }
    static inline platform::fakes::TempDir* dir_ = nullptr;
    static inline testing::TestCertificates* certs_ = nullptr;
};

// The server's certificate is checked against the trust store, for the name asked: "localhost"
// and 127.0.0.1 are in it, 127.0.0.2 is not.
TEST_F(WsTransportTls, VerifiesTheAuthorityAndTheHostName) {
    LoopbackWsServer server(echo_until_bye, certs_->server);
    struct Case {
        const char* name;
        bool trusted;
        std::string host;
        std::string expected;  // the start of the outcome
    };
    const Case cases[] = {
        {"given authority", true, "localhost", "ok 101"},
        {"unknown authority", false, "localhost", "connection error: "},
        {"another host name", true, "127.0.0.2", "connection error: "},
    };
    for (const auto& c : cases) {
        set_extra_ca_file(c.trusted ? std::optional<std::string>(certs_->ca_file.string()) : std::nullopt);
        const auto result = echo_round_trip(request_to("wss", c.host, server.port(), "/tls"));
        EXPECT_TRUE(result.starts_with(c.expected)) << c.name << ": " << result;
        if (!c.trusted) {
            EXPECT_NE(result.find("certificate verify failed"), std::string::npos) << result;
        }
    }
}

// The HTTP client shares the trust store. The WebSocket server answers a plain GET with an HTTP
// error past TLS, so only the verification's outcome is checked.
TEST_F(WsTransportTls, HttpClientTrustsTheSameAuthority) {
    LoopbackWsServer server(echo_until_bye, certs_->server);
    const std::string url = "https://localhost:" + std::to_string(server.port()) + "/";
    auto untrusted = HttpClientBuilder().proxy_mode(HttpClientBuilder::ProxyMode::none).build().get(url);
    ASSERT_FALSE(untrusted);
    set_extra_ca_file(certs_->ca_file.string());
    auto trusted = HttpClientBuilder()
                       .proxy_mode(HttpClientBuilder::ProxyMode::none)
                       .total_timeout(std::chrono::seconds(5))
                       .build()
                       .get(url);
    if (!trusted) {
        EXPECT_EQ(trusted.error().text().find("certificate"), std::string::npos) << trusted.error().text();
    }
}

}  // namespace
}  // namespace orvane::net
