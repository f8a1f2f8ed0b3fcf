// The loopback HTTP server on a real socket: its limits and deadlines, each ending only the
// connection that broke it while another keeps being served.
#include "net/http_server.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdio>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "platform/testing/eventually.hpp"
#include "raw_http_client.hpp"

namespace orvane::net {
namespace {

using testing::RawHttpClient;

// Echoes the body; "/refuse" is refused on its head, "/stream" answers with text chunks until the
// peer stops taking them.
class EchoService final : public HttpService {
public:
    std::optional<HttpServerResponse> check_head(const HttpRequestHead& head) override {
        if (head.target == "/refuse") return HttpServerResponse{403, {}, "refused on its head"};
        return std::nullopt;
    }
    HttpServerResponse body_unreadable(const HttpRequestHead&, std::string_view reason) override {
        return HttpServerResponse{400, {}, std::string(reason)};
    }
    asio::awaitable<HttpReply> handle(HttpServerRequest request) override {
        if (request.head.target == "/stream") {
            auto ended = stream_ended;
            co_return TextStreamReply{
                200, {{"content-type", "text/event-stream"}}, [ended](TextStreamSink& sink) -> asio::awaitable<void> {
                    const std::string chunk(64 * 1024, 'x');
                    while (co_await sink.send(chunk)) {
                    }
                    ended->store(true);
                }};
        }
        if (request.head.target == "/race") co_return co_await race_the_caller(std::move(request));
        co_return HttpServerResponse{200, {}, std::move(request.body)};
    }
    // Work raced against the caller's hang-up, as a procedure whose work is of use to nobody once
    // its caller goes: "now" is done at once, "never" only ends when the caller goes.
    asio::awaitable<HttpReply> race_the_caller(HttpServerRequest request) {
        using namespace asio::experimental::awaitable_operators;
        auto work = [](bool forever) -> asio::awaitable<void> {
            if (!forever) co_return;
            asio::steady_timer never(co_await asio::this_coro::executor, std::chrono::steady_clock::time_point::max());
            co_await never.async_wait(asio::as_tuple(asio::use_awaitable));
        };
        const auto first = co_await (work(request.body == "never") || request.peer_gone());
        if (first.index() == 1) {
            callers_gone->fetch_add(1);
            co_return HttpServerResponse{499, {}, "gone"};
        }
        co_return HttpServerResponse{200, {}, "done"};
    }
    std::shared_ptr<std::atomic<bool>> stream_ended = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<int>> callers_gone = std::make_shared<std::atomic<int>>(0);
};

class HttpServerOnLoopback : public ::testing::Test {
protected:
    void start(HttpServerLimits limits = {}, HttpServerHooks hooks = {}) {
        auto bound = HttpServer::bind_loopback(io_.get_executor(), 0);
        ASSERT_TRUE(bound) << bound.error();
        server_ = *bound;
        port_ = *server_->local_port();
        asio::co_spawn(io_, server_->serve(service_, limits, std::move(hooks)),
                       [this](std::exception_ptr, std::expected<void, std::string> ended) {
                           served_.set_value(std::move(ended));
                       });
        for (auto& thread : threads_) thread = std::thread([this] { io_.run(); });
    }
    void TearDown() override {
        if (server_) {
            server_->stop();
            const auto ended = served_.get_future().get();
            EXPECT_TRUE(ended) << ended.error();
        }
        work_.reset();
        io_.stop();
        for (auto& thread : threads_) {
            if (thread.joinable()) thread.join();
        }
    }
    // Another connection is served meanwhile: one connection's fault ends only that connection.
    void expect_served() {
        RawHttpClient other(port_);
        ASSERT_TRUE(other.connected());
        const auto answer = other.call("/echo", "still here");
        EXPECT_EQ(answer.status, 200u);
        EXPECT_EQ(answer.body, "still here");
    }
    std::string head_of(std::string_view target, std::string_view fields) const {
        return "POST " + std::string(target) + " HTTP/1.1\r\nhost: 127.0.0.1\r\n" + std::string(fields) + "\r\n";
    }

    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
    std::thread threads_[2];
    std::shared_ptr<EchoService> service_ = std::make_shared<EchoService>();
    std::shared_ptr<HttpServer> server_;
    std::promise<std::expected<void, std::string>> served_;
    std::uint16_t port_ = 0;
};

TEST_F(HttpServerOnLoopback, AnswersEachRequestOfAKeptAliveConnection) {
    start();
    RawHttpClient client(port_);
    ASSERT_TRUE(client.connected());
    for (const char* body : {"first", "", "third"}) {
        const auto answer = client.call("/echo", body);
        EXPECT_EQ(answer.status, 200u);
        EXPECT_EQ(answer.body, body);
    }
}

// A handler that races its work against the caller's hang-up answers every request of a caller
// who stays, one after another on one connection served by two threads, and ends its work when
// the caller goes.
TEST_F(HttpServerOnLoopback, AHandlerRacingItsCallerAnswersOneWhoStaysAndEndsWhenOneGoes) {
    start();
    {
        RawHttpClient client(port_);
        ASSERT_TRUE(client.connected());
        for (int i = 0; i < 50; ++i) {
            const auto answer = client.call("/race", "now");
            ASSERT_EQ(answer.status, 200u) << "request " << i;
            EXPECT_EQ(answer.body, "done");
        }
        ASSERT_TRUE(client.send_raw(head_of("/race", "content-length: 5\r\n") + "never"));
    }  // the caller hangs up on its last request
    EXPECT_TRUE(testing_support::eventually([&] { return service_->callers_gone->load() == 1; }));
    EXPECT_EQ(service_->callers_gone->load(), 1);
    expect_served();
}

// A body past the limit is refused while it is read: the announced length on the head alone, a
// chunked body once its chunks pass the limit. Nothing of it reaches the service.
TEST_F(HttpServerOnLoopback, RefusesABodyPastTheLimit) {
    HttpServerLimits limits;
    limits.max_body = 1024;
    start(limits);
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"announced", head_of("/echo", "content-length: 1025\r\n")},
        {"chunked", head_of("/echo", "transfer-encoding: chunked\r\n") + "400\r\n" + std::string(1024, 'a') +
                        "\r\n1\r\nb\r\n0\r\n\r\n"},
    };
    for (const auto& c : cases) {
        RawHttpClient client(port_);
        ASSERT_TRUE(client.send_raw(c.bytes)) << c.name;
        const auto answer = client.read_answer();
        EXPECT_EQ(answer.status, 400u) << c.name;
        EXPECT_NE(answer.body.find("limit"), std::string::npos) << c.name << ": " << answer.body;
        EXPECT_NE(answer.head.find("Connection: close"), std::string::npos) << c.name;
        expect_served();
    }
    // At the limit exactly, the body is read and answered.
    RawHttpClient at_limit(port_);
    EXPECT_EQ(at_limit.call("/echo", std::string(1024, 'c')).body, std::string(1024, 'c'));
}

