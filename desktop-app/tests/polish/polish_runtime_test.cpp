/*
 * Runs whole polish requests against a chat server on the loopback interface and checks what comes
 * out on three sides: the returned result, the events sent to the surface and the activity record.
 * Each test first gives the server a script, which also fills in the dependencies, then may change
 * single dependencies and starts the run. A run that gets past its early checks announces a start,
 * then deltas, then exactly one closing event, done or error, and leaves one record. The last test
 * covers the timestamp format on its own.
 */
#include "polish/polish_runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "polish_test_support.hpp"

namespace orvane::polish {
namespace {

using namespace std::chrono_literals;
namespace chat = quor::llm::testing;
using testing::RecordedActivity;
using testing::RecordingSurface;

// The runtime is declared first and so destroyed last, after the server and the dependencies that
// work with it.
class PolishRunTest : public ::testing::Test {
protected:
    // Must come before run, and before a test changes deps, because it replaces the whole of deps.
    void serve(chat::ChatServerScript script) {
        server = std::make_unique<chat::LoopbackChatServer>(std::move(script));
        deps = testing::loopback_deps(*server, surface, activity);
    }
    // Blocks the test thread until the run has ended, so events and records can be read straight
    // afterwards. A test that has to act during the run starts it another way.
    Result<std::string> run(std::string text, std::string template_id) {
        return testing::run_blocking(runtime, run_polish_request(deps, std::move(text), std::move(template_id)));
    }

    Runtime runtime{{.workers = 2, .blocking_threads = 1}};
    std::unique_ptr<chat::LoopbackChatServer> server;
    std::shared_ptr<RecordingSurface> surface = std::make_shared<RecordingSurface>();
    std::shared_ptr<RecordedActivity> activity = std::make_shared<RecordedActivity>();
    PolishRunDeps deps;
};

TEST_F(PolishRunTest, StreamsExtensionsOnlyAndEndsWithTheCleanedAnswer) {
    serve([](const chat::ReceivedRequest&, chat::ServerReply& reply) {
        // The profile block stands after "Hello", not at the start of the answer, so cleaning
        // leaves it in. Each piece therefore only extends the text shown so far and goes out
        // unchanged as a delta.
        chat::stream_lines(
            reply, "text/event-stream",
            chat::openai_sse_answer({"He", "llo", "<voice_memory_profile>m", "</voice_memory_profile> Hi"}));
    });
    auto result = run("hello there", "casual");
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(*result, "Hello<voice_memory_profile>m</voice_memory_profile> Hi");
    EXPECT_EQ(
        surface->events(),
        (std::vector<std::string>{"polish-started@1", "polish-delta:He@1", "polish-delta:llo@1",
                                  "polish-delta:<voice_memory_profile>m@1", "polish-delta:</voice_memory_profile> Hi@1",
                                  "polish-done:Hello<voice_memory_profile>m</voice_memory_profile> Hi@1"}));
    ASSERT_EQ(activity->records.size(), 1u);
    const auto& r = activity->records[0];
    EXPECT_EQ(activity->labels[0], "record");
    EXPECT_EQ(r.status, "done");
    EXPECT_EQ(r.template_id, "casual");
    EXPECT_EQ(r.original_chars, 11u);
    EXPECT_EQ(r.result_text, *result);
    EXPECT_FALSE(r.error);
    EXPECT_TRUE(r.started_at.ends_with("+00:00")) << r.started_at;
    // An id has the text form of a version 4 UUID: 36 characters, with the version digit at index
    // 14, after "xxxxxxxx-xxxx-".
    EXPECT_EQ(r.id.size(), 36u);
    EXPECT_EQ(r.id[14], '4');
    // The template's prompt went as one user message holding the text.
    ASSERT_EQ(server->requests().size(), 1u);
    auto body = nlohmann::json::parse(server->requests()[0].body);
    ASSERT_EQ(body["messages"].size(), 1u);
    EXPECT_EQ(body["messages"][0]["role"], "user");
    EXPECT_NE(body["messages"][0]["content"].get<std::string>().find("hello there"), std::string::npos);
}

// After the first piece the block is still open, so it counts as text and is shown. The second
// piece closes it and the cleaned answer becomes "Body", which does not begin with what was shown.
// No delta can express that, so only the done event carries it, and a receiver has to take the
// text of done over its collected deltas.
TEST_F(PolishRunTest, AChangedBeginningIsNotSentAsADelta) {
    serve([](const chat::ReceivedRequest&, chat::ServerReply& reply) {
        chat::stream_lines(reply, "text/event-stream",
                           chat::openai_sse_answer({"<voice_memory_profile>x", "</voice_memory_profile>\n\nBody"}));
    });
    auto result = run("input", "casual");
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, "Body");
    EXPECT_EQ(surface->events(), (std::vector<std::string>{"polish-started@1", "polish-delta:<voice_memory_profile>x@1",
                                                           "polish-done:Body@1"}));
}

TEST_F(PolishRunTest, AServerDroppingMidStreamEndsInAnError) {
    serve([](const chat::ReceivedRequest&, chat::ServerReply& reply) {
        reply.head(200, "text/event-stream");
        reply.body(chat::openai_sse_line("Par"));
        // The answer began with status 200 and one piece, so the failure comes after a delta has
        // already gone out. The error event repeats the message of the result, and the record
        // keeps no partial text.
        reply.drop();
    });
    auto result = run("input", "casual");
    ASSERT_FALSE(result);
    auto events = surface->events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[1], "polish-delta:Par@1");
    EXPECT_EQ(events[2], "polish-error:" + result.error().message() + "@1");
    ASSERT_EQ(activity->records.size(), 1u);
    EXPECT_EQ(activity->records[0].status, "error");
    EXPECT_EQ(activity->labels[0], "error record");
    EXPECT_FALSE(activity->records[0].result_text);
}

