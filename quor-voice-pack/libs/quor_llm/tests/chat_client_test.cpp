#include "quor_llm/chat_client.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "chat_test_support.hpp"
#include "quor_llm/chat_stream.hpp"
#include "net/testing/loopback_ws_server.hpp"
#include "quor_llm/testing/loopback_chat_server.hpp"

namespace quor::llm {
namespace {

using namespace std::chrono_literals;
using testing::ActorUnderTest;
using testing::LoopbackChatServer;
using testing::ReceivedRequest;
using testing::ServerReply;

namespace cmd = chat_command;

constexpr std::string_view kSse = "text/event-stream";

ChatClientConfig openai_config(const LoopbackChatServer& server) {
    ChatClientConfig c = default_chat_client_config();
    c.protocol = ChatWireProtocol::openai_compatible;
    c.base_url = server.base_url() + "/v1";
    c.model = "m";
    c.api_key = "k";
    return c;
}

std::vector<ChatMessage> hello() { return {ChatMessage::text("user", "hello")}; }

Json body_of(const ReceivedRequest& r) { return Json::parse(r.body); }

// A latch the server scripts wait on.
class Gate {
public:
    void open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, testing::kEventually, [this] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

class ChatClientTest : public ::testing::Test {
protected:
    orvane::Runtime runtime{{.workers = 2, .blocking_threads = 1}};
};

TEST_F(ChatClientTest, EachDialectStreamsAnAnswerAndSendsTheRequestItExpects) {
    const struct {
        const char* name;
        ChatWireProtocol protocol;
        std::string path;    // base path appended to the server address
        std::string target;  // what the server must see
        std::string key_header, key_value;
        std::string content_type;
        std::string body;
    } rows[] = {
        {"openai", ChatWireProtocol::openai_compatible, "/v1", "/v1/chat/completions", "authorization", "Bearer k",
         "text/event-stream", testing::openai_sse_answer({"Hel", "lo ", "wörld"})},
        {"ollama", ChatWireProtocol::ollama_native, "", "/api/chat", "authorization", "Bearer k",
         "application/x-ndjson", testing::ollama_ndjson_answer({"Hel", "lo ", "wörld"})},
        {"google", ChatWireProtocol::google_native, "/v1beta", "/v1beta/models/m:streamGenerateContent?alt=sse",
         "x-goog-api-key", "k", "text/event-stream", testing::google_sse_answer({"Hel", "lo ", "wörld"})},
        {"azure", ChatWireProtocol::azure_openai, "", "/openai/deployments/m/chat/completions?api-version=v", "api-key",
         "k", "text/event-stream", testing::openai_sse_answer({"Hel", "lo ", "wörld"})},
    };
    for (const auto& row : rows) {
        LoopbackChatServer server([&](const ReceivedRequest&, ServerReply& reply) {
            testing::stream_lines(reply, row.content_type, row.body);
        });
        ChatClientConfig config = openai_config(server);
        config.protocol = row.protocol;
        config.base_url = server.base_url() + row.path;
        config.api_version = "v";
        ActorUnderTest actor(runtime, config);
        ASSERT_TRUE(actor.send(cmd::Generate{hello()}));
        const auto events = actor.answer();
        EXPECT_EQ(testing::joined_deltas(events), "Hello wörld") << row.name;
        EXPECT_EQ(events.back(), "done") << row.name;
        ASSERT_EQ(server.requests().size(), 1u) << row.name;
        ReceivedRequest request = server.requests()[0];
        EXPECT_EQ(request.method, "POST") << row.name;
        EXPECT_EQ(request.target, row.target) << row.name;
        EXPECT_EQ(request.headers["content-type"], "application/json") << row.name;
        EXPECT_EQ(request.headers[row.key_header], row.key_value) << row.name;
        EXPECT_EQ(request.target.find("key="), std::string::npos) << row.name;
        EXPECT_TRUE(Json::parse(request.body).is_object()) << row.name;
        EXPECT_TRUE(actor.send(cmd::Shutdown{}));
        EXPECT_TRUE(actor.join());
    }
}

TEST_F(ChatClientTest, ToolCallThenResultsInCallOrderContinueTheAnswer) {
    LoopbackChatServer server([](const ReceivedRequest& request, ServerReply& reply) {
        if (body_of(request)["messages"].size() == 1) {
            testing::stream_lines(
                reply, kSse,
                "data: "
                "{\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,\"id\":\"a\",\"function\":{\"name\":\"f\","
                "\"arguments\":\"{}\"}},"
                "{\"index\":1,\"id\":\"b\",\"function\":{\"name\":\"g\",\"arguments\":\"[1]\"}}]}}]}\n\n"
                "data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"tool_calls\"}]}\n\n");
        } else {
            testing::stream_lines(reply, kSse, testing::openai_sse_answer({"after tools"}));
        }
    });
    ActorUnderTest actor(runtime, openai_config(server));
    ASSERT_TRUE(actor.send(cmd::GenerateWithTools{hello(), {ChatTool::make("f", "d", Json::object())}}));
    EXPECT_EQ(actor.next(), "tool:a/f/{}");
    EXPECT_EQ(actor.next(), "tool:b/g/[1]");
    // Out of turn: dropped, and must be sent again in turn.
    actor.send(cmd::ToolResult{"b", "B0"});
    actor.send(cmd::Generate{hello()});
    actor.send(cmd::ToolResult{"a", "A"});
    actor.send(cmd::ToolResult{"b", "B"});
    const auto events = actor.answer();
    EXPECT_EQ(events, (std::vector<std::string>{"delta:after tools", "done"}));
    ASSERT_EQ(server.requests().size(), 2u);
    const Json follow_up = body_of(server.requests()[1]);
    EXPECT_EQ(
        follow_up["messages"].dump(),
        R"([{"content":"hello","role":"user"},{"content":"","role":"assistant","tool_calls":[{"function":{"arguments":"{}","name":"f"},"id":"a","type":"function"},{"function":{"arguments":"[1]","name":"g"},"id":"b","type":"function"}]},{"content":"A","role":"tool","tool_call_id":"a"},{"content":"B","role":"tool","tool_call_id":"b"}])");
    EXPECT_EQ(follow_up["tools"].size(), 1u);
}

TEST_F(ChatClientTest, FailuresEndWithErrorThenDone) {
    const std::string long_body(2000, 'z');
    const struct {
        const char* name;
        std::function<void(const ReceivedRequest&, ServerReply&)> script;
        std::string expected_error;  // prefix
        std::string deltas;
    } rows[] = {
        {"401 with a body",
         [](const ReceivedRequest&, ServerReply& reply) {
             reply.head(401, "application/json", false);
             reply.body(R"({"error":"bad key"})");
         },
         R"(LLM API error 401 Unauthorized: {"error":"bad key"})", ""},
        {"410 of a retired model",
         [](const ReceivedRequest&, ServerReply& reply) {
             reply.head(410, "text/plain", false);
             reply.body("model retired");
         },
         "LLM API error 410 Gone: model retired", ""},
        {"500 quotes at most 512 bytes",
         [&](const ReceivedRequest&, ServerReply& reply) {
             reply.head(500, "text/plain", false);
             reply.body(long_body);
         },
         "LLM API error 500 Internal Server Error: " + std::string(512, 'z'), ""},
        {"dropped mid-answer",
         [](const ReceivedRequest&, ServerReply& reply) {
             reply.head(200, kSse);
             reply.body(testing::openai_sse_line("part"));
             reply.drop();
         },
         "", "part"},
        {"closed cleanly before [DONE]",
         [](const ReceivedRequest&, ServerReply& reply) {
             reply.head(200, kSse);
             reply.body(testing::openai_sse_line("part"));
             reply.finish();
         },
         "LLM stream ended before the answer was complete", "part"},
        {"an endless line",
         [](const ReceivedRequest&, ServerReply& reply) {
             reply.head(200, kSse);
             const std::string piece(64 * 1024, 'x');
             while (reply.body(piece)) {
             }
         },
         "LLM stream line exceeds 1048576 bytes", ""},
        {"more text than an answer may hold",
         [](const ReceivedRequest&, ServerReply& reply) {
             reply.head(200, kSse);
             const std::string line = testing::openai_sse_line(std::string(60 * 1024, 'y'));
             while (reply.body(line)) {
             }
         },
         "LLM answer text exceeds 1048576 bytes", ""},
    };
    for (const auto& row : rows) {
        LoopbackChatServer server(row.script);
        ActorUnderTest actor(runtime, openai_config(server));
        ASSERT_TRUE(actor.send(cmd::Generate{hello()}));
        const auto events = actor.answer();
        ASSERT_GE(events.size(), 2u) << row.name;
        EXPECT_EQ(events.back(), "done") << row.name;
        const std::string& error = events[events.size() - 2];
        EXPECT_TRUE(error.starts_with("error:" + row.expected_error)) << row.name << ": " << error;
        if (row.expected_error.starts_with("LLM API error")) {
            EXPECT_EQ(error, "error:" + row.expected_error) << row.name;
        }
        if (!row.deltas.empty()) {
            EXPECT_EQ(events.front(), "delta:" + row.deltas) << row.name;
        }
        EXPECT_TRUE(actor.send(cmd::Shutdown{}));
        EXPECT_TRUE(actor.join());
    }
}

// Answers a service broke while its status said success: each ends as a failure in the service's
// own words, never as a whole answer, and reasoning sent before the answer text is left out. A row
// is one scripted stream through the real client and the events it gives.
TEST_F(ChatClientTest, BrokenAnswersEndAsFailuresAndReasoningIsLeftOut) {
    const std::string done = "data: [DONE]\n\n";
    const auto chunk = [](const std::string& choice) { return "data: {\"choices\":[" + choice + "]}\n\n"; };
    const struct {
        const char* name;
        ChatWireProtocol protocol;
        std::string content_type;
        std::string body;
        std::vector<std::string> events;
    } rows[] = {
        {"an error object inside the stream, then [DONE]",
         ChatWireProtocol::openai_compatible,
         "text/event-stream",
         testing::openai_sse_line("Please send") +
             "data: {\"error\":{\"message\":\"upstream overloaded\",\"type\":\"server_error\"}}\n\n" + done,
         {"delta:Please send", "error:LLM stream error: upstream overloaded", "done"}},
        {"an error as the only chunk",
         ChatWireProtocol::openai_compatible,
         "text/event-stream",
         "data: {\"error\":\"quota exceeded\"}\n\n" + done,
         {"error:LLM stream error: quota exceeded", "done"}},
        {"a proxy's error that ends the choice",
         ChatWireProtocol::openai_compatible,
         "text/event-stream",
         "data: "
         "{\"error\":{\"code\":502},\"choices\":[{\"delta\":{\"content\":\"\"},\"finish_reason\":\"error\"}]}\n\n" +
             done,
         {"error:LLM stream error: {\"code\":502}", "done"}},
        {"an answer cut at the length limit",
         ChatWireProtocol::openai_compatible,
         "text/event-stream",
         testing::openai_sse_line("Dear team, the") + chunk(R"({"delta":{},"finish_reason":"length"})") + done,
         {"delta:Dear team, the", "error:The model's answer was cut at its length limit", "done"}},
        {"a refusal with no content",
         ChatWireProtocol::openai_compatible,
         "text/event-stream",
         chunk(R"({"delta":{"content":null,"refusal":"I can't help "}})") +
             chunk(R"({"delta":{"refusal":"with that."}})") + chunk(R"({"delta":{},"finish_reason":"stop"})") + done,
         {"error:The model declined: I can't help with that.", "done"}},
        {"an answer stopped by the content filter",
         ChatWireProtocol::openai_compatible,
         "text/event-stream",
         chunk(R"({"delta":{},"finish_reason":"content_filter"})") + done,
         {"error:The model's answer was stopped by its content filter", "done"}},
        {"a leading think block",
         ChatWireProtocol::openai_compatible,
         "text/event-stream",
         testing::openai_sse_answer({" <thi", "nk>\nFirst I", " weigh it.\n</thi", "nk>\n\n", "Hello\nthere"}),
         {"delta:Hello\nthere", "done"}},
        {"a thinking block",
         ChatWireProtocol::openai_compatible,
         "text/event-stream",
         testing::openai_sse_answer({"<thinking>\nweigh it\n</thinking>\n", "Hello"}),
         {"delta:Hello", "done"}},
        {"a stop, then the connection closed without [DONE]",
         ChatWireProtocol::openai_compatible,
         "text/event-stream",
         testing::openai_sse_line("Hello there") + chunk(R"({"delta":{},"finish_reason":"stop"})"),
         {"delta:Hello there", "done"}},
        {"[DONE] without its line end",
         ChatWireProtocol::openai_compatible,
         "text/event-stream",
         testing::openai_sse_line("Hello there") + "data: [DONE]",
         {"delta:Hello there", "done"}},
        {"a plain JSON completion",
         ChatWireProtocol::openai_compatible,
         "application/json",
         "{\n  \"id\": \"chatcmpl-1\",\n  \"object\": \"chat.completion\",\n  \"choices\": [\n    {\"index\": 0, "
         "\"message\": {\"role\": \"assistant\", \"content\": \"Hello there\"}, \"finish_reason\": \"stop\"}\n  ]\n}",
         {"delta:Hello there", "done"}},
        {"text and then a connection closed with no reason to stop",
         ChatWireProtocol::openai_compatible,
         "text/event-stream",
         testing::openai_sse_line("Hello th"),
         {"delta:Hello th", "error:LLM stream ended before the answer was complete", "done"}},
        {"a think block never closed",
         ChatWireProtocol::openai_compatible,
         "text/event-stream",
         testing::openai_sse_answer({"<think>\nstill thinking"}),
         {"done"}},
        {"markup that is no think block",
         ChatWireProtocol::openai_compatible,
         "text/event-stream",
         testing::openai_sse_answer({"<thi", "s>"}),
         {"delta:<this>", "done"}},
        {"an answer of only the start of an opening",
         ChatWireProtocol::openai_compatible,
         "text/event-stream",
         testing::openai_sse_answer({"<th"}),
         {"delta:<th", "done"}},
        {"an Ollama answer cut at the length limit",
         ChatWireProtocol::ollama_native,
         "application/x-ndjson",
         R"({"message":{"role":"assistant","content":"Dear"},"done":false})"
         "\n"
         R"({"message":{"role":"assistant","content":""},"done":true,"done_reason":"length"})"
         "\n",
         {"delta:Dear", "error:The model's answer was cut at its length limit", "done"}},
        {"a Google answer cut at its token limit",
         ChatWireProtocol::google_native,
         "text/event-stream",
         "data: "
         "{\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"Dear\"}]},\"finishReason\":\"MAX_TOKENS\"}]}\r\n\r\n",
         {"delta:Dear", "error:The model's answer was cut at its length limit", "done"}},
    };
    for (const auto& row : rows) {
        LoopbackChatServer server([&](const ReceivedRequest&, ServerReply& reply) {
            // In one piece, so the answer's text reaches the client as the network gives it.
            if (!reply.head(200, row.content_type)) return;
            reply.body(row.body);
            reply.finish();
        });
        ChatClientConfig config = openai_config(server);
        config.protocol = row.protocol;
        config.base_url = server.base_url() + (row.protocol == ChatWireProtocol::google_native ? "/v1beta" : "/v1");
        ActorUnderTest actor(runtime, config);
        ASSERT_TRUE(actor.send(cmd::Generate{hello()}));
        EXPECT_EQ(actor.answer(), row.events) << row.name;
        EXPECT_TRUE(actor.send(cmd::Shutdown{}));
        EXPECT_TRUE(actor.join());
    }
}

// An answer streamed a few bytes a line reaches the caller in pieces of what the network
// delivered at once, not one piece per line.
TEST_F(ChatClientTest, ALongAnswerOfTinyLinesArrivesInFewPieces) {
    std::vector<std::string> pieces(20'000, "abcdef");
    const std::string body = testing::openai_sse_answer(pieces);
    LoopbackChatServer server([&](const ReceivedRequest&, ServerReply& reply) {
        if (!reply.head(200, kSse)) return;
        for (std::size_t at = 0; at < body.size(); at += 256 * 1024) reply.body(body.substr(at, 256 * 1024));
        reply.finish();
    });
    ActorUnderTest actor(runtime, openai_config(server));
    ASSERT_TRUE(actor.send(cmd::Generate{hello()}));
    const auto events = actor.answer();
    std::string whole;
    for (const auto& p : pieces) whole += p;
    EXPECT_EQ(testing::joined_deltas(events), whole);
    EXPECT_EQ(events.back(), "done");
    EXPECT_LE(events.size(), 20'000u / 100) << "pieces: " << events.size();
}

TEST(ChatApiErrorText, ReasonPhrasesAndQuoting) {
    const struct {
        std::uint16_t status;
        std::string body;
        std::size_t quoted;
        std::string expected;
    } rows[] = {
        {401, "B", 512, "LLM API error 401 Unauthorized: B"},
        {406, "", 512, "LLM API error 406 Not Acceptable: "},
        {410, "gone", 512, "LLM API error 410 Gone: gone"},
        {418, "", 512, "LLM API error 418 I'm a teapot: "},
        {451, "", 512, "LLM API error 451 Unavailable For Legal Reasons: "},
        {505, "", 512, "LLM API error 505 HTTP Version Not Supported: "},
        {511, "", 512, "LLM API error 511 Network Authentication Required: "},
        {599, "x", 512, "LLM API error 599 <unknown status code>: x"},
        {500, "ab\xC3\xA9", 3, "LLM API error 500 Internal Server Error: ab"},  // never half a character
    };
    for (const auto& row : rows)
        EXPECT_EQ(quor::llm::chat_api_error_text(row.status, row.body, row.quoted), row.expected) << row.status;
}

TEST_F(ChatClientTest, WholeCallLimitEndsAStallBeforeTheFirstByte) {
    testing::ManualClock clock;
    LoopbackChatServer server([](const ReceivedRequest&, ServerReply& reply) { reply.wait_for_client_close(); });
    ChatClientConfig config = openai_config(server);
    config.timeout_secs = 5;
    ActorUnderTest actor(runtime, config, {.clock = clock.function()});
    ASSERT_TRUE(actor.send(cmd::Generate{hello()}));
    ASSERT_TRUE(server.wait_for_requests(1, testing::kEventually));
    clock.advance(4s);
    clock.advance(1s);
    EXPECT_EQ(actor.answer(),
              (std::vector<std::string>{
                  "error:upstream request failed: request timed out: no complete answer within 5 s", "done"}));
}

// A provider that falls silent, at each point it can: the silence limit counts from the
// request's start, so a status line followed by nothing (or nothing at all) ends the answer as a
// silence after its first piece does.
TEST_F(ChatClientTest, SilenceEndsTheAnswerBeforeAndAfterTheFirstByte) {
    enum class Stop { before_the_head, after_the_head, after_a_piece };
    struct Row {
        std::string name;
        Stop stop;
        std::vector<std::string> events;
    };
    const std::string silence = "error:upstream request failed: request timed out: no data for 300 ms";
    const std::vector<Row> rows = {
        {"nothing after the request", Stop::before_the_head, {silence, "done"}},
        {"a status line and then nothing", Stop::after_the_head, {silence, "done"}},
        {"a first piece and then nothing", Stop::after_a_piece, {"delta:first", silence, "done"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        LoopbackChatServer server([&row](const ReceivedRequest&, ServerReply& reply) {
            if (row.stop != Stop::before_the_head) reply.head(200, kSse);
            if (row.stop == Stop::after_a_piece) reply.body(testing::openai_sse_line("first"));
            reply.wait_for_client_close();
        });
        ActorUnderTest actor(runtime, openai_config(server), {.idle = 300ms});
        ASSERT_TRUE(actor.send(cmd::Generate{hello()}));
        EXPECT_EQ(actor.answer(), row.events);
    }
}

// A configuration without `timeout_secs` still has a whole-call limit: a provider that keeps its
// connection alive with comments and never answers is given up after 120 s.
TEST_F(ChatClientTest, WithoutATimeoutTheWholeCallEndsAfterTwoMinutes) {
    testing::ManualClock clock;
    LoopbackChatServer server([](const ReceivedRequest&, ServerReply& reply) {
        reply.head(200, kSse);
        while (reply.body(": still thinking\n\n")) std::this_thread::sleep_for(10ms);
    });
    ChatClientConfig config = openai_config(server);
    ASSERT_FALSE(config.timeout_secs);
    ActorUnderTest actor(runtime, config, {.idle = std::chrono::hours(1), .clock = clock.function()});
    ASSERT_TRUE(actor.send(cmd::Generate{hello()}));
    ASSERT_TRUE(server.wait_for_requests(1, testing::kEventually));
    clock.advance(119s);
    clock.advance(1s);
    EXPECT_EQ(actor.answer(),
              (std::vector<std::string>{
                  "error:upstream request failed: request timed out: no complete answer within 120 s", "done"}));
}

TEST_F(ChatClientTest, CancelMidStreamThenAFreshAnswer) {
    std::atomic<int> calls{0};
    LoopbackChatServer server([&](const ReceivedRequest&, ServerReply& reply) {
        if (calls++ == 0) {
            reply.head(200, kSse);
            reply.body(testing::openai_sse_line("first"));
            reply.wait_for_client_close();
        } else {
            testing::stream_lines(reply, kSse, testing::openai_sse_answer({"second"}));
        }
    });
    ActorUnderTest actor(runtime, openai_config(server));
    actor.send(cmd::Cancel{});  // idle: dropped silently
    ASSERT_TRUE(actor.send(cmd::Generate{hello()}));
    EXPECT_EQ(actor.next(), "delta:first");
    actor.send(cmd::Generate{hello()});  // while streaming: dropped
    actor.send(cmd::Cancel{});
    EXPECT_EQ(actor.answer(), (std::vector<std::string>{"cancelled"}));
    ASSERT_TRUE(actor.send(cmd::Generate{hello()}));
    EXPECT_EQ(actor.answer(), (std::vector<std::string>{"delta:second", "done"}));
    EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(ChatClientTest, CancelWhileConnectingThroughASilentProxy) {
    // The proxy takes the tunnel request and never answers: the client is still connecting.
    LoopbackChatServer silent_proxy([](const ReceivedRequest&, ServerReply& reply) { reply.wait_for_client_close(); });
    ChatClientConfig config = default_chat_client_config();
    config.protocol = ChatWireProtocol::openai_compatible;
    config.base_url = "https://127.0.0.1:9/v1";
    config.proxy = silent_proxy.base_url();
    ActorUnderTest actor(runtime, config);
    ASSERT_TRUE(actor.send(cmd::Generate{hello()}));
    ASSERT_TRUE(silent_proxy.wait_for_requests(1, testing::kEventually));
    EXPECT_EQ(silent_proxy.requests()[0].method, "CONNECT");
    actor.send(cmd::Cancel{});
    EXPECT_EQ(actor.answer(), (std::vector<std::string>{"cancelled"}));
}

TEST_F(ChatClientTest, ShutdownWhileStreamingCancelsAndASecondOneEndsTheActor) {
    LoopbackChatServer server([](const ReceivedRequest&, ServerReply& reply) {
        reply.head(200, kSse);
        reply.body(testing::openai_sse_line("x"));
        reply.wait_for_client_close();
    });
    ActorUnderTest actor(runtime, openai_config(server));
    ASSERT_TRUE(actor.send(cmd::Generate{hello()}));
    EXPECT_EQ(actor.next(), "delta:x");
    actor.send(cmd::Shutdown{});
    EXPECT_EQ(actor.next(), "cancelled");
    actor.send(cmd::Shutdown{});
    EXPECT_EQ(actor.next(), "closed");
    EXPECT_TRUE(actor.join());
}

TEST_F(ChatClientTest, InvalidProxyEndsTheActorWithOneError) {
    ChatClientConfig config = default_chat_client_config();
    config.proxy = "http://[bad";
    ActorUnderTest actor(runtime, config);
    const std::string first = actor.next();
    EXPECT_TRUE(first.starts_with("error:invalid LLM proxy URL")) << first;
    EXPECT_EQ(actor.next(), "closed");
    EXPECT_FALSE(actor.send(cmd::Generate{hello()}));
    EXPECT_TRUE(actor.join());
}

TEST_F(ChatClientTest, ToolTurnsAreCapped) {
    LoopbackChatServer server([](const ReceivedRequest&, ServerReply& reply) {
        testing::stream_lines(reply, kSse,
                              "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,\"id\":\"t\",\"function\":"
                              "{\"name\":\"f\",\"arguments\":\"{}\"}}]},\"finish_reason\":\"tool_calls\"}]}\n");
    });
    ActorUnderTest actor(runtime, openai_config(server));
    ASSERT_TRUE(actor.send(cmd::GenerateWithTools{hello(), {ChatTool::make("f", "d", Json::object())}}));
    for (std::size_t turn = 0; turn < kMaxToolTurns; ++turn) {
        ASSERT_EQ(actor.next(), "tool:t/f/{}") << turn;
        actor.send(cmd::ToolResult{"t", "r"});
    }
    EXPECT_EQ(actor.answer(), (std::vector<std::string>{"error:LLM answer exceeds 16 tool turns", "done"}));
}

TEST_F(ChatClientTest, AnAnswerAskingForMoreToolCallsThanTheCapFails) {
    const std::string finish = "data: {\"choices\":[{\"finish_reason\":\"tool_calls\"}]}\n";
    const struct {
        const char* name;
        std::size_t calls;
        std::string ending;
        std::vector<std::string> answer;
    } rows[] = {
        {"at the cap", 2, finish, {"tool:c0/f/{}", "tool:c1/f/{}"}},
        {"past the cap", 300, finish, {"error:LLM answer asks for more than 2 tool calls", "done"}},
        // Calls gathered whole are asked for whatever reason the model gave to stop.
        {"past the cap, ending as text",
         300,
         "data: [DONE]\n",
         {"error:LLM answer asks for more than 2 tool calls", "done"}},
        {"at the cap, ending as text", 2, "data: [DONE]\n", {"tool:c0/f/{}", "tool:c1/f/{}"}},
    };
    for (const auto& row : rows) {
        LoopbackChatServer server([&row](const ReceivedRequest&, ServerReply& reply) {
            std::string body;
            for (std::size_t i = 0; i < row.calls; ++i)
                body += "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":" + std::to_string(i) +
                        ",\"id\":\"c" + std::to_string(i) +
                        "\",\"function\":{\"name\":\"f\",\"arguments\":\"{}\"}}]}}]}\n";
            testing::stream_lines(reply, kSse, body + row.ending);
        });
        ChatClientLimits limits;
        limits.tool_calls = 2;
        ActorUnderTest actor(runtime, openai_config(server), limits);
        ASSERT_TRUE(actor.send(cmd::GenerateWithTools{hello(), {ChatTool::make("f", "d", Json::object())}}));
        std::vector<std::string> got;
        for (std::size_t i = 0; i < row.answer.size(); ++i) got.push_back(actor.next());
        EXPECT_EQ(got, row.answer) << row.name;
        actor.send(cmd::Shutdown{});
    }
}

TEST_F(ChatClientTest, EightStreamsLeaveTheBlockingPoolFree) {
    Gate release;
    std::atomic<int> started{0};
    LoopbackChatServer server([&](const ReceivedRequest&, ServerReply& reply) {
        reply.head(200, kSse);
        reply.body(testing::openai_sse_line("a"));
        ++started;
        release.wait();
        reply.body(testing::openai_sse_line("b"));
        reply.body("data: [DONE]\n\n");
        reply.finish();
    });
    std::vector<std::unique_ptr<ActorUnderTest>> actors;
    for (int i = 0; i < 8; ++i) {
        actors.push_back(std::make_unique<ActorUnderTest>(runtime, openai_config(server)));
        ASSERT_TRUE(actors.back()->send(cmd::Generate{hello()}));
    }
    for (auto& actor : actors) EXPECT_EQ(actor->next(), "delta:a");
    // Every stream is open; a blocking job still runs at once on the single blocking thread.
    const int answer = testing::run_blocking(runtime, runtime.spawn_blocking([] { return 42; }));
    EXPECT_EQ(answer, 42);
    release.open();
    for (auto& actor : actors) EXPECT_EQ(actor->answer(), (std::vector<std::string>{"delta:b", "done"}));
}

class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST_F(ChatClientTest, ProxyModesAsTinyproxySeesThem) {
    const auto dir = std::filesystem::temp_directory_path() /
                     ("chat-proxy-" + std::to_string(::getpid()) + "-" + std::to_string(std::rand()));
    std::filesystem::create_directories(dir);
    const auto log = dir / "tinyproxy.log";
    orvane::net::testing::TinyProxy proxy(dir, log);
    const std::string proxy_url = "http://user:s3cret@127.0.0.1:" + std::to_string(proxy.port());
    ScopedEnv http_proxy("http_proxy", proxy_url);
    ScopedEnv no_proxy("no_proxy", std::nullopt);
    ScopedEnv no_proxy_upper("NO_PROXY", std::nullopt);

    const struct {
        const char* name;
        std::optional<std::string> proxy;
        bool through_proxy;
    } rows[] = {
        {"none ignores the environment", std::nullopt, false},
        {"environment", " ENV ", true},
        {"explicit", proxy_url, true},
    };
    for (const auto& row : rows) {
        LoopbackChatServer server([](const ReceivedRequest&, ServerReply& reply) {
            testing::stream_lines(reply, kSse, testing::openai_sse_answer({"ok"}));
        });
        ChatClientConfig config = openai_config(server);
        config.proxy = row.proxy;
        ActorUnderTest actor(runtime, config);
        ASSERT_TRUE(actor.send(cmd::Generate{hello()}));
        EXPECT_EQ(actor.answer(), (std::vector<std::string>{"delta:ok", "done"})) << row.name;
        const std::string seen = "127.0.0.1:" + std::to_string(server.port()) + "/v1/chat/completions";
        EXPECT_EQ(read_file(log).find(seen) != std::string::npos, row.through_proxy) << row.name;
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace quor::llm
