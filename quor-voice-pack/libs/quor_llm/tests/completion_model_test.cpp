/*
 * Checks how a completion request becomes chat messages, tools and settings, and how a streamed
 * reply becomes a list of text and tool-call items. The conversion tests call
 * convert_completion_request directly, while the last test drives a whole model against a loopback
 * server and looks at both the answer and the request that was sent. The larger tables squeeze
 * each result into one string, with "error:" in front of a failure, so one comparison serves both
 * outcomes.
 */
#include "quor_llm/completion_model.hpp"

#include <gtest/gtest.h>

#include "chat_test_support.hpp"
#include "quor_llm/testing/loopback_chat_server.hpp"

namespace quor::llm::agent {
namespace {

using llm::testing::LoopbackChatServer;
using llm::testing::ReceivedRequest;
using llm::testing::ServerReply;

// Goes on from the conversion to the wire form through map_openai_chat_messages, so a row checks
// both steps at once. The dump has object keys in ascending order, which is why expected texts put
// "content" before "role" and the arguments b, a come out as a, b.
std::string messages_of(const std::expected<ConvertedRequest, CompletionError>& r) {
    if (!r) return "error:" + r.error().message;
    return Json(map_openai_chat_messages(r->messages).value()).dump();
}

UserMessage user(std::vector<UserPart> parts) { return UserMessage{std::move(parts)}; }

// One history message can give several wire messages or none. Text "a", a tool result and text "c"
// in one user message become three messages in that order, while an assistant message with only an
// image or blank reasoning disappears. The preamble is trimmed and put first, but a system message
// anywhere in the history, even at the end, replaces it.
TEST(ConvertCompletionRequest, MessagesTable) {
    // There is no call id here, so "rid" has to become the tool_call_id; the "call id wins" row
    // covers the case where both are given. The image between the texts is dropped and the texts
    // join as "r1\nr2", whereas an image directly in a user message fails the conversion.
    ToolResultPart result_with_id{"rid", std::nullopt, {TextPart{"r1"}, ImagePart{"x"}, TextPart{"r2"}}};
    const struct {
        const char* name;
        CompletionRequest request;
        // The exact dump, or "error:" and the full message. Document metadata is expected in key
        // order: z=1 and a=2 give "a: 2 z: 1".
        std::string expected;
    } rows[] = {
        {"two texts join",
         {.chat_history = {user({TextPart{"a"}, TextPart{"b"}})}},
         R"([{"content":"a\nb","role":"user"}])"},
        {"text, tool result, text",
         {.chat_history = {user({TextPart{"a"}, result_with_id, TextPart{"c"}})}},
         R"([{"content":"a","role":"user"},{"content":"r1\nr2","role":"tool","tool_call_id":"rid"},{"content":"c","role":"user"}])"},
        {"call id wins",
         {.chat_history = {user({ToolResultPart{"rid", "cid", {TextPart{"r"}}}})}},
         R"([{"content":"r","role":"tool","tool_call_id":"cid"}])"},
        {"image fails",
         {.chat_history = {user({TextPart{"a"}, ImagePart{"x"}})}},
         "error:Quor LLM chat messages do not support images"},
        {"assistant image only and blank reasoning give nothing",
         {.chat_history = {AssistantMessage{{ImagePart{"x"}}}, AssistantMessage{{ReasoningPart{{" ", ""}}}},
                           user({TextPart{"q"}})}},
         R"([{"content":"q","role":"user"}])"},
        {"assistant text, reasoning and call",
         {.chat_history = {AssistantMessage{
              {TextPart{"t"}, ReasoningPart{{"r1", "r2"}}, ToolCallPart{"i", "f", Json{{"b", 1}, {"a", 2}}}}}}},
         R"([{"content":"t\nr1\nr2","role":"assistant","tool_calls":[{"function":{"arguments":"{\"a\":2,\"b\":1}","name":"f"},"id":"i","type":"function"}]}])"},
        {"preamble first",
         {.preamble = " be kind ", .chat_history = {user({TextPart{"q"}})}},
         R"([{"content":"be kind","role":"system"},{"content":"q","role":"user"}])"},
        {"history system wins over preamble",
         {.preamble = "p", .chat_history = {user({TextPart{"q"}}), SystemMessage{"s"}}},
         R"([{"content":"q","role":"user"},{"content":"s","role":"system"}])"},
        {"blank preamble adds nothing",
         {.preamble = "   ", .chat_history = {user({TextPart{"q"}})}},
         R"([{"content":"q","role":"user"}])"},
        {"documents after history",
         {.chat_history = {user({TextPart{"q"}})},
          .documents = {Document{"d1", "body", {}}, Document{"d2", "t", {{"z", "1"}, {"a", "2"}}}}},
         R"([{"content":"q","role":"user"},{"content":"<file id: d1>\nbody\n</file>\n","role":"user"},{"content":"<file id: d2>\n<metadata a: 2 z: 1 />\nt\n</file>\n","role":"user"}])"},
        {"nothing produced", {.chat_history = {AssistantMessage{{}}}}, "error:completion request has no messages"},
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the row name
    // tells which one failed.
    for (const auto& row : rows)
        EXPECT_EQ(messages_of(convert_completion_request(default_chat_client_config(), row.request)), row.expected)
            << row.name;
}

