/*
 * Drives whole Alibaba sessions, DashScope and Qwen realtime, against a WebSocket server on the
 * loopback interface. Each test gives the server a coroutine script that reads client messages,
 * records them where needed and replies at chosen moments, while a SessionHarness feeds audio in
 * and collects the events and the final result. The model name passed to the provider selects the
 * protocol. Scripts mostly wait for a particular client message before answering, which fixes the
 * order of events without relying on timing.
 */
#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <mutex>
#include <nlohmann/json.hpp>

#include "quor_voice_provider/alibaba.hpp"
#include "quor_voice_provider/text.hpp"
#include "support/loopback_ws_server.hpp"
#include "support/session_harness.hpp"

namespace {
using namespace quor::voice;
using namespace quor::voice::testing;
using nlohmann::json;
namespace asio = boost::asio;

// What the scripted server saw: the handshake, and each client message as "T:<json>" or
// "B:<byte count>".
struct ScriptedServerLog {
    // Guards the log, which the server script fills in while the test body may be looking at it.
    std::mutex mutex;
    std::string target;
    // The tests look names up in lower case, for example "authorization".
    std::map<std::string, std::string> headers;
    std::vector<std::string> messages;
    // Audio is logged by size alone: 160 samples at two bytes each show up as "B:320". The
    // two-character prefix is what the tests strip with substr(2) before parsing.
    void add(const ServerMessage& m) {
        std::lock_guard lock(mutex);
        messages.push_back(m.binary ? "B:" + std::to_string(m.data.size()) : "T:" + m.data);
    }
    std::vector<std::string> snapshot() {
        // Returns a copy made under the lock, so the caller can index it while the server goes on
        // adding.
        std::lock_guard lock(mutex);
        return messages;
    }
};

ServerMessage text(const json& value) { return {false, value.dump()}; }

// The http scheme makes the provider connect over plain ws, so the loopback server needs no TLS.
std::string base(const LoopbackWsServer& server) { return "http://127.0.0.1:" + std::to_string(server.port()); }

// Reads client messages until a text message of the given action/type; false when the client went.
asio::awaitable<bool> read_until(ServerConnection& c, ScriptedServerLog& seen, std::string_view marker) {
    for (;;) {
        auto m = co_await c.read();
        if (!m) co_return false;
        seen.add(*m);
        // This is a substring search over the raw JSON, so the marker may be an action, a type or
        // any other text in the message. The matching message has already been logged, as has
        // everything read before it.
        if (!m->binary && m->data.find(marker) != std::string::npos) co_return true;
    }
}

TEST(DashScopeSession, AudioHeldUntilTheTaskStartsThenResultsAndFinish) {
    // Declared before the server, and so destroyed after it, because the script holds a reference
    // to it.
    ScriptedServerLog seen;
    LoopbackWsServer server([&](ServerConnection& c) -> asio::awaitable<void> {
        {
            std::lock_guard lock(seen.mutex);
            seen.target = c.target;
            seen.headers = c.headers;
        }
        co_await read_until(c, seen, "run-task");
        // Let the client's audio pile up before the task starts.
        asio::steady_timer pause(co_await asio::this_coro::executor, std::chrono::milliseconds(100));
        co_await pause.async_wait(asio::use_awaitable);
        {
            const ServerMessage message = text(json{{"header", {{"event", "task-started"}}}});
            co_await c.write(message);
        }
        // Results are held back until the client has finished, so the session must keep listening
        // after its last message. The held audio has been logged by the time this returns.
        co_await read_until(c, seen, "finish-task");
        {
            const ServerMessage message =
                text(json{{"header", {{"event", "result-generated"}}},
                          {"payload", {{"output", {{"sentence", {{"text", "hel"}, {"sentence_end", false}}}}}}}});
            co_await c.write(message);
        }
        {
            const ServerMessage message =
                text(json{{"header", {{"event", "sentence-end"}}}, {"payload", {{"output", {{"text", "hello"}}}}}});
            co_await c.write(message);
        }
        {
            const ServerMessage message = text(json{{"header", {{"event", "task-finished"}}}});
            co_await c.write(message);
        }
        // Keeps the connection open until the client leaves, so the "ok" below comes from
        // task-finished and not from a close. Messages read here are not logged.
        while (co_await c.read()) {
        }
    });
    // This name lacks the Qwen prefix, so the session speaks the DashScope task protocol.
    auto provider = alibaba::aliyun_provider_new("key-1", base(server), "paraformer-realtime-v2", std::nullopt);
    SessionHarness session(provider);
    ASSERT_TRUE(session.audio(std::vector<float>(160, 0.25f)));
    ASSERT_TRUE(session.audio({}));  // an empty block sends nothing
    ASSERT_TRUE(session.audio(std::vector<float>(320, 0.25f)));
    session.end_audio();
    EXPECT_EQ(session.result(), "ok");
    EXPECT_EQ(session.events(), (std::vector<std::string>{"P:hel", "F:hello"}));
    EXPECT_EQ(seen.target, "/api-ws/v1/inference/");
    EXPECT_EQ(seen.headers["authorization"], "Bearer key-1");
    // Expected are run-task, two audio messages and finish-task; a message for the empty block
    // would make five.
    const auto messages = seen.snapshot();
    ASSERT_EQ(messages.size(), 4u);
    const auto run_task = json::parse(messages[0].substr(2));
    EXPECT_EQ(run_task["payload"]["model"], "paraformer-realtime-v2");
    EXPECT_EQ(run_task["payload"]["parameters"]["sample_rate"], 16000);
    // 160 and 320 samples become 320 and 640 bytes. Two separate entries in this order show that
    // the held blocks were neither merged nor swapped.
    EXPECT_EQ(messages[1], "B:320");
    EXPECT_EQ(messages[2], "B:640");
    const auto finish = json::parse(messages[3].substr(2));
    EXPECT_EQ(finish["header"]["action"], "finish-task");
    // The id is made by the client for each run, so the test can only check that both messages
    // carry the same one.
    EXPECT_EQ(finish["header"]["task_id"], run_task["header"]["task_id"]);
}

TEST(DashScopeSession, FailuresEndTheSession) {
    struct Case {
        const char* name;
        std::function<asio::awaitable<void>(ServerConnection&, ScriptedServerLog&)> script;
        // Compared as a prefix, so wording that depends on the system or the JSON library may
        // follow.
        const char* expected;
    };
    const Case cases[] = {
        {"task failed",
         [](ServerConnection& c, ScriptedServerLog& seen) -> asio::awaitable<void> {
             co_await read_until(c, seen, "run-task");
             {
                 const ServerMessage message =
                     text(json{{"header", {{"event", "task-failed"}, {"error_code", "X"}, {"error_message", "bad"}}}});
                 co_await c.write(message);
             }
         },
         "upstream returned error: 500 X bad"},
        {"closed before start",
         [](ServerConnection& c, ScriptedServerLog& seen) -> asio::awaitable<void> {
             co_await read_until(c, seen, "run-task");
             // The task never started, so the error names that stage instead of a cut-off stream.
             co_await c.close();
         },
         "connection error: closed before task-started"},
        {"dropped mid-stream",
         [](ServerConnection& c, ScriptedServerLog& seen) -> asio::awaitable<void> {
             co_await read_until(c, seen, "run-task");
             {
                 const ServerMessage message = text(json{{"header", {{"event", "task-started"}}}});
                 co_await c.write(message);
             }
             {
                 // Some text has already been recognised when the connection goes, and the session
                 // must still report a failure.
                 const ServerMessage message = text(
                     json::parse(R"({"header":{"event":"result-generated"},"payload":{"output":{"text":"half"}}})"));
                 co_await c.write(message);
             }
             (void)co_await c.read();  // the held audio block
             // Expected to surface as a read error, while the case below uses close() and expects
             // the message for a service that closed while audio was streaming.
             c.drop();
         },
         "connection error: WebSocket read: "},
        {"closed while audio streams",
         [](ServerConnection& c, ScriptedServerLog& seen) -> asio::awaitable<void> {
             co_await read_until(c, seen, "run-task");
             {
                 const ServerMessage message = text(json{{"header", {{"event", "task-started"}}}});
                 co_await c.write(message);
             }
             (void)co_await c.read();  // the held audio block
             co_await c.close();
         },
         "connection error: connection lost before the final result: closed by the service while audio was streaming"},
        {"not json",
         [](ServerConnection& c, ScriptedServerLog& seen) -> asio::awaitable<void> {
             co_await read_until(c, seen, "run-task");
             const ServerMessage broken{false, "{oops"};
             co_await c.write(broken);
             // The connection stays open, so the failure can only come from the unreadable
             // message.
             while (co_await c.read()) {
             }
         },
         "protocol error: parse ASR event: "},
    };
    for (const auto& test_case : cases) {
        ScriptedServerLog seen;
        LoopbackWsServer server(
            [&](ServerConnection& c) -> asio::awaitable<void> { co_await test_case.script(c, seen); });
        // Each case gets its own server, log and session, so nothing carries over from the one
        // before.
        SessionHarness session(alibaba::aliyun_provider_new("k", base(server), "paraformer-realtime-v2", std::nullopt));
        // The end of the audio is not signalled until the result is in, so a case cannot pass by
        // way of the post-commit deadline.
        session.audio(std::vector<float>(16, 0.1f));  // audio keeps flowing: the session is mid-utterance
        const auto result = session.result();
        // When the service goes away mid-stream, the session may notice it first on its reading
        // side or on a send that was in flight: either way it fails, never reports success.
        const bool send_failed_first = result.starts_with("protocol error: send audio: ") &&
                                       std::string_view(test_case.expected).starts_with("connection error: ") &&
                                       std::string_view(test_case.name) != "closed before start";
        // The send error is accepted only for the two cases that lose the connection after the
        // task has started. Before the start audio is held back, so no audio send can fail, and
        // the remaining cases expect errors that do not begin with "connection error: ".
        EXPECT_TRUE(result.starts_with(test_case.expected) || send_failed_first) << test_case.name << ": " << result;
        session.end_audio();
    }
}

TEST(DashScopeSession, SilentServerAfterTheAudioEndsHitsThePostCommitDeadline) {
    ScriptedServerLog seen;
    LoopbackWsServer server([&](ServerConnection& c) -> asio::awaitable<void> {
        co_await read_until(c, seen, "run-task");
        {
            const ServerMessage message = text(json{{"header", {{"event", "task-started"}}}});
            co_await c.write(message);
        }
        // The server takes in whatever the client sends but neither answers nor closes, which
        // leaves the deadline as the way out.
        while (co_await c.read()) {
        }
    });
    SessionHarness session(alibaba::aliyun_provider_new("k", base(server), "paraformer-realtime-v2", std::nullopt));
    // Ending the audio arms the deadline even though no block was ever sent. The test therefore
    // takes about three seconds.
    session.end_audio();
    EXPECT_EQ(session.result(), "connection error: no final result within 3000 ms after the end of the audio");
}

TEST(AlibabaSession, RefusesABearerWithALineBreakBeforeConnecting) {
    LoopbackWsServer server([](ServerConnection&) -> asio::awaitable<void> { co_return; });
    // Both protocols are covered, since each has its own connection path and the error wording may
    // differ between them.
    for (const char* model : {"paraformer-realtime-v2", "qwen3-asr-flash-realtime"}) {
        // Put into a header unchanged, the line break would end the authorization line and turn
        // the rest of the key into a header of its own.
        SessionHarness session(alibaba::aliyun_provider_new("k\r\nX-Evil: 1", base(server), model, std::nullopt));
        const auto result = session.result();
        EXPECT_TRUE(result == "connection error: header: failed to parse header value" ||
                    result == "connection error: auth header: failed to parse header value")
            << result;
    }
    // One server serves both rounds, so zero shows that neither protocol got as far as connecting.
    EXPECT_EQ(server.connections(), 0);
}

TEST(QwenRealtimeSession, AppendsBase64AudioCommitsAndFinishes) {
    ScriptedServerLog seen;
    LoopbackWsServer server([&](ServerConnection& c) -> asio::awaitable<void> {
        {
            std::lock_guard lock(seen.mutex);
            seen.target = c.target;
            seen.headers = c.headers;
        }
        // The server says nothing until the client has finished, so this also shows that the
        // client sends its update, audio, commit and finish without waiting for a reply.
        co_await read_until(c, seen, "session.finish");
        {
            // The partial is expected as the two fields joined, "ab" and "cd" giving "P:abcd".
            const ServerMessage message = text(
                json{{"type", "conversation.item.input_audio_transcription.text"}, {"text", "ab"}, {"stash", "cd"}});
            co_await c.write(message);
        }
        {
            const ServerMessage message =
                text(json{{"type", "conversation.item.input_audio_transcription.completed"}, {"transcript", "abcd!"}});
            co_await c.write(message);
        }
        {
            const ServerMessage message = text(json{{"type", "session.finished"}});
            co_await c.write(message);
        }
        while (co_await c.read()) {
        }
    });
    // The spaces around the model must neither spoil the choice of protocol nor reach the URL, as
    // the target check below confirms.
    SessionHarness session(
        alibaba::aliyun_provider_new("key-2", base(server), " qwen3-asr-flash-realtime ", std::nullopt));
    ASSERT_TRUE(session.audio({0.5f, -1.0f}));
    session.end_audio();
    EXPECT_EQ(session.result(), "ok");
    EXPECT_EQ(session.events(), (std::vector<std::string>{"P:abcd", "F:abcd!"}));
    EXPECT_EQ(seen.target, "/api-ws/v1/realtime?model=qwen3-asr-flash-realtime");
    EXPECT_EQ(seen.headers["authorization"], "Bearer key-2");
    EXPECT_EQ(seen.headers["openai-beta"], "realtime=v1");
    const auto messages = seen.snapshot();
    // Unlike DashScope, audio travels as base64 inside JSON text, so all four messages are text
    // and can be parsed after the prefix is removed.
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_EQ(json::parse(messages[0].substr(2))["type"], "session.update");
    const auto append = json::parse(messages[1].substr(2));
    EXPECT_EQ(append["type"], "input_audio_buffer.append");
    // The expected value is built with the library's own helpers, so this checks that the samples
    // arrive whole and in order, not the encoding itself. Two samples make four bytes, hence eight
    // base64 characters.
    EXPECT_EQ(append["audio"], base64_encode(f32_to_pcm16le(std::vector<float>{0.5f, -1.0f})));
    EXPECT_EQ(json::parse(messages[2].substr(2))["type"], "input_audio_buffer.commit");
    EXPECT_EQ(json::parse(messages[3].substr(2))["type"], "session.finish");
}

TEST(QwenRealtimeSession, ServerErrorAndCloseAfterFinish) {
    {
        ScriptedServerLog seen;
        LoopbackWsServer server([&](ServerConnection& c) -> asio::awaitable<void> {
            // The error is sent right after the first client message, while the audio is still
            // open.
            co_await read_until(c, seen, "session.update");
            {
                const ServerMessage message =
                    text(json{{"type", "error"}, {"error", {{"code", "E1"}, {"message", "bad"}}}});
                co_await c.write(message);
            }
            // Staying connected makes sure the failure reported is the service's error and not a
            // lost connection.
            while (co_await c.read()) {
            }
        });
        SessionHarness session(
            alibaba::aliyun_provider_new("k", base(server), "qwen3-asr-flash-realtime", std::nullopt));
        session.audio(std::vector<float>(16, 0.1f));
        EXPECT_EQ(session.result(), "upstream returned error: 500 E1 bad");
    }
    {
        ScriptedServerLog seen;
        LoopbackWsServer server([&](ServerConnection& c) -> asio::awaitable<void> {
            co_await read_until(c, seen, "session.finish");
            {
                const ServerMessage message = text(
                    json{{"type", "conversation.item.input_audio_transcription.completed"}, {"transcript", "done"}});
                co_await c.write(message);
            }
            // Closes without sending session.finished, so the session has to accept the close
            // itself as the end.
            co_await c.close();
        });
        SessionHarness session(
            alibaba::aliyun_provider_new("k", base(server), "qwen3-asr-flash-realtime", std::nullopt));
        session.end_audio();
        EXPECT_EQ(session.result(), "ok") << "a close after session.finish ends the session normally";
        // The transcript sent just before the close must still be delivered.
        EXPECT_EQ(session.events(), (std::vector<std::string>{"F:done"}));
    }
}

}  // namespace
