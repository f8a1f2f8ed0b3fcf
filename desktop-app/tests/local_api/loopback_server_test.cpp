// The local API on a real socket on 127.0.0.1: calls, the event stream, and hostile peers, each
// while another client keeps working.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <array>
#include <atomic>
#include <fstream>
#include <memory>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "local_api/events.hpp"
#include "local_api/http_app.hpp"
#include "local_api/server.hpp"
#include "loopback_client.hpp"
#include "platform/loopback_socket_owner.hpp"
#include "platform/testing/eventually.hpp"
#include "platform/testing/log_capture.hpp"
#include "platform/process.hpp"
#include "platform/testing/loopback_owner_fake.hpp"
#include "surfaces/procedures.hpp"
#include "surfaces/rpc_error.hpp"

namespace orvane::local_api {

using surfaces::local_api_info_json;
using surfaces::LocalApiContext;
using surfaces::ProcedureOutcome;
using surfaces::ProcedureRouter;
using surfaces::ProcedureSpec;
using surfaces::rpc_envelope;
using surfaces::system_procedures;
namespace {

using testing::LoopbackClient;

// The channel is reached through a free function and so outlives one test's server. A caller
// compares this count with an earlier reading instead of expecting a fixed number.
std::size_t local_api_channel_receivers() { return local_agent_channel().receiver_count(); }

// Gives a test its own runtime and its own server on a real port. A test calls `start` itself, not
// through SetUp, because limits, peer lookup and procedures must be settled before the server
// begins to listen.
class LoopbackLocalApi : public ::testing::Test {
protected:
    // An ASSERT in here returns from `start` alone, not from the test that called it. `running_`
    // is then left as it was, which TearDown handles through its null check.
    void start(net::HttpServerLimits limits = {}, std::shared_ptr<platform::LoopbackSocketOwner> owner = nullptr,
               std::vector<ProcedureSpec> settings = {}) {
        auto router = std::make_shared<ProcedureRouter>();
        // The system procedures go in whatever the arguments are, since `expect_info_answers`
        // calls one of them.
        router->provide("system", system_procedures());
        if (!settings.empty()) router->provide("appSettings", std::move(settings));
        // Port 0 lets the kernel pick a free port, so tests running side by side do not collide.
        // The port actually bound is read back from `running_.port`.
        auto running = start_local_api_server(runtime_, 0, {router, std::move(owner), limits});
        ASSERT_TRUE(running) << running.error();
        running_ = *running;
    }
    void TearDown() override {
        // A test that skips before calling `start` has no server to stop.
        if (!running_.server) return;
        running_.server->stop();
        // Every connection's task ends before the runtime goes.
        EXPECT_TRUE(testing_support::eventually([&] { return running_.server->open_connections() == 0; }));
    }
    // A call of `system.info` that must work whatever else goes on.
    void expect_info_answers() {
        // Opens a fresh connection on purpose: success shows that the server still accepts
        // newcomers as well as answering requests. A failure is recorded here but does not end the
        // calling test.
        LoopbackClient client(running_.port);
        ASSERT_TRUE(client.connected());
        auto answer = client.call("POST", "/rpc/system/info", "");
        EXPECT_EQ(answer.status, 200u);
        EXPECT_NE(answer.body.find("\"baseUrl\":\"" + running_.base_url + "\""), std::string::npos) << answer.body;
    }