TEST_F(HttpServerOnLoopback, AnswersARefusedHeadAndClosesWithoutReadingTheBody) {
    start();
    RawHttpClient client(port_);
    ASSERT_TRUE(client.send_raw(head_of("/refuse", "content-length: 5\r\n") + "hello"));
    const auto answer = client.read_answer();
    EXPECT_EQ(answer.status, 403u);
    EXPECT_EQ(answer.body, "refused on its head");
    EXPECT_TRUE(client.closed_by_server());
    expect_served();
}

TEST_F(HttpServerOnLoopback, ClosesAHeadPastItsSizeLimit) {
    HttpServerLimits limits;
    limits.max_head = 1024;
    start(limits);
    RawHttpClient client(port_);
    (void)client.send_raw(head_of("/echo", "x-padding: " + std::string(2048, 'a') + "\r\n"));
    EXPECT_TRUE(client.closed_by_server());
    expect_served();
}

// Each wait has its own deadline: a head that trickles, a kept-alive connection that idles, a body
// that stops coming. The connection is closed at the deadline and the others go on.
TEST_F(HttpServerOnLoopback, ClosesAConnectionWhoseWaitPassesItsDeadline) {
    HttpServerLimits limits;
    limits.head_deadline = std::chrono::milliseconds(300);
    limits.idle_deadline = std::chrono::milliseconds(300);
    limits.io_deadline = std::chrono::milliseconds(300);
    start(limits);
    struct Case {
        const char* name;
        std::string sent;
        bool answered_first;
    };
    const Case cases[] = {
        {"a head that never ends", "POST /echo HTTP/1.1\r\nhost: 127.0.0.1\r\n", false},
        {"a connection idle after its answer", head_of("/echo", "content-length: 2\r\n") + "ok", true},
        {"a body that stops coming", head_of("/echo", "content-length: 10\r\n") + "12345", false},
    };
    for (const auto& c : cases) {
        RawHttpClient client(port_);
        ASSERT_TRUE(client.send_raw(c.sent)) << c.name;
        if (c.answered_first) {
            EXPECT_EQ(client.read_answer().status, 200u) << c.name;
        }
        expect_served();
        EXPECT_TRUE(client.closed_by_server()) << c.name;
    }
    EXPECT_TRUE(testing_support::eventually([&] { return server_->open_connections() == 0; }));
}