TEST_F(PolishRunTest, AStallHitsTheWholeRunLimitAndNeverReportsThePartialTextAsDone) {
    serve([](const chat::ReceivedRequest&, chat::ServerReply& reply) {
        reply.head(200, "text/event-stream");
        reply.body(chat::openai_sse_line("partial"));
        // Keeps the connection open without sending more, so that nothing but a time limit can end
        // the run.
        reply.wait_for_client_close();
    });
    testing::ManualClock clock;
    deps.limits.clock = clock.function();
    // Far longer than the run limit, so that the limit for the whole run is the one that expires.
    deps.limits.idle = std::chrono::hours(1);
    // Started without blocking, since this thread has to move the clock while the run is waiting.
    auto future = asio::co_spawn(runtime.executor(), run_polish_request(deps, "input", "casual"), asio::use_future);
    // The clock may move only once the request has reached the server; otherwise the run could
    // time out before the stall it is meant to meet.
    ASSERT_TRUE(server->wait_for_requests(1, testing::kEventually));
    // Moved well past the limit until the run notices, however late it starts watching.
    while (future.wait_for(10ms) != std::future_status::ready) clock.advance(kPolishRunLimit);
    auto result = future.get();
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().message().find("120 s"), std::string::npos) << result.error().message();
    EXPECT_TRUE(surface->events().back().starts_with("polish-error:")) << surface->events().back();
    for (const auto& e : surface->events()) EXPECT_FALSE(e.starts_with("polish-done")) << e;
}

// Both failures come before the start event. Hydration is checked first, so its error is returned
// as it is; with that hook empty the step is passed over and the template lookup fails instead.
TEST_F(PolishRunTest, EarlyFailuresSendNothingAndRecordNothing) {
    serve([](const chat::ReceivedRequest&, chat::ServerReply& reply) { reply.drop(); });
    deps.ensure_hydrated = []() -> asio::awaitable<Result<void>> { co_return fail("load polish templates: boom"); };
    auto hydration = run("x", "casual");
    ASSERT_FALSE(hydration);
    EXPECT_EQ(hydration.error().message(), "load polish templates: boom");
    deps.ensure_hydrated = {};
    auto missing = run("x", "no-such-template");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "Template not found");
    EXPECT_TRUE(surface->events().empty());
    EXPECT_TRUE(activity->records.empty());
    EXPECT_EQ(surface->claim_generation(), 1u);  // no generation was claimed
}

TEST_F(PolishRunTest, AnEmptyTranslationNeedsNoModel) {
    serve([](const chat::ReceivedRequest&, chat::ServerReply& reply) { reply.drop(); });
    // Blank input to the translate template ends early with an empty result, not with the three
    // spaces. It still counts as a run: start and done are sent, and the record holds an empty
    // text, which differs from the absent text of a failed run.
    auto result = run("   ", "translate");
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, "");
    EXPECT_EQ(surface->events(), (std::vector<std::string>{"polish-started@1", "polish-done:@1"}));
    ASSERT_EQ(activity->records.size(), 1u);
    EXPECT_EQ(activity->labels[0], "empty translate record");
    EXPECT_EQ(activity->records[0].result_text, "");
    EXPECT_TRUE(server->requests().empty());
}

TEST_F(PolishRunTest, AnEmptyAnswerGivesTheInputBack) {
    serve([](const chat::ReceivedRequest&, chat::ServerReply& reply) {
        // Two spaces clean down to nothing, and the run then falls back to its own input, so the
        // user's text is not lost.
        chat::stream_lines(reply, "text/event-stream", chat::openai_sse_answer({"  "}));
    });
    auto result = run("keep me", "casual");
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, "keep me");
    EXPECT_EQ(surface->events().back(), "polish-done:keep me@1");
}

// The fraction has no digits, three, six or nine, the fewest that lose nothing. For example, 1500
// microseconds is 1.5 milliseconds, which three digits cannot hold, so it is written as .001500.
TEST(PolishTimestamp, FractionDigitsTable) {
    using namespace std::chrono;
    const sys_seconds base = sys_days{2026y / 12 / 17} + 23h + 5min + 1s;
    EXPECT_EQ(polish_timestamp(base), "2026-12-17T23:05:01+00:00");
    EXPECT_EQ(polish_timestamp(base + 500ms), "2026-12-17T23:05:01.500+00:00");
    EXPECT_EQ(polish_timestamp(base + 1500us), "2026-12-17T23:05:01.001500+00:00");
    EXPECT_EQ(polish_timestamp(base + 7ns), "2026-12-17T23:05:01.000000007+00:00");
}

}  // namespace
}  // namespace orvane::polish
