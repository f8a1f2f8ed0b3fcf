/*
 * Runs xAI speech-to-text sessions against a scripted WebSocket server on the loopback address and
 * checks the session's result and, where they matter, its events and what the server received.
 * Each test writes the server's half as a coroutine, points a provider at the server's port and
 * plays the client's half through the harness: audio, end of audio, result. Scripts capture the
 * test's locals by reference, so whatever a script uses is declared before the server and outlives
 * it.
 */
#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <atomic>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>

#include "quor_voice_provider/xai.hpp"
#include "support/loopback_ws_server.hpp"
#include "support/session_harness.hpp"

namespace {
using namespace quor::voice;
using namespace quor::voice::testing;
namespace asio = boost::asio;

// What the scripted xAI server saw: the handshake and each client message.
struct SeenByXaiServer {
    std::mutex mutex;
    std::string target;
    std::map<std::string, std::string> headers;
    std::vector<std::string> messages;  // "B:<bytes>" or "T:<text>"
};

asio::awaitable<void> say(ServerConnection& c, std::string json_text) {
    // A named local stays in the coroutine frame until the write has finished.
    const ServerMessage message{false, std::move(json_text)};
    co_await c.write(message);
}

// Reads client messages until the end marker; false when the client went first.
asio::awaitable<bool> read_until_done(ServerConnection& c, SeenByXaiServer& seen) {
    // Any text message ends the loop, whatever it says, and it is recorded too. Audio is recorded
    // by its byte count alone. The lock is taken after the read and released before the next one,
    // so it is never held while the coroutine is suspended.
    for (;;) {
        auto m = co_await c.read();
        if (!m) co_return false;
        std::lock_guard lock(seen.mutex);
        seen.messages.push_back(m->binary ? "B:" + std::to_string(m->data.size()) : "T:" + m->data);
        if (!m->binary) co_return true;
    }
}

std::shared_ptr<xai::XaiProvider> provider(const LoopbackWsServer& server, std::string key = "xk") {
    auto settings = xai::xai_voice_config_default();
    // The port comes from the running server, so the server has to be built before the provider.
    // The base ends in a slash, and the request target is still expected to begin with "/v1/stt".
    settings.base_url = "http://127.0.0.1:" + std::to_string(server.port()) + "/v1/";
    settings.api_key = std::move(key);
    return std::make_shared<xai::XaiProvider>(std::move(settings));
}

TEST(XaiSession, AudioWaitsForReadyAndTheClosingTextIsNotDeliveredTwice) {
    SeenByXaiServer seen;
    LoopbackWsServer server([&](ServerConnection& c) -> asio::awaitable<void> {
        {
            std::lock_guard lock(seen.mutex);
            seen.target = c.target;
            seen.headers = c.headers;
        }
        // Holding the ready message back for 100 ms gives the client time to queue audio too
        // early. Without the pause the session might be ready at once and the waiting would go
        // untested.
        asio::steady_timer pause(co_await asio::this_coro::executor, std::chrono::milliseconds(100));
        co_await pause.async_wait(asio::use_awaitable);
        co_await say(c, R"({"type":"transcript.created"})");
        co_await read_until_done(c, seen);
        co_await say(c, R"({"type":"transcript.partial","text":"hel"})");
        co_await say(c, R"({"type":"transcript.partial","text":"hello","is_final":true})");
        co_await say(c, R"({"type":"transcript.done","text":"hello"})");
        // Comes after the closing message, so it must not turn the "ok" result into an error.
        co_await say(c, R"({"type":"error","message":"never seen"})");
        // Keeps the connection open until the client leaves, so the session has to end by the
        // closing message and not by a server close.
        while (co_await c.read()) {
        }
    });
    AsrSessionOptions options;
    options.text_hints = {{"k", "gamma delta"}};
    SessionHarness session(provider(server), options);
    ASSERT_TRUE(session.audio({0.5f, 0.5f}));
    // An empty block is accepted and still goes out, as the zero-byte message "B:0".
    ASSERT_TRUE(session.audio({}));
    session.end_audio();
    EXPECT_EQ(session.result(), "ok");
    // The closing text equals the final "hello", so no third event follows.
    EXPECT_EQ(session.events(), (std::vector<std::string>{"P:hel", "F:hello"}));
    EXPECT_EQ(seen.target,
              "/v1/stt?sample_rate=16000&encoding=pcm&interim_results=true&language=en&keyterm=gamma+delta");
    EXPECT_EQ(seen.headers["authorization"], "Bearer xk");
    // Two float samples become 4 bytes, two for each sample, and the end marker comes after all
    // the audio.
    EXPECT_EQ(seen.messages, (std::vector<std::string>{"B:4", "B:0", R"(T:{"type":"audio.done"})"}));
}

TEST(XaiSession, Failures) {
    struct Case {
        const char* name;
        std::function<asio::awaitable<void>(ServerConnection&)> script;
        // Whether the client ends its audio. The 3000 ms wait for a final result counts from
        // there, so the two silent cases need it and the other two must fail without it.
        bool end_audio;
        std::string expected;
    };
    const Case cases[] = {
        {"closed before ready", [](ServerConnection& c) -> asio::awaitable<void> { co_await c.close(); }, false,
         "connection error: xAI STT stream closed before ready"},
        {"error event",
         [](ServerConnection& c) -> asio::awaitable<void> {
             co_await say(c, R"({"type":"transcript.created"})");
             // Code and message sit in a nested object here and are joined as "c1: bad" in the
             // result.
             co_await say(c, R"({"type":"error","error":{"code":"c1","message":"bad"}})");
             while (co_await c.read()) {
             }
         },
         false, "protocol error: xAI STT error c1: bad"},
        {"silent after the end of the audio",
         [](ServerConnection& c) -> asio::awaitable<void> {
             co_await say(c, R"({"type":"transcript.created"})");
             while (co_await c.read()) {
             }
         },
         true, "connection error: no final result within 3000 ms after the end of the audio"},
        {"never ready",
         [](ServerConnection& c) -> asio::awaitable<void> {
             // The ready message never comes, yet the same limit ends the session.
             while (co_await c.read()) {
             }
         },
         true, "connection error: no final result within 3000 ms after the end of the audio"},
    };
    for (const auto& test_case : cases) {
        LoopbackWsServer server([&](ServerConnection& c) -> asio::awaitable<void> { co_await test_case.script(c); });
        SessionHarness session(provider(server));
        if (test_case.end_audio) session.end_audio();
        EXPECT_EQ(session.result(), test_case.expected) << test_case.name;
    }
}

// The closing text repeats the finals with other case, punctuation or spacing: delivered once.
TEST(XaiSession, ClosingTextThatRepeatsTheFinalsIsNotDeliveredAgain) {
    struct Case {
        std::vector<std::string> finals;
        std::string done;
        std::vector<std::string> events;
    };
    // In the second case the finals joined by a space give "Transfer five hundred.", which matches
    // the closing text once case and punctuation are ignored. In the third the closing text says
    // more than the finals, so it is delivered whole, not just the added "there".
    const Case cases[] = {
        {{"Hello world"}, "hello, world.", {"F:Hello world"}},
        {{"Transfer five", "hundred."}, "transfer five hundred", {"F:Transfer five", "F:hundred."}},
        {{"hello"}, "hello there", {"F:hello", "F:hello there"}},
    };
    for (const auto& test_case : cases) {
        LoopbackWsServer server([&](ServerConnection& c) -> asio::awaitable<void> {
            co_await say(c, R"({"type":"transcript.created"})");
            SeenByXaiServer ignored;
            // The finals go out only after the client's end marker; what was read on the way is
            // dropped.
            co_await read_until_done(c, ignored);
            for (const auto& text : test_case.finals) {
                const nlohmann::json event{{"type", "transcript.partial"}, {"text", text}, {"is_final", true}};
                co_await say(c, event.dump());
            }
            const nlohmann::json done{{"type", "transcript.done"}, {"text", test_case.done}};
            co_await say(c, done.dump());
            while (co_await c.read()) {
            }
        });
        SessionHarness session(provider(server));
        ASSERT_TRUE(session.audio({0.5f}));
        session.end_audio();
        EXPECT_EQ(session.result(), "ok") << test_case.done;
        EXPECT_EQ(session.events(), test_case.events) << test_case.done;
    }
}

// A service that takes the audio's first blocks and then reads nothing more: the write that can
// no longer go anywhere fails at its deadline, and with it the session.
TEST(XaiSession, ServiceThatStopsReadingFailsAtTheWriteDeadline) {
    // Atomic because the script polls it while the test body sets it.
    std::atomic<bool> session_over{false};
    std::promise<void> script_over;
    LoopbackWsServer server([&](ServerConnection& c) -> asio::awaitable<void> {
        co_await say(c, R"({"type":"transcript.created"})");
        // Reads nothing until the session is over; then finds the connection gone.
        while (!session_over) {
            // Waiting on a timer hands the executor back between polls instead of blocking it.
            asio::steady_timer pause(co_await asio::this_coro::executor, std::chrono::milliseconds(50));
            co_await pause.async_wait(asio::use_awaitable);
        }
        while (co_await c.read()) {
        }
        script_over.set_value();
    });
    // A block of 16,000 samples at two bytes each is 32,000 bytes, so the loop's bound stands for
    // 3.2 GB.
    SessionHarness session(provider(server));
    // One second of audio a block, until the session refuses more (the socket buffers are full
    // long before this bound).
    for (int i = 0; i < 100'000 && session.audio(std::vector<float>(16'000, 0.25f)); ++i) {
    }
    // The result has to be taken before the flag is set: once the script reads again, the stuck
    // write could go through and the deadline would not be reached.
    const std::string result = session.result();
    session_over = true;
    EXPECT_EQ(result, "connection error: write timed out: the peer read nothing for 10000 ms");
    // The server is only taken down once its script has seen the connection end.
    EXPECT_EQ(script_over.get_future().wait_for(std::chrono::seconds(120)), std::future_status::ready);
}

TEST(XaiSession, RefusesAKeyThatWouldBreakTheHeader) {
    LoopbackWsServer server([](ServerConnection&) -> asio::awaitable<void> { co_return; });
    // The newline would end the authorization header and begin a second one. The count of zero
    // connections shows that the key is refused before anything is sent.
    SessionHarness session(provider(server, "xk\nX-Evil: 1"));
    EXPECT_EQ(session.result(), "connection error: auth header: failed to parse header value");
    EXPECT_EQ(server.connections(), 0);
}

}  // namespace
