#include "llm/llm_chat.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <mutex>

#include "base/runtime.hpp"
#include "quor_llm/testing/loopback_chat_server.hpp"

namespace orvane::llm {
namespace {

using nlohmann::json;
using quor::llm::testing::LoopbackChatServer;
using quor::llm::testing::ReceivedRequest;
using quor::llm::testing::ServerReply;

std::string outcome(const Result<LlmChatResponse>& r) {
    return r ? "ok:" + llm_chat_response_json(*r).dump() : "error:" + r.error().message();
}

Result<LlmChatResponse> run(Runtime& runtime, LlmChatRequest request, LlmChatDeps deps) {
    auto future = boost::asio::co_spawn(runtime.executor(), run_llm_chat(std::move(request), std::move(deps)),
                                        boost::asio::use_future);
    if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return fail("timed out");
    return future.get();
}

LlmConfig without_cloud() {
    LlmConfig config = default_llm_config();
    std::erase_if(config.providers, [](const LlmProviderProfile& p) { return p.id == kCloudProviderId; });
    return config;
}

LlmConfig with_cloud_base(std::string base) {
    LlmConfig config = default_llm_config();
    for (auto& p : config.providers)
        if (p.id == kCloudProviderId) p.base_url = base;
    return config;
}

TEST(LlmChatMessages, RolesAreMappedExactlyAndBlankMessagesDropped) {
    const std::vector<LlmChatMessage> page = {{"user", "a"},   {"assistant", "   "}, {" system ", " b "},
                                              {"System", "c"}, {"Assistant", "d"},   {"assistant", "e"},
                                              {"tool", "f"},   {"user", " \n\t "}};
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& message : llm_chat_messages(page)) {
        EXPECT_TRUE(message.images.empty() && message.tool_calls.empty() && !message.tool_call_id);
        got.emplace_back(message.role, message.content);
    }
    EXPECT_EQ(got,
              (std::vector<std::pair<std::string, std::string>>{
                  {"user", "a"}, {"system", "b"}, {"user", "c"}, {"user", "d"}, {"assistant", "e"}, {"user", "f"}}));
}

TEST(LlmChat, ChecksRunInOrder) {
    Runtime runtime({.workers = 2, .blocking_threads = 1});
    const std::vector<LlmChatMessage> blank{{"user", "  \n"}};
    const struct {
        const char* name;
        LlmConfig config;
        std::optional<std::string> token;
        std::vector<LlmChatMessage> messages;
        std::string expected;
    } rows[] = {
        {"profile before everything", without_cloud(), std::nullopt, blank,
         "error:LLM provider orvane-cloud is not configured"},
        {"sign-in before messages", default_llm_config(), std::nullopt, blank, "error:请先登录后再使用语音输入"},
        {"blank token is no token", default_llm_config(), "  ", {}, "error:请先登录后再使用语音输入"},
        {"endpoint before messages", with_cloud_base("http://elsewhere.example/v1"), "tok", blank,
         "error:Orvane endpoint must use https, except localhost in debug builds"},
        {"messages last", default_llm_config(), "tok", blank, "error:Chat message is empty"},
        {"no messages", default_llm_config(), "tok", {}, "error:Chat message is empty"},
    };
    for (const auto& row : rows) {
        LlmChatDeps deps;
        deps.config = [&] { return row.config; };
        deps.token = [&] { return row.token; };
        EXPECT_EQ(outcome(run(runtime, LlmChatRequest{row.messages, std::nullopt, std::nullopt, std::nullopt}, deps)),
                  row.expected)
            << row.name;
    }
}

TEST(LlmChat, AnswersThroughTheCloudProfileWithDeltasKeyedByRequestId) {
    Runtime runtime({.workers = 2, .blocking_threads = 1});
    LoopbackChatServer server([](const ReceivedRequest&, ServerReply& reply) {
        quor::llm::testing::stream_lines(reply, "text/event-stream",
                                         quor::llm::testing::openai_sse_answer({" Hi", " there\n"}));
    });
    const struct {
        std::optional<std::string> request_id;
        std::vector<json> events;
    } rows[] = {
        {"r1", {json{{"delta", " Hi"}, {"requestId", "r1"}}, json{{"delta", " there\n"}, {"requestId", "r1"}}}},
        {" ", {json{{"delta", " Hi"}, {"requestId", " "}}, json{{"delta", " there\n"}, {"requestId", " "}}}},
        {"", {}},
        {std::nullopt, {}},
    };
    for (const auto& row : rows) {
        std::mutex mutex;
        std::vector<json> events;
        LlmChatDeps deps;
        deps.config = [] { return default_llm_config(); };
        deps.token = [] { return std::optional<std::string>("tok"); };
        deps.emit_delta = [&](const json& payload) {
            std::lock_guard lock(mutex);
            events.push_back(payload);
        };
        // The real cloud configuration, sent to the loopback server instead of the cloud.
        deps.build_config = [&](const LlmProviderProfile& profile, const std::optional<std::string>& token) {
            auto config = build_chat_client_config(profile, token);
            if (config) config->base_url = server.base_url() + "/v1";
            return config;
        };
        LlmChatRequest request{{{" system ", "be kind"}, {"Assistant", " hi "}, {"tool", " "}, {" assistant ", "yo"}},
                               "openai",
                               "openai/gpt-4o-mini",
                               row.request_id};
        const json expected{
            {"content", " Hi there\n"}, {"model", default_cloud_chat_model()}, {"providerId", "orvane-cloud"}};
        EXPECT_EQ(outcome(run(runtime, request, deps)), "ok:" + expected.dump());
        EXPECT_EQ(events, row.events);
    }
    const ReceivedRequest seen = server.requests().back();
    EXPECT_EQ(seen.target, "/v1/chat/completions");
    EXPECT_EQ(seen.headers.at("authorization"), "Bearer tok");
    const json body = json::parse(seen.body);
    EXPECT_EQ(body["model"], "deepseek/deepseek-v4-flash");
    EXPECT_EQ(
        body["messages"].dump(),
        R"([{"content":"be kind","role":"system"},{"content":"hi","role":"user"},{"content":"yo","role":"assistant"}])");
}

TEST(LlmChat, AFailureAfterADeltaIsStillAFailure) {
    Runtime runtime({.workers = 2, .blocking_threads = 1});
    LoopbackChatServer server([](const ReceivedRequest&, ServerReply& reply) {
        reply.head(200, "text/event-stream");
        reply.body(quor::llm::testing::openai_sse_line("x"));
        reply.drop();
    });
    std::vector<json> events;
    LlmChatDeps deps;
    deps.config = [] { return default_llm_config(); };
    deps.token = [] { return std::optional<std::string>("tok"); };
    deps.emit_delta = [&](const json& payload) { events.push_back(payload); };
    deps.build_config = [&](const LlmProviderProfile& profile, const std::optional<std::string>& token) {
        auto config = build_chat_client_config(profile, token);
        if (config) config->base_url = server.base_url() + "/v1";
        return config;
    };
    auto result = run(runtime, LlmChatRequest{{{"user", "q"}}, std::nullopt, std::nullopt, "id"}, deps);
    EXPECT_FALSE(result);
    EXPECT_EQ(events.size(), 1u);
}

TEST(LlmChatRequestReader, FormsAndErrors) {
    const struct {
        const char* text;
        std::string expected;
    } rows[] = {
        {R"({"messages":[{"role":"user","content":"hi","extra":1}],"requestId":null,"other":2})", "1 msgs, id=-"},
        {R"({"messages":[["user","hi"]],"providerId":"p","model":null,"requestId":"r"})", "1 msgs, id=r"},
        {R"([[{"role":"user","content":"hi"}], null, null, "r"])", "1 msgs, id=r"},
        {R"([[]])", "0 msgs, id=-"},
        {R"({})", "missing field `messages`"},
        {R"({"messages":[{"content":"x"}]})", "missing field `role`"},
        {R"({"messages":[{"role":"user"}]})", "missing field `content`"},
        {R"({"messages":null})", "invalid type: null, expected a sequence"},
        {R"({"messages":[{"role":null,"content":"x"}]})", "invalid type: null, expected a string"},
        {R"({"messages":[],"requestId":5})", "invalid type: integer `5`, expected a string"},
        {R"([])", "invalid length 0, expected struct LlmChatRequest with 4 elements"},
        {R"([[],null,null,null,null])", "invalid length 5, expected struct LlmChatRequest with 4 elements"},
        {R"({"messages":[["user"]]})", "invalid length 1, expected struct LlmChatMessage with 2 elements"},
    };
    for (const auto& row : rows) {
        auto r = read_llm_chat_request(json::parse(row.text));
        const std::string got =
            r ? std::to_string(r->messages.size()) + " msgs, id=" + r->request_id.value_or("-") : r.error().message();
        EXPECT_EQ(got, row.expected) << row.text;
    }
}

}  // namespace
}  // namespace orvane::llm