// A tool choice acts in two ways: it filters the tool list, and it may add an instruction to the
// system message, creating that message if there is none. The last row fixes the order of the
// checks: with neither messages nor tools, the missing messages are reported first.
TEST(ConvertCompletionRequest, ToolChoiceTable) {
    // One-letter names keep the joined list readable: "abc" means all three tools are left, "a"
    // only the first.
    const std::vector<ToolDefinition> three{
        {"a", "", Json::object()}, {"b", "", Json::object()}, {"c", "", Json::object()}};
    // Compared word for word, once after "s" and a blank line and once as the whole content of a
    // new system message.
    const std::string required = "A tool call is required for this turn. Do not return a plain-text answer.";
    const struct {
        const char* name;
        std::vector<Message> history;
        std::vector<ToolDefinition> tools;
        std::optional<ToolChoice> choice;
        std::string tools_left;  // names joined, or the error
        // Role and content joined by a colon. Rows that expect an error leave it empty, because
        // the loop goes on to the next row before comparing it.
        std::string first_message;
    } rows[] = {
        {"auto", {user({TextPart{"q"}})}, three, tool_choice::Auto{}, "abc", "user:q"},
        {"none drops all", {user({TextPart{"q"}})}, three, tool_choice::None{}, "", "user:q"},
        {"required appends to the system message",
         {SystemMessage{"s"}, user({TextPart{"q"}})},
         three,
         tool_choice::Required{},
         "abc",
         "system:s\n\n" + required},
        {"required inserts a system message",
         {user({TextPart{"q"}})},
         three,
         tool_choice::Required{},
         "abc",
         "system:" + required},
        {"required without tools",
         {user({TextPart{"q"}})},
         {},
         tool_choice::Required{},
         "error:tool choice is required but no tools were provided",
         ""},
        {"specific filters, instruction lists every name",
         {user({TextPart{"q"}})},
         three,
         tool_choice::Specific{{"a", "zz"}},
         "a",
         "system:You must call exactly one of these tools for this turn: a, zz. Do not return a plain-text answer."},
        {"specific empty",
         {user({TextPart{"q"}})},
         three,
         tool_choice::Specific{},
         "error:specific tool choice contains no function names",
         ""},
        {"specific unmatched",
         {user({TextPart{"q"}})},
         three,
         tool_choice::Specific{{"zz"}},
         "error:specific tool choice matches no available tool",
         ""},
        {"no messages comes first", {}, {}, tool_choice::Required{}, "error:completion request has no messages", ""},
    };
    for (const auto& row : rows) {
        CompletionRequest request{.chat_history = row.history, .tools = row.tools, .tool_choice = row.choice};
        auto converted = convert_completion_request(default_chat_client_config(), request);
        // A failed conversion has no value to read, so the row ends here. If a row expected tools,
        // the error text differs from tools_left and shows up as a mismatch.
        if (!converted) {
            EXPECT_EQ("error:" + converted.error().message, row.tools_left) << row.name;
            EXPECT_EQ(converted.error().kind, CompletionError::Kind::request) << row.name;
            continue;
        }
        std::string names;
        for (const auto& t : converted->tools) names += t.name;
        EXPECT_EQ(names, row.tools_left) << row.name;
        // Indexing the first message relies on the conversion refusing a request that yields no
        // messages.
        EXPECT_EQ(converted->messages[0].role + ":" + converted->messages[0].content, row.first_message) << row.name;
    }
}