    // Declared before `running_` because members are destroyed in reverse order: the server handle
    // goes first and the runtime it works on goes last.
    Runtime runtime_{Runtime::Options{.workers = 2, .blocking_threads = 2}};
    RunningLocalApi running_;
};

TEST_F(LoopbackLocalApi, AnswersInfoAndKeepsTheConnection) {
    start();
    LoopbackClient client(running_.port);
    ASSERT_TRUE(client.connected());
    // The second and third rounds work only if the server kept the connection and stated the exact
    // body length. A wrong length would leave bytes over, or missing, for the next `read_answer`.
    for (int i = 0; i < 3; ++i) {
        auto answer = client.call("POST", "/rpc/system/info", "", "");
        ASSERT_EQ(answer.status, 200u) << answer.head;
        EXPECT_EQ(answer.body, rpc_envelope(local_api_info_json(running_.base_url)));
    }
    // A procedure that is known but has no implementation gives 501, unlike an unknown path, which
    // gives 404 in the version test below. It comes on the same connection, so the three calls
    // before it must have been read cleanly.
    auto stub = client.call("POST", "/rpc/pet/getConfig", "");
    EXPECT_EQ(stub.status, 501u);
    EXPECT_EQ(
        stub.body,
        R"({"json":{"code":"NOT_IMPLEMENTED","message":"pet.getConfig is not available yet","status":501,"defined":false},"meta":[]})");
}

TEST_F(LoopbackLocalApi, AnswersAHeadRequestWithoutABodySoTheNextAnswerReadsWhole) {
    start();
    LoopbackClient client(running_.port);
    ASSERT_TRUE(client.connected());
    const std::string host = "host: 127.0.0.1:" + std::to_string(running_.port) + "\r\n";
    // Both requests leave in one write, so the second already waits while the HEAD is being
    // answered. Any body bytes sent for the HEAD would land in front of the second answer.
    ASSERT_TRUE(client.send_raw("HEAD /api/memoryProfile/getProfile HTTP/1.1\r\n" + host + "\r\n" +
                                "POST /rpc/system/info HTTP/1.1\r\n" + host + "content-length: 0\r\n\r\n"));
    // The marker stands in the second answer, and `read_stream_until` hands back all it has
    // buffered, so `both` holds the two answers in order.
    const std::string both = client.read_stream_until("\"localAgentEventsPath\"");
    const auto first_end = both.find("\r\n\r\n");
    // The first blank line ends the HEAD answer's head. The four bytes of it are kept in the text
    // given to `field`, which finds a field only if its line ends in CRLF; they are also what must
    // be skipped to reach the next answer.
    ASSERT_NE(first_end, std::string::npos) << both;
    EXPECT_TRUE(both.starts_with("HTTP/1.1 404 ")) << both;
    // The HEAD answer keeps the length its body would have, and right after its head comes the
    // next answer.
    EXPECT_NE(LoopbackClient::field(both.substr(0, first_end + 4), "content-length"), std::optional<std::string>("0"));
    EXPECT_TRUE(both.substr(first_end + 4).starts_with("HTTP/1.1 200 ")) << both;
}

TEST_F(LoopbackLocalApi, AWriteRunsToItsEndWhenItsCallerHangsUp) {
    // The three flags are shared pointers because the procedure and its blocking job hold them
    // too, and may still be running when the test body's locals are gone.
    auto written = std::make_shared<std::atomic<int>>(0);
    auto writing = std::make_shared<std::atomic<bool>>(false);
    auto hung_up = std::make_shared<std::atomic<bool>>(false);
    std::vector<ProcedureSpec> settings;
    settings.push_back(
        {"setTheme",
         [this, written, writing, hung_up](LocalApiContext, nlohmann::json) -> asio::awaitable<ProcedureOutcome> {
             // A write on the blocking pool, as the settings do, that ends only once its caller
             // has gone: the hang-up comes while it runs, however slowly the machine runs.
             // Named, not a temporary in the co_await, which GCC 12 destroys twice.
             auto job = [written, writing, hung_up] {
                 // Set before the wait, so the test can tell that the job is really under way and
                 // hang up in the middle of it.
                 writing->store(true);
                 (void)testing_support::eventually([&] { return hung_up->load(); });
                 // Counted after the wait, so a count of 1 means that the job went on to its last
                 // step and not merely that it began.
                 ++*written;
             };
             // `runtime_` is reached through `this`. The fixture outlives the procedure because
             // TearDown waits for the open connections to end.
             auto writing_job = runtime_.spawn_blocking(std::move(job));
             co_await std::move(writing_job);
             co_return std::string("\"light\"");
         },
         nullptr});
    start({}, nullptr, std::move(settings));
    {
        // Said once the caller's socket is closed, also when an assertion below ends the block.
        struct SaysHungUp {
            std::shared_ptr<std::atomic<bool>> flag;
            ~SaysHungUp() { flag->store(true); }
        } says_hung_up{hung_up};
        // Declared after `says_hung_up`, so it is destroyed before it: the socket closes first and
        // then the flag is set. In the other order the job could finish while its caller was still
        // connected, and the test would prove nothing.
        LoopbackClient caller(running_.port);
        ASSERT_TRUE(caller.connected());
        const std::string body = R"({"json":{"theme":"light"},"meta":[]})";
        ASSERT_TRUE(caller.send_raw(
            "POST /rpc/appSettings/setTheme HTTP/1.1\r\nhost: 127.0.0.1:" + std::to_string(running_.port) +
            "\r\ncontent-type: application/json\r\ncontent-length: " + std::to_string(body.size()) + "\r\n\r\n" +
            body));
        // Without this wait the socket could close before the server had read the request, and the
        // procedure might not be called at all.
        ASSERT_TRUE(testing_support::eventually([&] { return writing->load(); }));
    }  // hangs up while the write runs
    EXPECT_TRUE(testing_support::eventually([&] { return written->load() == 1; }));
    expect_info_answers();
}

TEST_F(LoopbackLocalApi, RefusesABodyPastTheLimitWhileReading) {
    start();
    LoopbackClient client(running_.port);
    ASSERT_TRUE(client.connected());
    // The answer comes on the head alone: the rest of the body is never read.
    const std::string head_only = "POST /rpc/system/info HTTP/1.1\r\nhost: 127.0.0.1:" + std::to_string(running_.port) +
                                  "\r\ncontent-type: application/json\r\ncontent-length: 10485761\r\n\r\n";
    // The declared 10485761 bytes are one more than 10 * 1024 * 1024 = 10485760. Just 64 KiB of
    // them are sent, so a server that waited for the whole body would leave `read_answer` blocked.
    ASSERT_TRUE(client.send_raw(head_only + std::string(64 * 1024, ' ')));
    auto answer = client.read_answer();
    EXPECT_EQ(answer.status, 400u);
    EXPECT_NE(answer.body.find(R"("message":"Failed to read body: body limit exceeded")"), std::string::npos)
        << answer.body;
    expect_info_answers();

    // Chunked, so the length is only known while reading.
    LoopbackClient chunked(running_.port);
    const std::string head = "POST /rpc/system/info HTTP/1.1\r\nhost: 127.0.0.1:" + std::to_string(running_.port) +
                             "\r\ncontent-type: application/json\r\ntransfer-encoding: chunked\r\n\r\n";
    ASSERT_TRUE(chunked.send_raw(head));
    // Eleven chunks of 1 MiB make 11534336 bytes. Ten of them come to exactly 10485760, so it is
    // the eleventh that crosses the limit.
    const std::string chunk(1024 * 1024, ' ');
    char size_line[32];
    // Chunk sizes are written in hexadecimal: 1048576 becomes the line `100000`.
    std::snprintf(size_line, sizeof size_line, "%zx\r\n", chunk.size());
    // A failed send means that the server has already stopped reading, so the loop ends and the
    // answer is read. The closing zero-length chunk is not sent, so the refusal cannot come from
    // having seen a complete body.
    for (int i = 0; i < 11; ++i) {
        if (!chunked.send_raw(std::string(size_line) + chunk + "\r\n")) break;
    }
    auto refused = chunked.read_answer();
    EXPECT_EQ(refused.status, 400u);
    EXPECT_NE(refused.body.find("Failed to read body: "), std::string::npos);
}

TEST_F(LoopbackLocalApi, RefusesDeepNesting) {
    start();
    LoopbackClient client(running_.port);
    // The brackets balance, so the JSON is well formed, and at 200009 bytes it is far below the
    // body limit. The 400 must therefore come from the depth alone. A parser that recursed without
    // a bound could use up its stack here and take the process down.
    const std::string body = R"({"json":)" + std::string(100'000, '[') + std::string(100'000, ']') + "}";
    auto answer = client.call("POST", "/rpc/system/info", body);
    EXPECT_EQ(answer.status, 400u);
    EXPECT_NE(answer.body.find("recursion limit exceeded"), std::string::npos);
    expect_info_answers();
}

TEST_F(LoopbackLocalApi, ClosesAHeadThatTricklesPastItsDeadline) {
    net::HttpServerLimits limits;
    // The head has well over 200 bytes and goes out at one byte per 20 ms, which takes more than 4
    // seconds. The 500 ms deadline falls after about 25 bytes at the latest.
    limits.head_deadline = std::chrono::milliseconds(500);
    start(limits);
    LoopbackClient slow(running_.port);
    const std::string head = "POST /rpc/system/info HTTP/1.1\r\nhost: 127.0.0.1:" + std::to_string(running_.port) +
                             "\r\nx-padding: " + std::string(200, 'a') + "\r\n\r\n";
    bool cut = false;
    // Single bytes keep arriving far more often than the deadline, so a timer restarted by each
    // read would not fire. The test passes only if the limit covers the head as a whole.
    for (char byte : head) {
        // Another client is served between any two bytes, which shows that the slow peer holds up
        // nobody else.
        expect_info_answers();
        // The first write after the server has closed can still succeed, because the kernel takes
        // the byte before it learns of the close. The cut may thus show a byte or more late.
        if (!slow.send_raw(std::string_view(&byte, 1))) {
            cut = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // If the kernel took all the bytes, the close shows up on the read side instead, as an answer
    // marked `closed`.
    if (!cut) {
        auto answer = slow.read_answer();
        cut = answer.closed;
    }
    EXPECT_TRUE(cut);
}

TEST_F(LoopbackLocalApi, ClosesAKeptAliveConnectionThatIdlesPastItsDeadline) {
    net::HttpServerLimits limits;
    limits.idle_deadline = std::chrono::milliseconds(300);
    start(limits);
    LoopbackClient client(running_.port);
    // One finished call comes first, so the wait that follows is that of a kept-alive connection
    // between requests and not that of a first head.
    ASSERT_EQ(client.call("POST", "/rpc/system/info", "").status, 200u);
    // Nothing more is sent: the server ends the connection by itself.
    EXPECT_TRUE(client.closed_by_server());
    EXPECT_TRUE(testing_support::eventually([&] { return running_.server->open_connections() == 0; }));
}

TEST_F(LoopbackLocalApi, AnswersEachVersionWithItsStatusLineConnectionTokenAndLength) {
    start();
    struct Case {
        std::string request_line;
        std::string extra_fields;
        std::string status_line;
        std::optional<std::string> connection;  // the answer's Connection field, if any
        bool kept_open;
    };
    // HTTP/1.1 keeps a connection by default and HTTP/1.0 closes it. The Connection field is
    // expected where the request asked for something other than its version's default, and is
    // expected to be absent elsewhere.
    const std::vector<Case> cases{
        {"POST /rpc/system/info HTTP/1.1", "", "HTTP/1.1 200 OK", std::nullopt, true},
        {"POST /rpc/system/info HTTP/1.1", "connection: close\r\n", "HTTP/1.1 200 OK", "close", false},
        {"POST /rpc/system/info HTTP/1.0", "", "HTTP/1.0 200 OK", std::nullopt, false},
        {"POST /rpc/system/info HTTP/1.0", "connection: keep-alive\r\n", "HTTP/1.0 200 OK", "keep-alive", true},
        {"OPTIONS /rpc/system/info HTTP/1.1", "", "HTTP/1.1 204 No Content", std::nullopt, true},
        {"POST /rpc/nowhere/at_all HTTP/1.1", "", "HTTP/1.1 404 Not Found", std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request_line + " " + c.extra_fields);
        LoopbackClient client(running_.port);
        // Sent raw because `call` writes HTTP/1.1 into its request line.
        ASSERT_TRUE(client.send_raw(c.request_line + "\r\nhost: 127.0.0.1:" + std::to_string(running_.port) + "\r\n" +
                                    c.extra_fields + "content-length: 0\r\n\r\n"));
        auto answer = client.read_answer();
        ASSERT_FALSE(answer.closed);
        // The CRLF is part of the comparison, so the whole status line must match and not just its
        // beginning.
        EXPECT_TRUE(answer.head.starts_with(c.status_line + "\r\n")) << answer.head;
        EXPECT_EQ(LoopbackClient::field(answer.head, "connection"), c.connection) << answer.head;
        // A missing field fails too: `field` gives nullopt, which differs from "0". The 204 answer
        // is therefore expected to state a length of 0.
        EXPECT_EQ(LoopbackClient::field(answer.head, "content-length"), std::to_string(answer.body.size()));
        EXPECT_EQ(answer.head.find("\r\n\r\n"), answer.head.size() - 4) << answer.head;
        // A second call on the same socket proves that the connection was kept. For the other
        // cases, the read must end without data.
        if (c.kept_open) {
            EXPECT_EQ(client.call("POST", "/rpc/system/info", "").status, 200u);
        } else {
            EXPECT_TRUE(client.closed_by_server());
        }
    }
}

TEST_F(LoopbackLocalApi, KeepsAConnectionWhoseCallsEachComeWithinTheDeadlines) {
    net::HttpServerLimits limits;
    limits.head_deadline = std::chrono::milliseconds(1000);
    limits.idle_deadline = std::chrono::milliseconds(1000);
    limits.io_deadline = std::chrono::milliseconds(1000);
    start(limits);
    LoopbackClient client(running_.port);
    ASSERT_TRUE(client.connected());
    // Together the calls outlast every limit; each wait alone stays well inside its own.
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(client.call("POST", "/rpc/system/info", "").status, 200u) << "call " << i;
        // Ten pauses of 150 ms add up to at least 1500 ms, past the 1000 ms of each limit. A
        // deadline set once per connection and not renewed would cut the later calls.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    // Still the one connection: the client has not reconnected, and no earlier one is left open.
    EXPECT_EQ(running_.server->open_connections(), 1u);
}

TEST_F(LoopbackLocalApi, ClosesAnAnswerThePeerNeverReadsPastItsWriteDeadline) {
    net::HttpServerLimits limits;
    limits.io_deadline = std::chrono::milliseconds(300);
    // Far more than the loopback socket's buffers hold, so the write stalls on the silent peer.
    const auto big = std::make_shared<const std::string>("\"" + std::string(64 * 1024 * 1024, 'a') + "\"");
    // Tells the test that the request was taken up. Without it, the later wait for zero open
    // connections could pass at once, before the server had even accepted this one.
    const auto answered = std::make_shared<std::atomic<bool>>(false);
    std::vector<ProcedureSpec> settings;
    settings.push_back({"getTheme",
                        [big, answered](LocalApiContext, nlohmann::json) -> asio::awaitable<ProcedureOutcome> {
                            answered->store(true);
                            co_return *big;
                        },
                        nullptr});
    start(limits, nullptr, std::move(settings));
    LoopbackClient silent(running_.port);
    ASSERT_TRUE(silent.send_raw("POST /rpc/appSettings/getTheme HTTP/1.1\r\nhost: 127.0.0.1:" +
                                std::to_string(running_.port) + "\r\ncontent-length: 0\r\n\r\n"));
    ASSERT_TRUE(testing_support::eventually([&] { return answered->load(); }));
    // The connection is counted open until its task ends: the stalled write ends at its deadline,
    // long before the bound that only catches a hang.
    EXPECT_TRUE(testing_support::eventually([&] { return running_.server->open_connections() == 0; },
                                            std::chrono::seconds(20)));
    // What arrived is the start of the answer, cut off: the server closed it, not the peer.
    std::string received;
    // Bytes that arrived before the close can still be read after it. On the pass that fails,
    // `read_some` returns 0, so nothing is appended and the loop ends.
    std::array<char, 64 * 1024> chunk;
    boost::system::error_code ec;
    while (!ec) received.append(chunk.data(), silent.socket().read_some(boost::asio::buffer(chunk), ec));
    EXPECT_TRUE(received.starts_with("HTTP/1.1 200 OK\r\n")) << received.substr(0, 100);
    // The body alone is 64 * 1024 * 1024 + 2 = 67108866 bytes. `received` also counts the head, so
    // being shorter than the body means that the answer was cut.
    EXPECT_LT(received.size(), big->size());
    expect_info_answers();
}

TEST_F(LoopbackLocalApi, ClosesConnectionsPastTheLimitAndServesTheRest) {
    rlimit files{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
    // Both ends of a connection live in this process, so 600 connections take 1200 descriptors.
    // The 1400 asked for below leaves room for the rest.
    if (files.rlim_cur < 2048) {
        // The soft limit may be raised up to the hard one without privileges, hence the minimum.
        // The new limit stays in force for the whole process.
        files.rlim_cur = std::min<rlim_t>(files.rlim_max, 2048);
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &files), 0);
    }
    if (files.rlim_cur < 1400) GTEST_SKIP() << "too few file descriptors for 600 connections";
    // Starts capturing before the server runs, so the one line counted below cannot be missed.
    testing_support::LogCapture logs;
    start();
    std::vector<std::unique_ptr<LoopbackClient>> idle;
    for (int i = 0; i < 600; ++i) {
        idle.push_back(std::make_unique<LoopbackClient>(running_.port));
        // This holds for refused connections too: the kernel completes the handshake from the
        // listen queue before the server accepts and closes.
        ASSERT_TRUE(idle.back()->connected());
    }
    ASSERT_TRUE(testing_support::eventually([&] { return running_.server->open_connections() == 512; }));
    // The 88 past the limit were closed on accept.
    int closed = 0;
    // The clients connected one after another, so those from index 512 on are the ones past the
    // limit: 600 - 512 = 88. The first 512 are left out because a read on an admitted, silent
    // connection would block.
    for (std::size_t i = 512; i < idle.size(); ++i) closed += idle[i]->closed_by_server() ? 1 : 0;
    EXPECT_EQ(closed, 88);
    // Said once, not 88 times.
    EXPECT_EQ(logs.starting_with("[LocalApi] connection limit reached").size(), 1u);
    // Destroys clients 100 to 599, of which 412 were admitted. Their places must become free for
    // the call below to get in.
    idle.resize(100);
    // At most 100 and not exactly 100, so a kept connection that ends in the meantime does not
    // fail the test.
    ASSERT_TRUE(testing_support::eventually([&] { return running_.server->open_connections() <= 100; }));
    expect_info_answers();
}

TEST_F(LoopbackLocalApi, ClosesPeersOfAnotherUserBeforeReading) {
    testing_support::LogCapture logs;
    // One above our own user id, so that the peers of this test count as somebody else's although
    // they run in this process.
    auto owner = std::make_shared<platform::testing::FakeLoopbackSocketOwner>(platform::own_user_id() + 1);
    start({}, owner);
    for (int i = 0; i < 3; ++i) {
        LoopbackClient client(running_.port);
        ASSERT_TRUE(client.connected());
        // The client has sent nothing, so the close comes from the check on the connection and not
        // from anything in a request.
        EXPECT_TRUE(client.closed_by_server());
    }
    // The owner is looked up afresh for each of the three connections, while the refusal is logged
    // just once.
    EXPECT_EQ(owner->asked(), 3);
    EXPECT_EQ(logs.starting_with("[LocalApi] refused a connection of another user uid=").size(), 1u);
}

TEST_F(LoopbackLocalApi, RefusesAPeerOnAnotherLoopbackAddressThatHoldsTheSamePort) {
    // Anyone may bind 127.0.0.2 (or any 127.x.y.z) on the port one of our connections holds on
    // 127.0.0.1: the kernel's tables then list our socket under that port, and the peer must not
    // pass for it.
    testing_support::LogCapture logs;
    // Uses the real lookup, not the fake, because the case depends on what the kernel lists.
    start({}, platform::make_loopback_socket_owner());
    LoopbackClient ours(running_.port);
    ASSERT_TRUE(ours.connected());
    EXPECT_EQ(ours.call("POST", "/rpc/system/info", "").status, 200u);
    const std::uint16_t shared_port = ours.socket().local_endpoint().port();
    LoopbackClient other(running_.port, {boost::asio::ip::make_address_v4("127.0.0.2"), shared_port});
    ASSERT_TRUE(other.connected());
    ASSERT_EQ(other.socket().local_endpoint().port(), shared_port);
    const std::string request = "POST /rpc/system/info HTTP/1.1\r\nhost: 127.0.0.1:" + std::to_string(running_.port) +
                                "\r\ncontent-length: 0\r\n\r\n";
    (void)other.send_raw(request);
    // With no head before the connection ends, `read_answer` sets `closed`; any answer at all
    // would fail the test. Whether the send before it succeeded does not matter, since the server
    // may already have closed.
    const auto answer = other.read_answer();
    EXPECT_TRUE(answer.closed) << answer.head;
    // The reason logged is an unknown owner, not another user: no row fits the address and port
    // together, so there is no user id to report.
    EXPECT_EQ(logs.starting_with("[LocalApi] refused a connection whose owner is unknown").size(), 1u);
    // Our own connection goes on.
    EXPECT_EQ(ours.call("POST", "/rpc/system/info", "").status, 200u);
}

TEST_F(LoopbackLocalApi, AdmitsOurOwnPeerFromTheRealTable) {
    // The positive side of the two refusals above: with the real table, an ordinary client of our
    // own user gets through.
    start({}, platform::make_loopback_socket_owner());
    expect_info_answers();
}

TEST(LoopbackSocketOwner, FindsOurOwnRowInTheRealTable) {
    Runtime runtime(Runtime::Options{.workers = 1, .blocking_threads = 1});
    // A bare listening socket is enough here, as no request is sent and just the kernel's rows
    // matter.
    auto server = net::HttpServer::bind_loopback(runtime.executor(), 0);
    ASSERT_TRUE(server);
    const std::uint16_t port = *(*server)->local_port();
    LoopbackClient client(port);
    ASSERT_TRUE(client.connected());
    // The port the system gave the client. Together with the server's port it picks out the
    // client's row in the table.
    const std::uint16_t peer_port = client.socket().local_endpoint().port();
    auto owner = platform::make_loopback_socket_owner();
    EXPECT_EQ(owner->owner_uid(port, peer_port), platform::own_user_id());
    // The next port up stands for a peer with no matching connection. The cast wraps 65535 round
    // to 0.
    EXPECT_EQ(owner->owner_uid(port, static_cast<std::uint16_t>(peer_port + 1)), std::nullopt);
    // The table the kernel writes says the same.
    std::ifstream table_file("/proc/net/tcp");
    // Read to the end through iterators, since files under /proc do not report their size in
    // advance.
    const std::string table((std::istreambuf_iterator<char>(table_file)), {});
    EXPECT_EQ(platform::loopback_owner_in_table(table, port, peer_port), platform::own_user_id());
    (*server)->stop();
}

TEST(LoopbackSocketOwner, ReadsTheOwnerOfAMatchingRow) {
    const std::string table =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 0100007F:45A7 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 1 1\n"
        "   1: 0100007F:D431 0100007F:45A7 01 00000000:00000000 00:00000000 00000000  1001        0 2 1\n"
        "   2: 0A00000F:D432 0100007F:45A7 01 00000000:00000000 00:00000000 00000000  1002        0 3 1\n";
    // Row 1 is the client's side: its local port is the peer's, D431 (54321), and its remote port
    // is the server's, 45A7 (17831). The uid wanted is 1001 from that row, not 1000 from the
    // listening socket in row 0.
    EXPECT_EQ(platform::loopback_owner_in_table(table, 0x45A7, 0xD431), 1001u);
    EXPECT_EQ(platform::loopback_owner_in_table(table, 0x45A7, 0xD432), std::nullopt);  // not loopback
    // The peer's port matches row 1 but the server's port is one off, so both must agree for a row
    // to count.
    EXPECT_EQ(platform::loopback_owner_in_table(table, 0x45A8, 0xD431), std::nullopt);
}

TEST_F(LoopbackLocalApi, StreamsPublishedEventsInOrderAndRefusesTheSeventeenth) {
    start();
    std::vector<std::unique_ptr<LoopbackClient>> streams;
    const std::string request = "GET /events/local-agent HTTP/1.1\r\nhost: localhost:" + std::to_string(running_.port) +
                                "\r\naccept: text/event-stream\r\n\r\n";
    for (std::size_t i = 0; i < kMaxEventStreams; ++i) {
        streams.push_back(std::make_unique<LoopbackClient>(running_.port));
        ASSERT_TRUE(streams.back()->send_raw(request));
        // `read_stream_until` returns and drops all that is buffered. That loses nothing here,
        // because this test publishes its events later.
        auto head = streams.back()->read_stream_until("\r\n\r\n");
        ASSERT_TRUE(head.starts_with("HTTP/1.1 200")) << head;
        EXPECT_NE(head.find("text/event-stream"), std::string::npos);
    }
    LoopbackClient extra(running_.port);
    ASSERT_TRUE(extra.send_raw(request));
    // The refusal is an ordinary answer with a length, not a stream, so `read_answer` can take it.
    auto refused = extra.read_answer();
    EXPECT_EQ(refused.status, 503u);
    EXPECT_NE(refused.body.find("SERVICE_UNAVAILABLE"), std::string::npos);

    // The head can reach the client before its receiver has joined the channel, and an event sent
    // in between would be missing from that stream.
    ASSERT_TRUE(testing_support::eventually([] { return local_agent_channel().receiver_count() >= kMaxEventStreams; }));
    local_agent_channel().send(event::LocalAgentTurnStarted{std::nullopt, "s1", "t1"});
    local_agent_channel().send(event::LocalAgentFailed{std::nullopt, "t1", "boom"});
    // The two unset first values come out differently: in `turnStarted` it leaves no key at all,
    // while in `failed` the unset session is written as null.
    const std::string expected =
        "event: turnStarted\ndata: {\"kind\":\"turnStarted\",\"session_id\":\"s1\",\"turn_id\":\"t1\"}\n\n"
        "event: failed\ndata: {\"kind\":\"failed\",\"session_id\":null,\"turn_id\":\"t1\",\"message\":\"boom\"}\n\n";
    for (auto& stream : streams) {
        std::string got;
        // One read may bring one event or both, so the loop counts bytes and not events. An empty
        // read means that the stream has ended, and the break keeps the loop from spinning.
        while (got.size() < expected.size()) {
            auto more = stream->read_stream_until("\n\n");
            if (more.empty()) break;
            got += more;
        }
        EXPECT_EQ(got, expected);
    }
    // A stream that goes frees its place, and its receiver leaves the channel, at once.
    const std::size_t receivers = local_agent_channel().receiver_count();
    // The test publishes nothing after this, so the server has to notice the hang-up without a
    // failed event write to tell it.
    streams.pop_back();
    ASSERT_TRUE(testing_support::eventually([&] { return local_agent_channel().receiver_count() == receivers - 1; }));
    LoopbackClient again(running_.port);
    // With the other streams still open, this request gets 200 only if the place was given back;
    // otherwise it would meet the 503 seen above.
    ASSERT_TRUE(again.send_raw(request));
    EXPECT_TRUE(again.read_stream_until("\r\n\r\n").starts_with("HTTP/1.1 200"));
    expect_info_answers();
    streams.clear();
}

}  // namespace
}  // namespace orvane::local_api

namespace orvane::local_api {
namespace {

TEST_F(LoopbackLocalApi, ChromiumFollowsTheStreamFromItsOwnOriginAndIsRefusedElsewhere) {
    if (!std::filesystem::exists("/usr/bin/chromium") ||
        !std::filesystem::exists(std::filesystem::path(ORVANE_WEB_DIR) / "node_modules" / "playwright-core")) {
        GTEST_SKIP() << "needs Debian's Chromium and web/'s playwright-core";
    }
    start({}, platform::make_loopback_socket_owner());
    // Taken before the browser starts, so any growth above it means that the page has subscribed.
    const std::size_t before = local_api_channel_receivers();
    std::optional<Result<platform::ProcessOutcome>> outcome;
    // `run` blocks until the script ends, yet the events must be sent while it runs, hence the
    // thread. `outcome` is written there and read after `join`, so it needs no lock.
    std::thread browser([&] {
        outcome = platform::make_process_spawner()->run(
            {.program = "node",
             .args = {HARDENING_BROWSER_SCRIPT, running_.base_url, ORVANE_WEB_DIR},
             .deadline = std::chrono::seconds(120)});
    });
    // Once the page's stream is open, three events in order.
    const bool opened =
        testing_support::eventually([&] { return local_api_channel_receivers() > before; }, std::chrono::seconds(60));
    // If the stream did not open, nothing is sent and the failure is asserted after the join. An
    // ASSERT here would return with the thread still joinable, and its destructor would end the
    // process.
    if (opened) {
        local_agent_channel().send(event::LocalAgentTurnStarted{std::nullopt, "s1", "t1"});
        local_agent_channel().send(event::LocalAgentDelta{"s1", "t1", "hello"});
        local_agent_channel().send(event::LocalAgentFailed{"s1", "t1", "boom"});
    }
    // The script's own deadline of 120 seconds bounds this wait, and is longer than the 60 seconds
    // allowed for the stream to open.
    browser.join();
    ASSERT_TRUE(opened);
    // Two layers are checked: that the thread stored a result, and that the result is not an
    // error.
    ASSERT_TRUE(outcome && *outcome) << (outcome && !*outcome ? (*outcome).error().message() : "");
    const auto& run = **outcome;
    // Parsing without exceptions gives a discarded value for bad output. The `is_object` check
    // then fails and prints what the script wrote.
    auto report = nlohmann::json::parse(run.stdout_text, nullptr, false);
    ASSERT_TRUE(report.is_object()) << run.stdout_text << run.stderr_text;
    // Fatal, because the checks below index the three events.
    ASSERT_EQ(report["sameOriginEvents"].size(), 3u) << report.dump();
    EXPECT_EQ(report["sameOriginEvents"][0]["name"], "turnStarted");
    EXPECT_EQ(report["sameOriginEvents"][1]["data"]["delta"], "hello");
    EXPECT_EQ(report["sameOriginEvents"][2]["data"]["message"], "boom");
    EXPECT_EQ(report["crossOriginFetch"], "refused");
    EXPECT_EQ(report["crossOriginStream"], "error");
    EXPECT_EQ(report["formPostStatus"], 403);
    EXPECT_EQ(report["reboundStatus"], 403);
    // The empty default turns a missing key into a failed check instead of an exception.
    EXPECT_NE(report.value("reboundBody", "").find("Host not allowed"), std::string::npos);
    // The server's refusal of the stream itself is the head checks' (a browser does not show a
    // refused cross-origin answer to the page, nor to its devtools).
}

}  // namespace
}  // namespace orvane::local_api
