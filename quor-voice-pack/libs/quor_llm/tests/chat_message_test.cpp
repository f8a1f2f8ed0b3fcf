/*
 * Pins down, as exact JSON text, how chat messages are mapped to three request dialects and how
 * answer text is pulled out of reply documents. One table feeds the same messages to all three
 * mappers through small helpers that turn a result or an error into a string, which puts the
 * differences between dialects side by side. Since dumped text is compared, key order counts, and
 * the expected strings list their keys alphabetically. The tests share no state.
 */
#include "quor_llm/chat_message.hpp"

#include <gtest/gtest.h>

namespace quor::llm {
namespace {

// Accepts any role and payload unchecked, so rows can build messages that the mappers must refuse.
// The type is fixed to PNG, hence `image/png` in the expected texts.
ChatMessage with_image(std::string role, std::string content, std::string data) {
    ChatMessage m = ChatMessage::text(std::move(role), std::move(content));
    m.images.push_back({ChatImageMediaType::png, std::move(data)});
    return m;
}

// The one-letter values are easy to find again in the output: id `I`, name `N`, arguments `A`. The
// Google mapping shows none of them and yields a `model` entry with empty `parts`.
ChatMessage assistant_call() {
    ChatMessage m = ChatMessage::text("assistant", "");
    m.tool_calls.push_back(ChatToolCall::make("I", "N", "A"));
    return m;
}

// With empty content the OpenAI and Ollama mappings keep `"content":""`, while the Google one
// leaves `parts` empty.
ChatMessage tool_result(std::string content) {
    ChatMessage m = ChatMessage::text("tool", std::move(content));
    m.tool_call_id = "I";
    return m;
}

// Takes the messages by value, so the mapper can consume this copy and the row stays intact for
// the next dialect. The error prefix here ends in a blank, which the expected strings must repeat.
std::string openai(std::vector<ChatMessage> m) {
    auto r = map_openai_chat_messages(std::move(m));
    return r ? Json(*r).dump() : "error: " + r.error().message();
}
std::string ollama(std::vector<ChatMessage> m) {
    auto r = map_ollama_chat_messages(std::move(m));
    return r ? Json(*r).dump() : "error: " + r.error().message();
}
// The Google mapping returns system texts apart from the conversation, so both arrays are dumped
// with a blank between them: no messages give `[] []`, a lone system message `S` gives
// `[{"text":"S"}] []`.
std::string google(std::vector<ChatMessage> m) {
    auto r = map_google_chat_contents(std::move(m));
    return r ? Json(r->system_parts).dump() + " " + Json(r->contents).dump() : "error: " + r.error().message();
}

// Some rows also fix the order of the checks. A blank payload on a system message reports the
// empty payload and not the wrong role, so the payload is looked at first.
TEST(ChatMessageMapping, EachDialectTable) {
    // Built by hand because `with_image` sets no tool id. The three dialects disagree on it:
    // OpenAI and Google refuse it, each with its own message, and Ollama passes both the image and
    // the id through.
    ChatMessage user_image_tool = with_image("user", "C", "D");
    user_image_tool.tool_call_id = "x";
    const struct {
        const char* name;
        // One bad message fails the whole list: a valid `ok` followed by an image on a system
        // message yields just the error, with no partial output.
        std::vector<ChatMessage> messages;
        // Expected text for each dialect. The data URL check skips leading blanks but minds case:
        // `  data:xx` is refused, whereas `DATA:x` goes through as an ordinary payload. An empty
        // system text stays as `{"text":""}` for Google, unlike empty user text, which produces no
        // part.
        std::string openai, ollama, google;
    } rows[] = {
        {"empty", {}, "[]", "[]", "[] []"},
        {"user with image",
         {with_image("user", "C", "D")},
         R"([{"content":[{"text":"C","type":"text"},{"image_url":{"url":"data:image/png;base64,D"},"type":"image_url"}],"role":"user"}])",
         R"([{"content":"C","images":["D"],"role":"user"}])",
         R"([] [{"parts":[{"text":"C"},{"inlineData":{"data":"D","mimeType":"image/png"}}],"role":"user"}])"},
        {"assistant tool call",
         {assistant_call()},
         R"([{"content":"","role":"assistant","tool_calls":[{"function":{"arguments":"A","name":"N"},"id":"I","type":"function"}]}])",
         R"([{"content":"","role":"assistant","tool_calls":[{"function":{"arguments":"A","name":"N"},"id":"I","type":"function"}]}])",
         R"([] [{"parts":[],"role":"model"}])"},
        {"tool result",
         {tool_result("R")},
         R"([{"content":"R","role":"tool","tool_call_id":"I"}])",
         R"([{"content":"R","role":"tool","tool_call_id":"I"}])",
         R"([] [{"parts":[{"text":"R"}],"role":"user"}])"},
        {"empty tool result",
         {tool_result("")},
         R"([{"content":"","role":"tool","tool_call_id":"I"}])",
         R"([{"content":"","role":"tool","tool_call_id":"I"}])",
         R"([] [{"parts":[],"role":"user"}])"},
        {"system",
         {ChatMessage::text("system", "S"), ChatMessage::text("system", "")},
         R"([{"content":"S","role":"system"},{"content":"","role":"system"}])",
         R"([{"content":"S","role":"system"},{"content":"","role":"system"}])",
         R"([{"text":"S"},{"text":""}] [])"},
        {"image only",
         {with_image("user", "", "D")},
         R"([{"content":[{"image_url":{"url":"data:image/png;base64,D"},"type":"image_url"}],"role":"user"}])",
         R"([{"content":"","images":["D"],"role":"user"}])",
         R"([] [{"parts":[{"inlineData":{"data":"D","mimeType":"image/png"}}],"role":"user"}])"},
        {"data URL after blanks",
         {with_image("user", "C", "  data:xx")},
         "error: chat image payload must not include a data URL prefix",
         "error: chat image payload must not include a data URL prefix",
         "error: chat image payload must not include a data URL prefix"},
        {"upper-case DATA accepted",
         {with_image("user", "", "DATA:x")},
         R"([{"content":[{"image_url":{"url":"data:image/png;base64,DATA:x"},"type":"image_url"}],"role":"user"}])",
         R"([{"content":"","images":["DATA:x"],"role":"user"}])",
         R"([] [{"parts":[{"inlineData":{"data":"DATA:x","mimeType":"image/png"}}],"role":"user"}])"},
        {"blank payload on system",
         {with_image("system", "", " \t")},
         "error: chat image base64 payload is empty",
         "error: chat image base64 payload is empty",
         "error: chat image base64 payload is empty"},
        {"image on system",
         {with_image("system", "", "D")},
         "error: only user chat messages can contain images",
         "error: only user chat messages can contain images",
         "error: system chat messages cannot contain images"},
        {"image on assistant",
         {with_image("assistant", "", "D")},
         "error: only user chat messages can contain images",
         "error: only user chat messages can contain images",
         R"([] [{"parts":[{"inlineData":{"data":"D","mimeType":"image/png"}}],"role":"model"}])"},
        {"image with tool id",
         {user_image_tool},
         "error: image chat messages cannot contain tool fields",
         R"([{"content":"C","images":["D"],"role":"user","tool_call_id":"x"}])",
         "error: Google native image mapping does not support tool message fields"},
        {"second message fails",
         {ChatMessage::text("user", "ok"), with_image("system", "", "D")},
         "error: only user chat messages can contain images",
         "error: only user chat messages can contain images",
         "error: system chat messages cannot contain images"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(openai(row.messages), row.openai) << row.name;
        EXPECT_EQ(ollama(row.messages), row.ollama) << row.name;
        EXPECT_EQ(google(row.messages), row.google) << row.name;
    }
}

// Unset images, tool calls and tool id must be absent from the output, not written as `null` or
// `[]`.
TEST(ChatMessageMapping, SerializedMessageKeepsOptionalMembersOut) {
    EXPECT_EQ(to_json(ChatMessage::text("user", "hi")).dump(), R"({"content":"hi","role":"user"})");
    EXPECT_EQ(to_json(ChatTool::make("f", "d", Json{{"type", "object"}})).dump(),
              R"({"function":{"description":"d","name":"f","parameters":{"type":"object"}},"type":"function"})");
}

// Covers which field wins when several could hold the text. For OpenAI a `delta`, even an empty
// one, rules out `message`. For Ollama a `content` that is present but empty rules out `response`,
// while a message without `content` falls back to it and gives `x`.
TEST(ChatResponseText, ExtractionTable) {
    using F = ChatStreamFormat;
    const struct {
        F format;
        // Text from several choices is joined, `a` and `b` giving `ab`. In the Google rows, parts
        // marked as thought or carrying a function call are skipped, so `t`, `a`, `f` leave `a`,
        // and a candidate without parts doesn't stop the next one from giving `b`.
        const char* document;
        // `nullopt` stands for no text found, and also for a document that doesn't parse as a
        // whole: a stray `x` after complete JSON discards the `a` before it, while trailing blanks
        // and line ends are accepted.
        std::optional<std::string> text;
    } rows[] = {
        {F::open_ai, R"({"choices":[{"delta":{"content":"a"}},{"delta":{"content":"b"}}]})", "ab"},
        {F::open_ai, R"({"choices":[{"delta":{"content":null}}]})", std::nullopt},
        {F::open_ai, R"({"choices":[{"delta":{},"message":{"content":"m"}}]})", std::nullopt},
        {F::open_ai, R"({"choices":[{"message":{"content":"m"}}]})", "m"},
        {F::open_ai, R"({"choices":{}})", std::nullopt},
        {F::ollama, R"({"message":{"content":""},"response":"x"})", std::nullopt},
        {F::ollama, R"({"response":"x"})", "x"},
        {F::ollama, R"({"message":{"role":"assistant"},"response":"x"})", "x"},
        {F::ollama, R"({"message":{"content":"hi"}})", "hi"},
        {F::google,
         R"({"candidates":[{"content":{"parts":[{"text":"t","thought":true},{"text":"a","thought":false},{"text":"f","functionCall":{}}]}}]})",
         "a"},
        {F::google, R"({"candidates":[{"content":{}},{"content":{"parts":[{"text":"b"}]}}]})", "b"},
        {F::open_ai, "not json", std::nullopt},
        {F::open_ai, R"({"choices":[{"delta":{"content":"a"}}]} x)", std::nullopt},
        {F::open_ai, "{\"choices\":[{\"delta\":{\"content\":\"a\"}}]} \r\n\t", "a"},
    };
    // Rows have no name, so the document itself identifies a failing one.
    for (const auto& row : rows)
        EXPECT_EQ(extract_chat_response_text(row.format, std::string_view(row.document)), row.text) << row.document;
}

}  // namespace
}  // namespace quor::llm