TEST(ConvertCompletionRequest, SettingsAreClamped) {
    const struct {
        std::optional<double> temperature;
        // Wider than the 32-bit result on purpose of the second row: 5,000,000,000 must stop at
        // 4294967295, while a plain narrowing would wrap to 705032704.
        std::optional<std::uint64_t> max_tokens;
        std::optional<std::string> model;
        float expected_temperature;
        std::uint32_t expected_tokens;
        std::string expected_model;
    } rows[] = {
        {3.5, 0, " gpt ", 2.0f, 1, "gpt"},
        {-1.0, 5'000'000'000ull, "  ", 0.0f, 4294967295u, "qwen2.5:7b"},
        {std::nullopt, std::nullopt, std::nullopt, 0.7f, 512, "qwen2.5:7b"},
    };
    for (const auto& row : rows) {
        CompletionRequest request{.model = row.model,
                                  .chat_history = {user({TextPart{"q"}})},
                                  .temperature = row.temperature,
                                  .max_tokens = row.max_tokens};
        auto converted = convert_completion_request(default_chat_client_config(), request);
        // The lines below dereference the result, so a failure has to end the test here.
        ASSERT_TRUE(converted);
        EXPECT_FLOAT_EQ(converted->config.temperature, row.expected_temperature);
        EXPECT_EQ(converted->config.max_tokens, row.expected_tokens);
        EXPECT_EQ(converted->config.model, row.expected_model);
    }
}

TEST(WebSearchTool, NameDescriptionAndErrorTexts) {
    EXPECT_EQ(kWebSearchToolName, "web_search");
    // Length in bytes; a rewording that changes it needs a new number here.
    EXPECT_EQ(kWebSearchDescription.size(), 154u);
    EXPECT_TRUE(kWebSearchDescription.starts_with("Search the public web for information relevant"));
    const struct {
        WebSearchToolError error;
        bool login_required;
        const char* shown;
    } rows[] = {
        {WebSearchToolError::login_required(), true, "Orvane Cloud login is required for web search"},
        {WebSearchToolError::message("search service answered 503"), false, "search service answered 503"},
        {WebSearchToolError::message(""), false, ""},
    };
    // The login case depends on how the error was made, not on its text: an empty message still
    // counts as an ordinary message and is shown as empty.
    for (const auto& row : rows) {
        EXPECT_EQ(row.error.is_login_required(), row.login_required) << row.shown;
        EXPECT_EQ(row.error.display(), row.shown);
    }
}

// The whole dump is compared, so an added key, a changed limit or a reworded description fails.
TEST(WebSearchTool, ParameterSchema) {
    EXPECT_EQ(
        web_search_parameters().dump(),
        R"({"additionalProperties":false,"properties":{"query":{"description":"A concise web search query.","maxLength":100,"minLength":1,"type":"string"}},"required":["query"],"type":"object"})");
}

// Writes an answer as "cut" if it hit the length limit, followed by one bracketed group per item
// in order, so item order is part of the comparison.
std::string describe(const std::expected<CompletionResponse, CompletionError>& r) {
    if (!r) return "error:" + r.error().message;
    std::string out = r->cut_at_length ? "cut" : "";
    for (const auto& item : r->choice) {
        if (const auto* t = std::get_if<AssistantText>(&item))
            out += "[text:" + t->text + "]";
        else {
            const auto& c = std::get<AssistantToolCall>(item);
            // Arguments that could not be read appear as the value put in their place, then the
            // raw text. Empty raw text gives "{} unreadable:" with nothing after it, and "?" would
            // mean that no raw text was kept.
            out += "[call:" + c.id + "/" + c.name + "/" + c.arguments.dump() +
                   (c.arguments_error ? " unreadable:" + c.unreadable_arguments.value_or("?") : "") + "]";
        }
    }
    return out;
}

// A single event holds text, a complete tool call and the finish reason, with no [DONE] line in
// the body. The arguments are JSON inside a JSON string, hence the double escaping.
const std::string kToolCallThenMore =
    "data: {\"choices\":[{\"delta\":{\"content\":\"let me "
    "look\",\"tool_calls\":[{\"index\":0,\"id\":\"c1\",\"function\":{\"name\":\"web_search\",\"arguments\":\"{"
    "\\\"query\\\":\\\"q\\\"}\"}}]},\"finish_reason\":\"tool_calls\"}]}\n\n";

// Rows cover how a stream may end. Text without a finish is an error, a length limit after text
// keeps the part, and the same limit before any text is an error. In the last row the closing
// reasoning tag is split over two pieces and has no opening tag, yet only "Sunny." may remain.
TEST(QuorCompletionModel, AgainstTheLoopbackServer) {
    const struct {
        const char* name;
        std::string body;
        std::optional<ToolChoice> choice;
        // Matched as a prefix, so an error row can give just the start of a longer message.
        std::string expected;
        // False for the None choice, where the "tools" key must be absent from the request body,
        // not merely empty.
        bool sends_tools;
    } rows[] = {
        {"text", llm::testing::openai_sse_answer({"hel", "lo"}), std::nullopt, "[text:hello]", true},
        {"tool call cancels at once", kToolCallThenMore, std::nullopt,
         "[text:let me look][call:c1/web_search/{\"query\":\"q\"}]", true},
        {"white space only", llm::testing::openai_sse_answer({" ", "\n"}), tool_choice::None{}, "[text:]", false},
        {"error after text", llm::testing::openai_sse_line("partial"), std::nullopt,
         "error:LLM stream ended before the answer was complete", true},
        {"arguments that are not JSON",
         "data: "
         "{\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,\"id\":\"c\",\"function\":{\"name\":\"f\","
         "\"arguments\":\"\"}}]},\"finish_reason\":\"tool_calls\"}]}\n\n",
         std::nullopt, "[call:c/f/{} unreadable:]", true},
        {"arguments in single quotes",
         "data: "
         "{\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,\"id\":\"c\",\"function\":{\"name\":\"f\","
         "\"arguments\":\"{'query': 'weather'}\"}}]},\"finish_reason\":\"tool_calls\"}]}\n\n",
         std::nullopt, "[call:c/f/{} unreadable:{'query': 'weather'}]", true},
        {"an answer cut at its length limit keeps its part, marked",
         llm::testing::openai_sse_line("The answer is") +
             "data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"length\"}]}\n\ndata: [DONE]\n\n",
         std::nullopt, "cut[text:The answer is]", true},
        {"an answer cut before any text is a failure",
         "data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"length\"}]}\n\ndata: [DONE]\n\n", std::nullopt,
         "error:The model's answer was cut at its length limit", true},
        {"reasoning whose opening the prompt wrote",
         llm::testing::openai_sse_answer({"weighing it\n</th", "ink>\n\n", "Sunny."}), std::nullopt, "[text:Sunny.]",
         true},
    };
    // Shared by all rows and declared before the loop, so it outlives each row's server and model.
    orvane::Runtime runtime({.workers = 2, .blocking_threads = 1});
    for (const auto& row : rows) {
        // A new server for each row keeps its request list separate, which the count of one below
        // depends on.
        LoopbackChatServer server([&](const ReceivedRequest&, ServerReply& reply) {
            llm::testing::stream_lines(reply, "text/event-stream", row.body);
        });
        ChatClientConfig config = default_chat_client_config();
        config.protocol = ChatWireProtocol::openai_compatible;
        // The address comes from the running server, so the server must exist before the
        // configuration and the model are built.
        config.base_url = server.base_url();
        QuorCompletionModel model(config);
        // The temperature of 9 is out of range on purpose: it must arrive as 2, which shows that
        // the clamping also reaches the wire.
        CompletionRequest request{
            .preamble = "be brief",
            .chat_history = {user({TextPart{"q"}})},
            .tools = {{std::string(kWebSearchToolName), std::string(kWebSearchDescription), web_search_parameters()}},
            .temperature = 9.0,
            .tool_choice = row.choice};
        const std::string got = describe(llm::testing::run_blocking(runtime, model.completion(request)));
        EXPECT_TRUE(got.starts_with(row.expected)) << row.name << ": " << got;
        // Exactly one request, also in the error rows, so a failed stream must not be tried again.
        // ASSERT guards the index on the next line.
        ASSERT_EQ(server.requests().size(), 1u) << row.name;
        const Json body = Json::parse(server.requests()[0].body);
        EXPECT_EQ(body["temperature"], 2.0) << row.name;
        EXPECT_EQ(body["messages"][0]["content"], "be brief") << row.name;
        EXPECT_EQ(body.contains("tools"), row.sends_tools) << row.name;
    }
}

}  // namespace
}  // namespace quor::llm::agent
