#include "quor_llm/agent_loop.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "base/json/tree_text.hpp"
#include "chat_test_support.hpp"
#include "quor_llm/testing/loopback_chat_server.hpp"

namespace quor::llm::agent {
namespace {

using llm::testing::LoopbackChatServer;
using llm::testing::ReceivedRequest;
using llm::testing::ServerReply;

struct ScriptedCall {
    std::string id;
    std::string name;
    std::string arguments;  // the JSON text, escaped into the stream here
};

// One OpenAI-compatible stream whose answer is the given tool calls, ended by its finish mark.
std::string tool_calls_stream(const std::vector<ScriptedCall>& calls) {
    Json deltas = Json::array();
    for (std::size_t i = 0; i < calls.size(); ++i)
        deltas.push_back(Json{{"index", i},
                              {"id", calls[i].id},
                              {"function", Json{{"name", calls[i].name}, {"arguments", calls[i].arguments}}}});
    Json chunk = {
        {"choices", Json::array({Json{{"delta", Json{{"tool_calls", deltas}}}, {"finish_reason", "tool_calls"}}})}};
    return "data: " + orvane::json::dump_tree(chunk) + "\n\ndata: [DONE]\n\n";
}

// A stream announcing `count` calls of `note`, one line each, then `ending` (its last lines).
std::string one_call_per_line(std::size_t count, std::string_view ending) {
    std::string body;
    for (std::size_t i = 0; i < count; ++i) {
        Json fragment = {{"index", i},
                         {"id", "c" + std::to_string(i)},
                         {"function", Json{{"name", "note"}, {"arguments", R"({"q":"x"})"}}}};
        Json chunk = {{"choices", Json::array({Json{{"delta", Json{{"tool_calls", Json::array({fragment})}}}}})}};
        body += "data: " + orvane::json::dump_tree(chunk) + "\n\n";
    }
    return body + std::string(ending);
}

// A server answering its n-th request with the n-th scripted body (the last one repeats).
struct ScriptedServer {
    explicit ScriptedServer(std::vector<std::string> bodies)
        : server([this, bodies = std::move(bodies)](const ReceivedRequest&, ServerReply& reply) {
              const std::size_t n = std::min<std::size_t>(served++, bodies.size() - 1);
              llm::testing::stream_lines(reply, "text/event-stream", bodies[n]);
          }) {}
    std::atomic<std::size_t> served{0};
    LoopbackChatServer server;
};

ChatClientConfig loopback_config(const std::string& base) {
    ChatClientConfig config = default_chat_client_config();
    config.protocol = ChatWireProtocol::openai_compatible;
    config.base_url = base;
    return config;
}

struct ToolLog {
    std::vector<std::string> calls;
};

LoopTool recording_tool(std::string name, ToolLog& log, std::string answer = "ok") {
    LoopTool tool;
    tool.definition = {name, "a tool named " + name,
                       Json{{"type", "object"}, {"properties", Json{{"q", Json{{"type", "string"}}}}}}};
    tool.call = [&log, name,
                 answer](std::string arguments) -> asio::awaitable<std::expected<std::string, std::string>> {
        log.calls.push_back(name + ":" + arguments);
        if (answer.starts_with("error:")) co_return std::unexpected(answer.substr(6));
        co_return answer;
    };
    return tool;
}

std::string outcome_kind(const LoopOutcome& outcome) {
    return std::visit(
        [](const auto& o) -> std::string {
            using O = std::decay_t<decltype(o)>;
            if constexpr (std::is_same_v<O, LoopFinalAnswer>)
                return "final:" + o.text;
            else if constexpr (std::is_same_v<O, LoopMaximumReached>)
                return "maximum reached";
            else if constexpr (std::is_same_v<O, LoopEndedByHook>)
                return "hook:" + o.reason;
            else
                return "failed:" + o.message;
        },
        outcome);
}

TEST(AgentLoop, ScriptedRuns) {
    const std::string search_call = tool_calls_stream({{"c1", "web_search", R"({"q":"weather"})"}});
    const struct {
        const char* name;
        std::vector<std::string> bodies;
        std::size_t requests;
        std::string outcome;  // prefix
        std::vector<std::string> tool_calls;
    } rows[] = {
        {"plain answer", {llm::testing::openai_sse_answer({"hi", " there"})}, 1, "final:hi there", {}},
        {"a tool call then an answer",
         {search_call, llm::testing::openai_sse_answer({"sunny"})},
         2,
         "final:sunny",
         {R"(web_search:{"q":"weather"})"}},
        {"two calls of one answer run in order",
         {tool_calls_stream({{"a", "web_search", R"({"q":"1"})"}, {"b", "note", R"({"q":"2"})"}}),
          llm::testing::openai_sse_answer({"done"})},
         2,
         "final:done",
         {R"(web_search:{"q":"1"})", R"(note:{"q":"2"})"}},
        {"budget of three: the third answer's calls are not run",
         {search_call},
         3,
         "maximum reached",
         {R"(web_search:{"q":"weather"})", R"(web_search:{"q":"weather"})"}},
        {"a dropped stream is an error, never a partial answer",
         {llm::testing::openai_sse_line("partial")},
         1,
         "failed:LLM stream ended before the answer was complete",
         {}},
        {"arguments that are not JSON are told to the model, which answers",
         {tool_calls_stream({{"c", "web_search", "{\"q\":"}}), llm::testing::openai_sse_answer({"sunny"})},
         2,
         "final:sunny",
         {}},
        {"a call beside one whose arguments are not JSON still runs",
         {tool_calls_stream({{"a", "web_search", "{'q': 'weather'}"}, {"b", "note", R"({"q":"2"})"}}),
          llm::testing::openai_sse_answer({"done"})},
         2,
         "final:done",
         {R"(note:{"q":"2"})"}},
        {"a model that never mends its arguments spends its budget",
         {tool_calls_stream({{"c", "web_search", "{\"q\": \"weather in Paris\""}})},
         3,
         "maximum reached",
         {}},
        {"arguments nested deeper than 64 levels are told to the model too",
         {tool_calls_stream({{"c", "web_search", std::string(65, '[') + std::string(65, ']')}}),
          llm::testing::openai_sse_answer({"sunny"})},
         2,
         "final:sunny",
         {}},
        {"more than 16 tool calls in one answer",
         {[] {
             std::vector<ScriptedCall> calls;
             for (int i = 0; i < 17; ++i) calls.push_back({"c" + std::to_string(i), "note", R"({"q":"x"})"});
             return tool_calls_stream(calls);
         }()},
         1,
         "failed:Quor completion asked for more than 16 tool calls",
         {}},
        {"thousands of tool calls streamed one per line",
         {one_call_per_line(5000, "data: {\"choices\":[{\"finish_reason\":\"tool_calls\"}]}\n\ndata: [DONE]\n\n")},
         1,
         "failed:Quor completion asked for more than 16 tool calls",
         {}},
        {"calls announced past the cap, then the answer ends as text: still too many calls",
         {one_call_per_line(40, llm::testing::openai_sse_answer({"plain"}))},
         1,
         "failed:Quor completion asked for more than 16 tool calls",
         {}},
        {"arguments over 1 MiB",
         {tool_calls_stream({{"c", "web_search", "{\"q\":\"" + std::string(1 << 20, 'x') + "\"}"}})},
         1,
         "failed:",
         {}},
    };
    orvane::Runtime runtime({.workers = 2, .blocking_threads = 1});
    for (const auto& row : rows) {
        ScriptedServer scripted(row.bodies);
        QuorCompletionModel model(loopback_config(scripted.server.base_url()));
        ToolLog log;
        LoopRequest request{.preamble = "be brief",
                            .prompt = "what is the weather",
                            .tools = {recording_tool("web_search", log), recording_tool("note", log)}};
        const std::string got = outcome_kind(llm::testing::run_blocking(runtime, run_agent_loop(model, request)));
        EXPECT_TRUE(got.starts_with(row.outcome)) << row.name << ": " << got;
        EXPECT_EQ(scripted.server.requests().size(), row.requests) << row.name;
        EXPECT_EQ(log.calls, row.tool_calls) << row.name;
    }
}

// The model is given back what it wrote and why it could not be read, as that call's result.
TEST(AgentLoop, UnreadableArgumentsGoBackToTheModelAsTheCallsResult) {
    orvane::Runtime runtime({.workers = 2, .blocking_threads = 1});
    ScriptedServer scripted(
        {tool_calls_stream({{"bad", "web_search", R"({"q": "weather in Paris")"}, {"good", "note", R"({"q":"x"})"}}),
         llm::testing::openai_sse_answer({"answer"})});
    QuorCompletionModel model(loopback_config(scripted.server.base_url()));
    ToolLog log;
    LoopRequest request{.preamble = "p",
                        .prompt = "q",
                        .tools = {recording_tool("web_search", log), recording_tool("note", log, "noted")}};
    auto outcome = llm::testing::run_blocking(runtime, run_agent_loop(model, request));
    ASSERT_EQ(outcome_kind(outcome), "final:answer");
    EXPECT_EQ(log.calls, (std::vector<std::string>{R"(note:{"q":"x"})"}));
    const auto requests = scripted.server.requests();
    ASSERT_EQ(requests.size(), 2u);
    const Json messages = Json::parse(requests[1].body)["messages"];
    ASSERT_GE(messages.size(), 4u);
    const Json& asked = messages[messages.size() - 3];
    ASSERT_EQ(asked["tool_calls"].size(), 2u);
    EXPECT_EQ(asked["tool_calls"][0]["function"]["arguments"], R"({"q": "weather in Paris")");
    const Json& told = messages[messages.size() - 2];
    EXPECT_EQ(told["tool_call_id"], "bad");
    EXPECT_TRUE(told["content"].get<std::string>().starts_with("failed to parse tool arguments: ")) << told["content"];
    EXPECT_EQ(messages.back()["tool_call_id"], "good");
    EXPECT_EQ(messages.back()["content"], "noted");
}

TEST(AgentLoop, RequestsCarryByteExactSchemasToolResultsAndTheImage) {
    orvane::Runtime runtime({.workers = 2, .blocking_threads = 1});
    ScriptedServer scripted(
        {tool_calls_stream({{"call_7", "web_search", R"({"q":"x"})"}}), llm::testing::openai_sse_answer({"answer"})});
    QuorCompletionModel model(loopback_config(scripted.server.base_url()));
    ToolLog log;
    // The smallest PNG: a 1x1 transparent pixel.
    const std::string png =
        "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==";
    LoopRequest request{.preamble = "system text",
                        .history = {*local_agent_message_to_chat_message(" assistant ", " earlier answer \n")},
                        .prompt = "look",
                        .png_base64 = png,
                        .tools = {recording_tool("web_search", log, "{\"status\":\"success\"}")}};
    auto outcome = llm::testing::run_blocking(runtime, run_agent_loop(model, request));
    ASSERT_EQ(outcome_kind(outcome), "final:answer");
    const auto requests = scripted.server.requests();
    ASSERT_EQ(requests.size(), 2u);
    const Json first = Json::parse(requests[0].body);
    EXPECT_EQ(
        first["tools"].dump(),
        R"([{"function":{"description":"a tool named web_search","name":"web_search","parameters":{"properties":{"q":{"type":"string"}},"type":"object"}},"type":"function"}])");
    EXPECT_EQ(first["messages"][0]["content"], "system text");
    EXPECT_EQ(first["messages"][1]["content"], "earlier answer");
    EXPECT_EQ(first["messages"][1]["role"], "assistant");
    const Json& user = first["messages"][2];
    EXPECT_EQ(user["role"], "user");
    std::string image_url;
    for (const auto& part : user["content"])
        if (part["type"] == "image_url") image_url = part["image_url"]["url"];
    EXPECT_EQ(image_url, "data:image/png;base64," + png);

    const Json second = Json::parse(requests[1].body);
    const Json& tool_message = second["messages"].back();
    EXPECT_EQ(tool_message["role"], "tool");
    EXPECT_EQ(tool_message["tool_call_id"], "call_7");
    EXPECT_EQ(tool_message["content"], "{\"status\":\"success\"}");
    const Json& assistant = second["messages"][second["messages"].size() - 2];
    EXPECT_EQ(assistant["tool_calls"][0]["id"], "call_7");
    EXPECT_EQ(assistant["tool_calls"][0]["function"]["arguments"], R"({"q":"x"})");
}

TEST(AgentLoop, ForcedToolChoiceAndTheRunHook) {
    orvane::Runtime runtime({.workers = 2, .blocking_threads = 1});
    ScriptedServer scripted({tool_calls_stream({{"c", "note", R"({"q":"n"})"}})});
    QuorCompletionModel model(loopback_config(scripted.server.base_url()));
    ToolLog log;
    int asked = 0;
    LoopRequest request{.prompt = "save it",
                        .tools = {recording_tool("web_search", log), recording_tool("note", log)},
                        .tool_choice = tool_choice::Specific{{"note"}},
                        .run_hook = [&]() -> std::optional<std::string> {
                            ++asked;
                            return std::string("terminal tool succeeded");
                        }};
    auto outcome = llm::testing::run_blocking(runtime, run_agent_loop(model, request));
    EXPECT_EQ(outcome_kind(outcome), "hook:terminal tool succeeded");
    EXPECT_EQ(asked, 1);
    ASSERT_EQ(scripted.server.requests().size(), 1u);
    const Json body = Json::parse(scripted.server.requests()[0].body);
    ASSERT_EQ(body["tools"].size(), 1u);
    EXPECT_EQ(body["tools"][0]["function"]["name"], "note");
    EXPECT_EQ(log.calls, std::vector<std::string>{R"(note:{"q":"n"})"});
}

TEST(AgentLoop, AStalledStreamFailsAtTheIdleLimit) {
    orvane::Runtime runtime({.workers = 2, .blocking_threads = 1});
    LoopbackChatServer server([](const ReceivedRequest&, ServerReply& reply) {
        reply.head(200, "text/event-stream");
        reply.body(llm::testing::openai_sse_line("start"));
        reply.wait_for_client_close();
    });
    ChatClientLimits limits;
    limits.idle = std::chrono::milliseconds(300);
    QuorCompletionModel model(loopback_config(server.base_url()), limits);
    LoopRequest request{.prompt = "hello"};
    const std::string got = outcome_kind(llm::testing::run_blocking(runtime, run_agent_loop(model, request)));
    EXPECT_TRUE(got.starts_with("failed:")) << got;
}

TEST(LocalAgentMessageToChatMessage, RolesAndBlanks) {
    const struct {
        const char* role;
        const char* content;
        const char* expected;
    } rows[] = {
        {"system", " s ", "system:s"}, {" assistant", "a\n", "assistant:a"},
        {"user", "u", "user:u"},       {"Assistant", "x", "user:x"},
        {"", "y", "user:y"},           {"user", " \n\t", "none"},
    };
    for (const auto& row : rows) {
        auto message = local_agent_message_to_chat_message(row.role, row.content);
        std::string got = "none";
        if (message) {
            if (auto* s = std::get_if<SystemMessage>(&*message)) got = "system:" + s->content;
            if (auto* a = std::get_if<AssistantMessage>(&*message))
                got = "assistant:" + std::get<TextPart>(a->content.at(0)).text;
            if (auto* u = std::get_if<UserMessage>(&*message))
                got = "user:" + std::get<TextPart>(u->content.at(0)).text;
        }
        EXPECT_EQ(got, row.expected) << row.role << "/" << row.content;
    }
}

TEST(MemoryWindow, KeepsTheNewestMessagesThatFit) {
    std::vector<Message> messages;
    for (int i = 0; i < 10; ++i) messages.push_back(UserMessage{{TextPart{std::string(396, 'a' + i)}}});  // 103 each
    auto kept = memory_window(messages, 6000);
    EXPECT_EQ(kept.size(), 10u);
    kept = memory_window(messages, 310);
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(std::get<TextPart>(std::get<UserMessage>(kept.front()).content[0]).text[0], 'h');
    EXPECT_TRUE(memory_window(messages, 100).empty());
}

}  // namespace
}  // namespace quor::llm::agent