// A head sent byte by byte within the deadline of each wait is still one head with one deadline.
TEST_F(HttpServerOnLoopback, ClosesAHeadThatTricklesPastItsDeadline) {
    HttpServerLimits limits;
    limits.head_deadline = std::chrono::milliseconds(400);
    start(limits);
    RawHttpClient slow(port_);
    const std::string head = head_of("/echo", "x-padding: " + std::string(200, 'a') + "\r\n");
    bool cut = false;
    for (char byte : head) {
        if (!slow.send_raw(std::string_view(&byte, 1))) {
            cut = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(cut || slow.read_answer().closed);
    expect_served();
}

// A stream the peer never reads fills the socket's buffers; the write deadline then ends the
// stream's sends and the connection.
TEST_F(HttpServerOnLoopback, EndsAStreamThePeerStopsReading) {
    HttpServerLimits limits;
    limits.io_deadline = std::chrono::milliseconds(300);
    start(limits);
    RawHttpClient reader_that_stops(port_);
    ASSERT_TRUE(reader_that_stops.send_raw(head_of("/stream", "content-length: 0\r\n")));
    EXPECT_TRUE(testing_support::eventually([&] { return service_->stream_ended->load(); }));
    EXPECT_TRUE(testing_support::eventually([&] { return server_->open_connections() == 0; }));
    expect_served();
}

TEST_F(HttpServerOnLoopback, ClosesConnectionsPastTheLimitAndServesTheRest) {
    HttpServerLimits limits;
    limits.max_connections = 2;
    auto refused = std::make_shared<std::atomic<int>>(0);
    HttpServerHooks hooks;
    hooks.connection_refused = [refused] { ++*refused; };
    start(limits, std::move(hooks));
    RawHttpClient first(port_);
    RawHttpClient second(port_);
    ASSERT_EQ(first.call("/echo", "1").body, "1");
    ASSERT_EQ(second.call("/echo", "2").body, "2");
    RawHttpClient third(port_);
    EXPECT_TRUE(third.call("/echo", "3").closed);
    EXPECT_TRUE(testing_support::eventually([&] { return refused->load() == 1; }));
    EXPECT_EQ(first.call("/echo", "again").body, "again");
}

// The peer is judged before a byte is read, by its address and port and the server's own port.
TEST_F(HttpServerOnLoopback, ClosesAPeerItDoesNotAdmitBeforeReading) {
    auto seen = std::make_shared<std::vector<LoopbackPeer>>();
    auto admit_next = std::make_shared<std::atomic<bool>>(false);
    HttpServerHooks hooks;
    hooks.admit_peer = [seen, admit_next](const LoopbackPeer& peer) {
        seen->push_back(peer);
        return admit_next->load();
    };
    start({}, std::move(hooks));
    RawHttpClient refused(port_);
    EXPECT_TRUE(refused.call("/echo", "x").closed);
    ASSERT_EQ(seen->size(), 1u);
    EXPECT_EQ(seen->front().server_port, port_);
    EXPECT_EQ(seen->front().peer_port, refused.local_port());
    EXPECT_EQ(seen->front().peer_address, 0x7f000001u);
    admit_next->store(true);
    expect_served();
}

}  // namespace
}  // namespace orvane::net
