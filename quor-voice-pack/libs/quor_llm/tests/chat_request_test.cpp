/*
 * Pins the exact HTTP request built for a chat call in four wire protocols: its URL, headers and
 * serialized body. The golden tests each list rows of config, messages and tools, and check() runs
 * every row through build_chat_request_body and write_request_body. Bodies are compared as text,
 * so key order and number formatting count as much as content. The last two tests cover builds
 * that fail, the small URL and header helpers, and a temperature that JSON cannot express.
 */
#include "quor_llm/chat_request.hpp"

#include <gtest/gtest.h>

namespace quor::llm {
namespace {

// Inputs first, then the expected request. Rows are initialized by position, so moving or
// inserting a field means changing the rows of all four golden tests.
struct Golden {
    const char* name;
    ChatClientConfig config;
    std::vector<ChatMessage> messages;
    std::vector<ChatTool> tools;
    std::string url;
    HeaderMap headers;
    // Keys stand in alphabetical order at each level, because the comparison is on the written
    // text and not on parsed JSON.
    std::string body;
};

ChatClientConfig make(ChatWireProtocol protocol, std::string base, std::string model, std::string key = "") {
    ChatClientConfig c = default_chat_client_config();
    c.protocol = protocol;
    c.base_url = std::move(base);
    c.model = std::move(model);
    c.api_key = std::move(key);
    return c;
}

// Takes the config by value, so the callable edits a private copy and a row can adjust fields
// inside its own initializer.
template <class F>
ChatClientConfig with(ChatClientConfig c, F change) {
    change(c);
    return c;
}

const std::vector<ChatMessage> kHello{ChatMessage::text("system", "S"), ChatMessage::text("user", "hi \"é\"\n\x01")};

void check(const Golden& row) {
    auto request = build_chat_request_body(row.config, row.messages, row.tools);
    // A failed assertion returns from check() only: the dereferences below are skipped, while the
    // caller's loop goes on to the next row.
    ASSERT_TRUE(request) << row.name << ": " << request.error().message();
    EXPECT_EQ(request->url, row.url) << row.name;
    EXPECT_EQ(request->headers, row.headers) << row.name;
    EXPECT_EQ(write_request_body(request->body), row.body) << row.name;
}

TEST(ChatRequest, OllamaGolden) {
    const Golden rows[] = {
        {"defaults",
         default_chat_client_config(),
         {ChatMessage::text("user", "x")},
         {},
         default_ollama_chat_url(),
         {},
         R"({"messages":[{"content":"x","role":"user"}],"model":"qwen2.5:7b","options":{"num_predict":512,"temperature":0.699999988079071},"stream":true,"think":false})"},
        {"key, json output, zero tokens, tools dropped",
         with(make(ChatWireProtocol::ollama_native, "http://h:1/", "m", "  k  "),
              [](auto& c) {
                  // Zero is still sent in this protocol, as num_predict 0. The OpenAI-compatible
                  // and Google rows with zero leave the limit out of the body instead.
                  c.max_tokens = 0;
                  c.json_output = true;
                  c.temperature = 1.0f;
              }),
         kHello,
         {ChatTool::make("f", "d", Json::object())},
         "http://h:1/api/chat",
         {{"Authorization", "Bearer k"}},
         "{\"format\":\"json\",\"messages\":[{\"content\":\"S\",\"role\":\"system\"},{\"content\":\"hi "
         "\\\"é\\\"\\n\\u0001\","
         "\"role\":\"user\"}],\"model\":\"m\",\"options\":{\"num_predict\":0,\"temperature\":1.0},\"stream\":true,"
         "\"think\":false}"},
        {"suffix in the middle kept",
         make(ChatWireProtocol::ollama_native, "http://h/api/chat/x", "m"),
         {},
         {},
         "http://h/api/chat/x",
         {},
         R"({"messages":[],"model":"m","options":{"num_predict":512,"temperature":0.699999988079071},"stream":true,"think":false})"},
    };
    for (const auto& row : rows) check(row);
}

TEST(ChatRequest, OpenAiCompatibleGolden) {
    const Golden rows[] = {
        {"default endpoint goes to the public API",
         make(ChatWireProtocol::openai_compatible, default_ollama_chat_url(), "gpt"),
         {ChatMessage::text("user", "x")},
         {},
         "https://api.openai.com/v1/chat/completions",
         {},
         R"({"max_tokens":512,"messages":[{"content":"x","role":"user"}],"model":"gpt","stream":true,"temperature":0.699999988079071})"},
        {"version base with slash, blank key",
         with(make(ChatWireProtocol::openai_compatible, "https://h/v1/", "m", "   "),
              [](auto& c) { c.temperature = 0.5f; }),
         {},
         {},
         "https://h/v1/chat/completions",
         {},
         R"({"max_tokens":512,"messages":[],"model":"m","stream":true,"temperature":0.5})"},
        {"deepseek, json, tools, aliyun switch",
         with(
             make(ChatWireProtocol::openai_compatible, "https://h/chat/completions", "DeepSeek/deepseek-v4-flash", "k"),
             [](auto& c) {
                 // The body must carry both switches: enable_thinking false and thinking disabled.
                 // The later rows show that the provider id "deepseek" is enough for the second
                 // one with a model called "m", while the model "deepseekx/m" does not trigger it.
                 c.json_output = true;
                 c.max_tokens = 0;
                 c.provider_id = "aliyun";
             }),
         {ChatMessage::text("user", "x")},
         {ChatTool::make("f", "d", Json{{"type", "object"}})},
         "https://h/chat/completions",
         {{"Authorization", "Bearer k"}},
         R"({"enable_thinking":false,"messages":[{"content":"x","role":"user"}],"model":"DeepSeek/deepseek-v4-flash","response_format":{"type":"json_object"},"stream":true,"temperature":0.699999988079071,"thinking":{"type":"disabled"},"tools":[{"function":{"description":"d","name":"f","parameters":{"type":"object"}},"type":"function"}]})"},
        {"provider deepseek",
         with(make(ChatWireProtocol::openai_compatible, "https://h", "m"), [](auto& c) { c.provider_id = "deepseek"; }),
         {},
         {},
         "https://h/chat/completions",
         {},
         R"({"max_tokens":512,"messages":[],"model":"m","stream":true,"temperature":0.699999988079071,"thinking":{"type":"disabled"}})"},
        {"longer family name is not deepseek",
         make(ChatWireProtocol::openai_compatible, "https://h", "deepseekx/m"),
         {},
         {},
         "https://h/chat/completions",
         {},
         R"({"max_tokens":512,"messages":[],"model":"deepseekx/m","stream":true,"temperature":0.699999988079071})"},
    };
    for (const auto& row : rows) check(row);
}

// The model name is trimmed and its models/ prefix is not doubled in the path; it does not appear
// in the body. The system message moves out of contents into systemInstruction. A URL that already
// names the streaming method is used unchanged.
TEST(ChatRequest, GoogleGolden) {
    const Golden rows[] = {
        {"models/ prefix, key in header",
         make(ChatWireProtocol::google_native, default_ollama_chat_url(), " models/gemini-2.0 ", " g-key "),
         kHello,
         {},
         "https://generativelanguage.googleapis.com/v1beta/models/gemini-2.0:streamGenerateContent?alt=sse",
         {{"x-goog-api-key", "g-key"}},
         "{\"contents\":[{\"parts\":[{\"text\":\"hi "
         "\\\"é\\\"\\n\\u0001\"}],\"role\":\"user\"}],\"generationConfig\":{\"maxOutputTokens\":"
         "512,\"temperature\":0.699999988079071},\"systemInstruction\":{\"parts\":[{\"text\":\"S\"}]}}"},
        {"full URL with alt kept, json, no limit",
         with(make(ChatWireProtocol::google_native, "https://g/x:streamGenerateContent?alt=sse", "m"),
              [](auto& c) {
                  c.json_output = true;
                  c.max_tokens = 0;
              }),
         {},
         {},
         "https://g/x:streamGenerateContent?alt=sse",
         {},
         R"({"contents":[],"generationConfig":{"responseMimeType":"application/json","temperature":0.699999988079071}})"},
    };
    for (const auto& row : rows) check(row);
}

// The deployment goes into the path, so these bodies have no model key. An api-version already in
// the URL wins over the configured one: the second row keeps 1 although the config says 2.
TEST(ChatRequest, AzureGolden) {
    const Golden rows[] = {
        {"deployment path and api-version",
         with(make(ChatWireProtocol::azure_openai, "https://a.openai.azure.com/", "dep", "az"),
              [](auto& c) { c.api_version = "2024-06-01"; }),
         {ChatMessage::text("user", "x")},
         {},
         "https://a.openai.azure.com/openai/deployments/dep/chat/completions?api-version=2024-06-01",
         {{"api-key", "az"}},
         R"({"max_tokens":512,"messages":[{"content":"x","role":"user"}],"stream":true,"temperature":0.699999988079071})"},
        {"complete endpoint keeps its version",
         with(make(ChatWireProtocol::azure_openai, "https://a/chat/completions?api-version=1", "dep"),
              [](auto& c) { c.api_version = "2"; }),
         {},
         {},
         "https://a/chat/completions?api-version=1",
         {},
         R"({"max_tokens":512,"messages":[],"stream":true,"temperature":0.699999988079071})"},
        {"default endpoint has no host",
         make(ChatWireProtocol::azure_openai, default_ollama_chat_url(), "dep"),
         {},
         {},
         "/openai/deployments/dep/chat/completions",
         {},
         R"({"max_tokens":512,"messages":[],"stream":true,"temperature":0.699999988079071})"},
    };
    for (const auto& row : rows) check(row);
}

TEST(ChatRequest, FailuresAndHelpers) {
    // The line break inside the key would split the header, so the whole build fails instead of
    // sending a changed key.
    auto bad_key = build_chat_request_body(make(ChatWireProtocol::openai_compatible, "https://h", "m", "a\nb"), {}, {});
    ASSERT_FALSE(bad_key);
    EXPECT_EQ(bad_key.error().message(), "invalid header value");
    ChatMessage image = ChatMessage::text("system", "");
    image.images.push_back({ChatImageMediaType::png, "D"});
    auto bad_message =
        build_chat_request_body(make(ChatWireProtocol::openai_compatible, "https://h", "m"), {image}, {});
    ASSERT_FALSE(bad_message);
    EXPECT_EQ(bad_message.error().message(), "only user chat messages can contain images");

    HeaderMap headers;
    EXPECT_FALSE(insert_request_header(headers, "bad name", "v"));
    // A tab is legal inside a header value, unlike a space in a header name.
    EXPECT_TRUE(insert_request_header(headers, "X-A", "tab\there"));
    EXPECT_EQ(append_query_param("u?a=1", "b=2"), "u?a=1&b=2");
    EXPECT_EQ(append_path_suffix("http://h//", "/api/chat"), "http://h/api/chat");
    // The query and the fragment are both cut, since a query can carry a key.
    EXPECT_EQ(url_for_log("https://h/p?key=secret#f"), "https://h/p");
}

TEST(ChatRequest, NonFiniteTemperatureIsNull) {
    auto c = make(ChatWireProtocol::openai_compatible, "https://h", "m");
    // JSON has no infinity. The build still succeeds, and the temperature key stays in the body
    // with the value null.
    c.temperature = std::numeric_limits<float>::infinity();
    auto request = build_chat_request_body(c, {}, {});
    ASSERT_TRUE(request);
    EXPECT_EQ(write_request_body(request->body),
              R"({"max_tokens":512,"messages":[],"model":"m","stream":true,"temperature":null})");
}

}  // namespace
}  // namespace quor::llm
