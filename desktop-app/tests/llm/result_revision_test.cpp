/*
 * Runs run_result_revision against a scripted chat server on the loopback address and checks the
 * request it sends as well as the text or error it returns. loopback() supplies the dependencies
 * that point at the server, and run() waits for the coroutine. Only a complete answer counts as
 * revised text: a dropped connection, an error in the stream, a cut answer and a refusal each come
 * back as an error string.
 */
#include "llm/result_revision.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "base/runtime.hpp"
#include "quor_llm/testing/loopback_chat_server.hpp"

namespace orvane::llm {
namespace {

using nlohmann::json;
using quor::llm::testing::LoopbackChatServer;
using quor::llm::testing::ReceivedRequest;
using quor::llm::testing::ServerReply;

// Bridges the coroutine to a plain call through a future. The time limit turns a hang into a
// failed comparison with "timed out"; an exception thrown in the coroutine comes out of get().
std::expected<std::string, std::string> run(Runtime& runtime, ResultRevisionDeps deps, ResultRevisionRequest request) {
    auto future = boost::asio::co_spawn(runtime.executor(), run_result_revision(std::move(deps), std::move(request)),
                                        boost::asio::use_future);
    if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return std::unexpected("timed out");
    return future.get();
}

ResultRevisionDeps loopback(const LoopbackChatServer& server) {
    ResultRevisionDeps deps;
    deps.config = [] { return std::optional<LlmConfig>(default_llm_config()); };
    // Ignores the configuration it is given, so provider selection plays no part in these tests.
    // The address is captured by value, but the server itself must still be running when the
    // request is made.
    deps.select_chat = [base = server.base_url()](const LlmConfig&) -> Result<quor::llm::ChatClientConfig> {
        auto c = quor::llm::default_chat_client_config();
        c.protocol = quor::llm::ChatWireProtocol::openai_compatible;
        c.base_url = base;
        c.model = "reviser";
        return c;
    };
    return deps;
}

TEST(ResultRevision, TheModelsWholeAnswerIsTheRevisedText) {
    Runtime runtime({.workers = 2, .blocking_threads = 1});
    // Two pieces are streamed, and the expected text is their plain concatenation: the space
    // before "see" comes from the second piece.
    LoopbackChatServer server([](const ReceivedRequest&, ServerReply& reply) {
        quor::llm::testing::stream_lines(reply, "text/event-stream",
                                         quor::llm::testing::openai_sse_answer({"Dear team,", " see you at 3."}));
    });
    ResultRevisionRequest request{"Mail", "thunderbird", "make it formal", "hey all see u at 3", 7};
    EXPECT_EQ(run(runtime, loopback(server), request), "Dear team, see you at 3.");

    const json body = json::parse(server.requests().back().body);
    EXPECT_EQ(body["model"], "reviser");
    ASSERT_EQ(body["messages"].size(), 2u);
    EXPECT_EQ(body["messages"][0]["role"], "system");
    // The target goes into the system message in the form "Mail (thunderbird)".
    EXPECT_NE(body["messages"][0]["content"].get<std::string>().find("Mail (thunderbird)"), std::string::npos);
    // Instruction and text share one user message under fixed headings, so the whole layout is
    // compared.
    EXPECT_EQ(body["messages"][1],
              (json{{"role", "user"}, {"content", "Instruction:\nmake it formal\n\nText:\nhey all see u at 3"}}));
    EXPECT_FALSE(body.contains("tools"));
}

TEST(ResultRevision, FailuresAnswerTheirText) {
    Runtime runtime({.workers = 2, .blocking_threads = 1});
    LoopbackChatServer server([](const ReceivedRequest&, ServerReply& reply) {
        // The reply starts well and breaks off after one piece; "half" must not be taken for the
        // answer.
        reply.head(200, "text/event-stream");
        reply.body(quor::llm::testing::openai_sse_line("half"));
        reply.drop();
    });
    const ResultRevisionRequest request{std::nullopt, std::nullopt, "shorter", "a long text", 3};

    auto dropped = run(runtime, loopback(server), request);
    ASSERT_FALSE(dropped);
    // Only asks for some text, since the wording for a lost connection is left open.
    EXPECT_FALSE(dropped.error().empty());

    // Each variant replaces one dependency, so the expected error has a single cause.
    ResultRevisionDeps no_state = loopback(server);
    no_state.config = [] { return std::optional<LlmConfig>(); };
    EXPECT_EQ(run(runtime, no_state, request), std::unexpected(std::string("LLM state is not available")));

    ResultRevisionDeps unselected = loopback(server);
    unselected.select_chat = [](const LlmConfig&) -> Result<quor::llm::ChatClientConfig> {
        return fail("no chat model is selected");
    };
    // The selector's own text must come through unchanged.
    EXPECT_EQ(run(runtime, unselected, request), std::unexpected(std::string("no chat model is selected")));
    // Without a target the rules name none.
    const auto messages = result_revision_messages(request);
    EXPECT_EQ(messages.at(0).content.find("meant for"), std::string::npos);
}

// An answer the service broke is no revised text: the revision fails with the reason, and the
// waiting text is left as it was.
TEST(ResultRevision, ABrokenAnswerIsNoRevision) {
    // Wraps one choice object as a stream event; the blank line at the end closes the event.
    const auto chunk = [](const std::string& choice) { return "data: {\"choices\":[" + choice + "]}\n\n"; };
    // Each stream still ends with its normal [DONE] line, so a proper end alone does not make an
    // answer good. In the first two rows usable text has already arrived, and it must be dropped
    // in favour of the error.
    const struct {
        const char* name;
        std::string stream;
        std::string error;
    } rows[] = {
        {"an error inside the stream",
         quor::llm::testing::openai_sse_line("Please send") + "data: {\"error\":{\"message\":\"overloaded\"}}\n\n" +
             "data: [DONE]\n\n",
         "LLM stream error: overloaded"},
        {"a cut answer",
         quor::llm::testing::openai_sse_line("Dear team,") + chunk(R"({"delta":{},"finish_reason":"length"})") +
             "data: [DONE]\n\n",
         "The model's answer was cut at its length limit"},
        {"a refusal", chunk(R"({"delta":{"refusal":"No."}})") + "data: [DONE]\n\n", "The model declined: No."},
    };
    Runtime runtime({.workers = 2, .blocking_threads = 1});
    for (const auto& row : rows) {
        // The handler holds the row by reference, which is sound because the server is destroyed
        // at the end of each pass, before the row.
        LoopbackChatServer server([&row](const ReceivedRequest&, ServerReply& reply) {
            quor::llm::testing::stream_lines(reply, "text/event-stream", row.stream);
        });
        const ResultRevisionRequest request{std::nullopt, std::nullopt, "make it formal", "hey all see u at 3", 3};
        EXPECT_EQ(run(runtime, loopback(server), request), std::unexpected(row.error)) << row.name;
    }
}

}  // namespace
}  // namespace orvane::llm
