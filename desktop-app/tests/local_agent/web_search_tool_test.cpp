#include "local_agent/web_search_tool.hpp"

#include <gtest/gtest.h>

#include "base/json/tree_text.hpp"
#include "orvane_account/account_state.hpp"
#include "platform/environment.hpp"
#include "platform/secret_store.hpp"
#include "platform/testing/run_awaitable.hpp"
#include "quor_llm/testing/loopback_chat_server.hpp"

namespace orvane::local_agent {
namespace {

using quor::llm::testing::LoopbackChatServer;
using quor::llm::testing::ReceivedRequest;
using quor::llm::testing::ServerReply;

WebSearchResultItem result_item(std::string title, std::string url) {
    return WebSearchResultItem{std::move(title), std::move(url), std::nullopt, std::nullopt, std::nullopt};
}

WebSearchSnapshot with_results(std::vector<WebSearchResultItem> results, bool unavailable = false) {
    WebSearchSnapshot s;
    s.results = std::move(results);
    s.calls = 1;
    s.successes = s.results.empty() ? 0 : 1;
    s.unavailable = unavailable;
    return s;
}

TEST(SourcesFooter, Goldens) {
    const std::string note(kWebSearchUnavailableNote);
    WebSearchSnapshot down;
    down.calls = 1;
    down.unavailable = true;
    const struct {
        const char* name;
        std::string answer;
        WebSearchSnapshot snapshot;
        std::string expected;
    } rows[] = {
        {"blank answer with results", "  \n", with_results({result_item("T", "https://a.example/")}), "  \n"},
        {"blank answer when unavailable", " ", down, " "},
        {"uncited result", "Answer.  \n", with_results({result_item("T", "U")}), "Answer.\n\nSources:\n- [T](<U>)"},
        {"cited plainly", "See [a](https://a.example/).", with_results({result_item("T", "https://a.example/")}),
         "See [a](https://a.example/)."},
        {"cited in angle brackets", "See [a](<https://a.example/>).",
         with_results({result_item("T", "https://a.example/")}), "See [a](<https://a.example/>)."},
        {"a bare address is no citation", "See https://a.example/",
         with_results({result_item("T", "https://a.example/")}),
         "See https://a.example/\n\nSources:\n- [T](<https://a.example/>)"},
        {"one line per address, first title", "A",
         with_results({result_item("first", "https://a.example/"), result_item("second", "https://a.example/"),
                       result_item("b", "https://b.example/")}),
         "A\n\nSources:\n- [first](<https://a.example/>)\n- [b](<https://b.example/>)"},
        {"title escapes", "A", with_results({result_item("x\ny\tz", "u"), result_item("a[b]c\\d", "v")}),
         "A\n\nSources:\n- [x y z](<u>)\n- [a\\[b\\]c\\\\d](<v>)"},
        {"results win over unavailable", "A", with_results({result_item("T", "U")}, true), "A\n\nSources:\n- [T](<U>)"},
        {"unavailable note", "Answer \n\n", down, "Answer\n\n" + note},
        {"note already there", "Answer\n\n" + note, down, "Answer\n\n" + note},
        {"exactly the note", note, down, note},
        {"nothing to add keeps trailing blanks", "Answer  \n", WebSearchSnapshot{}, "Answer  \n"},
        // Addresses are outside input: what could end the link target or the line is encoded.
        {"unsafe characters encoded", "A", with_results({result_item("T", "https://a.example/x y<z>\"q\x01")}),
         "A\n\nSources:\n- [T](<https://a.example/x%20y%3Cz%3E%22q%01>)"},
        {"an address whose encoded form is cited counts", "[a](<https://a.example/x%20y>)",
         with_results({result_item("T", "https://a.example/x y")}), "[a](<https://a.example/x%20y>)"},
        {"an address that is not UTF-8 is dropped", "A",
         with_results({result_item("bad", "https://a.example/\xff"), result_item("T", "U")}),
         "A\n\nSources:\n- [T](<U>)"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(render_assistant_result_markdown(row.answer, row.snapshot), row.expected) << row.name;
    const std::string once = render_assistant_result_markdown("Answer", down);
    EXPECT_EQ(render_assistant_result_markdown(once, down), once);
}

class ToolWithScriptedTransport : public ::testing::Test {
protected:
    WebSearchTool tool_answering(std::vector<std::expected<net::HttpResponse, net::TransportError>> answers) {
        auto script = std::make_shared<std::vector<std::expected<net::HttpResponse, net::TransportError>>>(answers);
        auto next = std::make_shared<std::size_t>(0);
        auto client = VoiceServerSearchClient::create_with_transport_for_test(
            runtime_, "https://voice.example.com", "tok",
            [script, next, this](const std::string&, const std::string&, const net::Abandoned&) {
                ++sent_;
                return (*script)[std::min(*next += 1, script->size()) - 1];
            });
        WebSearchTool tool(std::move(*client), std::make_shared<WebSearchTurnState>());
        tool.set_observer([this](LocalAgentToolKind kind, LocalAgentToolActivityStatus status) {
            reports_.push_back(json::value_to_text(to_json_value(status)) +
                               (kind == LocalAgentToolKind::web_search ? "" : "?"));
        });
        return tool;
    }
    std::string call(const WebSearchTool& tool, std::string arguments) {
        auto got = testing_support::run_awaitable_on(runtime_.executor(), tool.call(std::move(arguments)));
        return got ? *got : "error:" + got.error();
    }
    Runtime runtime_{{.workers = 2, .blocking_threads = 1}};
    std::atomic<int> sent_{0};
    std::vector<std::string> reports_;
};

net::HttpResponse http(std::uint16_t status, std::string body) {
    return net::HttpResponse{status, std::move(body), {}};
}

TEST_F(ToolWithScriptedTransport, TheTurnRecordFollowsEachCall) {
    auto tool = tool_answering({http(503, ""), http(200, R"({"results":[{"kind":"web","url":"https://a.example"}]})"),
                                http(400, ""), http(401, "")});
    EXPECT_EQ(call(tool, R"({"query":"q","x":1})"),
              "error:failed to parse tool arguments: unknown field `x`, expected `query` at line 1 column 16");
    EXPECT_EQ(call(tool, "not json").substr(0, 38), "error:failed to parse tool arguments: ");
    EXPECT_EQ(tool.snapshot().calls, 0u);
    EXPECT_TRUE(reports_.empty());

    EXPECT_EQ(call(tool, R"({"query":"   "})"), "error:web search query must contain 1 through 100 Unicode characters");
    EXPECT_TRUE(call(tool, R"({"query":"q"})").starts_with(R"({"code":"search_unavailable")"));
    EXPECT_EQ(call(tool, R"({"query":"q"})"),
              R"({"results":[{"title":"https://a.example/","url":"https://a.example/"}],"status":"success"})");
    EXPECT_EQ(call(tool, R"({"query":"q"})"),
              "error:Voice Server rejected the fixed search request (invalid_search_request)");
    auto snapshot = tool.snapshot();
    EXPECT_EQ(snapshot.calls, 4u);
    EXPECT_EQ(snapshot.successes, 1u);
    EXPECT_TRUE(snapshot.unavailable);
    EXPECT_EQ(snapshot.results.size(), 1u);
    EXPECT_EQ(snapshot.failure_text, "Voice Server rejected the fixed search request (invalid_search_request)");
    EXPECT_EQ(call(tool, R"(["q"])"), "error:Orvane Cloud login is required for web search");
    EXPECT_EQ(tool.snapshot().failure_text, std::string(kWebSearchSignInFailureText));
    EXPECT_EQ(sent_.load(), 4);
    // After one success every later call reports "completed", even a failed one.
    EXPECT_EQ(reports_, (std::vector<std::string>{R"("started")", R"("unavailable")", R"("started")",
                                                  R"("unavailable")", R"("started")", R"("completed")", R"("started")",
                                                  R"("completed")", R"("started")", R"("completed")"}));
    EXPECT_EQ(web_search_summary_of(tool.snapshot())->status, LocalAgentWebSearchStatus::completed);
}

TEST(WebSearchSummary, FromTheRecord) {
    WebSearchSnapshot none;
    EXPECT_FALSE(web_search_summary_of(none));
    WebSearchSnapshot failed;
    failed.calls = 2;
    EXPECT_EQ(web_search_summary_of(failed)->status, LocalAgentWebSearchStatus::unavailable);
    auto built = build_web_search_tool(*std::make_unique<Runtime>(Runtime::Options{.workers = 1}), "https://v.example",
                                       " ", std::nullopt);
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error(), "Orvane Cloud login is required for web search");
}

// The loop with the real search client: the chat model asks for a search, the voice server stand-in
// answers, and the answer comes back with its sources footer. The token comes from the account's
// session in a real gnome-keyring.
TEST(LocalAgentSecretService, KeyringComposedSearchTurn) {
    if (platform::env_var("ORVANE_TEST_SECRET_BUS").value_or("") != "keyring") GTEST_SKIP();
    using namespace orvane_account;
    auto store = make_secret_store_credential_store(platform::make_secret_store());
    OrvaneAccountState signed_in(store, std::nullopt);
    ASSERT_TRUE(signed_in.store_session(
        StoredCredential{OrvaneAccountUser{"u-1", "Name", std::nullopt, std::nullopt}, "keyring-token", std::nullopt}));
    auto account = OrvaneAccountState::hydrate_from_secure_store(
        make_secret_store_credential_store(platform::make_secret_store()));
    const auto token = account->access_token();
    ASSERT_TRUE(token);

    LoopbackChatServer voice([](const ReceivedRequest&, ServerReply& reply) {
        reply.head(200, "application/json", false);
        reply.body(R"({"results":[{"kind":"web","title":"Weather [today]","url":"https://weather.example/today"}]})");
    });
    std::atomic<int> turns{0};
    LoopbackChatServer chat([&](const ReceivedRequest&, ServerReply& reply) {
        if (turns++ == 0) {
            quor::llm::testing::stream_lines(
                reply, "text/event-stream",
                "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,\"id\":\"c1\",\"function\":{\"name\":"
                "\"web_search\",\"arguments\":\"{\\\"query\\\":\\\"weather\\\"}\"}}]},\"finish_reason\":\"tool_"
                "calls\"}]}\n\ndata: [DONE]\n\n");
        } else {
            quor::llm::testing::stream_lines(reply, "text/event-stream",
                                             quor::llm::testing::openai_sse_answer({"It is sunny."}));
        }
    });
    Runtime runtime({.workers = 2, .blocking_threads = 2});
    auto tool = build_web_search_tool(runtime, voice.base_url() + "/v1/chat/completions", *token, std::nullopt);
    ASSERT_TRUE(tool) << tool.error();
    quor::llm::ChatClientConfig config = quor::llm::default_chat_client_config();
    config.protocol = quor::llm::ChatWireProtocol::openai_compatible;
    config.base_url = chat.base_url();
    quor::llm::agent::QuorCompletionModel model(config);
    quor::llm::agent::LoopRequest request{.preamble = "assistant", .prompt = "weather?", .tools = {tool->loop_tool()}};
    auto outcome =
        testing_support::run_awaitable_on(runtime.executor(), quor::llm::agent::run_agent_loop(model, request));
    auto* answer = std::get_if<quor::llm::agent::LoopFinalAnswer>(&outcome);
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(render_assistant_result_markdown(answer->text, tool->snapshot()),
              "It is sunny.\n\nSources:\n- [Weather \\[today\\]](<https://weather.example/today>)");
    ASSERT_EQ(voice.requests().size(), 1u);
    EXPECT_EQ(voice.requests()[0].headers.at("authorization"), "Bearer keyring-token");
    EXPECT_EQ(web_search_summary_of(tool->snapshot())->status, LocalAgentWebSearchStatus::completed);
    ASSERT_TRUE(account->sign_out());
}

}  // namespace
}  // namespace orvane::local_agent
