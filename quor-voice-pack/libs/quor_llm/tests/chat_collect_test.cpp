/*
 * Drives the collection of a streamed chat answer to its end and compares two things: the final
 * result, flattened to a string, and the deltas handed to the callback on the way. The network
 * cases script a loopback server's reply and point the client config at it. The actor cases pass
 * their own spawner instead, so they need no server. The callbacks write to locals of the test
 * body, so each test waits for the call to end before it checks them.
 */
#include "quor_llm/chat_collect.hpp"

#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>

#include "chat_test_support.hpp"
#include "quor_llm/testing/loopback_chat_server.hpp"

namespace quor::llm {
namespace {

using testing::LoopbackChatServer;
using testing::ReceivedRequest;
using testing::ServerReply;

// Reads the address from a server that already exists, so the server has to be constructed first.
// The protocol is set here because the scripted bodies are OpenAI-style event streams.
ChatClientConfig config_for(const LoopbackChatServer& server) {
    ChatClientConfig c = default_chat_client_config();
    c.protocol = ChatWireProtocol::openai_compatible;
    c.base_url = server.base_url();
    return c;
}

// The prefix lets one string comparison check both the branch and its text: an answer `x` gives
// `ok:x`, an error with message `x` gives `error:x`.
std::string outcome(const orvane::Result<std::string>& r) { return r ? "ok:" + *r : "error:" + r.error().message(); }

TEST(CollectChatCompletion, OutcomesTable) {
    const struct {
        const char* name;
        std::string body;
        // The answer is compared untrimmed: pieces ` a`, an empty one and `b\n` give `ok: ab\n`,
        // where the blank after the colon belongs to the answer.
        std::string expected;
        // Deltas in arrival order, without empty ones. They are expected even where the call
        // fails, since `x` is handed over before the stream turns out to be incomplete. In the
        // reasoning row all four pieces arrive here, though the result keeps only `Dear team`; the
        // closing tag is split over two of them, so it can't be found by looking at one delta
        // alone.
        std::vector<std::string> handed;
    } rows[] = {
        {"answer, untrimmed", testing::openai_sse_answer({" a", "", "b\n"}), "ok: ab\n", {" a", "b\n"}},
        {"tool call is an error",
         testing::openai_sse_line("x") + "data: "
                                         "{\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,\"id\":\"i\","
                                         "\"function\":{\"name\":\"f\"}}]},\"finish_reason\":\"tool_calls\"}]}\n\n",
         "error:unexpected LLM tool call: f",
         {"x"}},
        {"reasoning whose opening the prompt wrote is streamed, and not kept",
         testing::openai_sse_answer({"The user asks", " for a polish.\n</thi", "nk>\n\n", "Dear team"}),
         "ok:Dear team",
         {"The user asks", " for a polish.\n</thi", "nk>\n\n", "Dear team"}},
        {"error after a delta",
         testing::openai_sse_line("x"),
         "error:LLM stream ended before the answer was complete",
         {"x"}},
    };
    orvane::Runtime runtime({.workers = 2, .blocking_threads = 1});
    for (const auto& row : rows) {
        // The handler holds `row` by reference, which works because the server is destroyed at the
        // end of the same iteration.
        LoopbackChatServer server([&](const ReceivedRequest&, ServerReply& reply) {
            testing::stream_lines(reply, "text/event-stream", row.body);
        });
        std::vector<std::string> handed;
        std::string last_answer;
        auto result = testing::run_blocking(
            runtime, collect_chat_completion(config_for(server), {ChatMessage::text("user", "q")},
                                             [&](std::string_view delta, std::string_view answer) {
                                                 // A `string_view` owns no text, so the delta is
                                                 // copied before the callback returns.
                                                 handed.emplace_back(delta);
                                                 last_answer = answer;
                                             }));
        EXPECT_EQ(outcome(result), row.expected) << row.name;
        EXPECT_EQ(handed, row.handed) << row.name;
    }
}

// Waits for the first delta before cancelling, so that the request is known to be in flight. An
// earlier cancel could end the call before any answer had begun and test a different path.
TEST(CollectChatCompletion, CancellingTheCallerCancelsTheAnswer) {
    orvane::Runtime runtime({.workers = 2, .blocking_threads = 1});
    testing::ManualClock unused;
    LoopbackChatServer server([](const ReceivedRequest&, ServerReply& reply) {
        reply.head(200, "text/event-stream");
        reply.body(testing::openai_sse_line("x"));
        // Holds the reply open after one delta, so the answer can't complete by itself and the
        // cancellation has to end it.
        reply.wait_for_client_close();
    });
    asio::cancellation_signal cancel;
    std::promise<orvane::Result<std::string>> done;
    // `set_value` throws when called twice, so the scripted reply must produce exactly one delta.
    std::promise<void> first_delta;
    // The runtime has two workers and a cancellation signal is not thread-safe. Running the
    // coroutine and the `emit` on one strand keeps them from overlapping.
    auto strand = asio::make_strand(runtime.executor());
    asio::co_spawn(strand,
                   collect_chat_completion(config_for(server), {ChatMessage::text("user", "q")},
                                           [&](std::string_view, std::string_view) { first_delta.set_value(); }),
                   asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr, orvane::Result<std::string> r) {
                       done.set_value(std::move(r));
                   }));
    ASSERT_EQ(first_delta.get_future().wait_for(testing::kEventually), std::future_status::ready);
    asio::post(strand, [&] { cancel.emit(asio::cancellation_type::terminal); });
    // Taking the future this late loses nothing: the promise keeps a value that was set earlier.
    auto future = done.get_future();
    ASSERT_EQ(future.wait_for(testing::kEventually), std::future_status::ready);
    // The delta `x` that did arrive is not returned as a partial answer.
    EXPECT_EQ(outcome(future.get()), "error:LLM request was cancelled");
}

}  // namespace
}  // namespace quor::llm

namespace quor::llm {
namespace {

// Actors that end before the call can use them: one already gone when `Generate` is sent, one
// whose task fails after closing its events.
TEST(CollectChatCompletion, AnActorThatIsGoneOrFailsEndsTheCall) {
    // Moving a channel end into a local of an inner block destroys it at that brace, so both
    // channels are closed before the caller receives the handle.
    const auto gone = [](asio::any_io_executor, ChatClientConfig, CommandReceiver commands, EventSender events,
                         ChatClientLimits) {
        auto [done_tx, done_rx] = orvane::async::make_oneshot<std::string>();
        { [[maybe_unused]] auto dropped = std::move(commands); }
        { [[maybe_unused]] auto dropped = std::move(events); }
        (void)std::move(done_tx).send("");
        return ChatClientJoinHandle(std::move(done_rx));
    };
    // Its commands stay open, as a task that is still running keeps them, until the test ends.
    auto kept_commands = std::make_shared<std::optional<CommandReceiver>>();
    // The shared pointer is captured by value, so copies of this lambda fill the same optional.
    const auto failing = [kept_commands](asio::any_io_executor, ChatClientConfig, CommandReceiver commands,
                                         EventSender events, ChatClientLimits) {
        // With the receiver dropped instead, sending `Generate` would fail and the row would end
        // like the first one, with `failed to start LLM request`.
        kept_commands->emplace(std::move(commands));
        // The event `first` is queued before the events close, so the caller has two failures to
        // choose from; the join text `task failed: boom` is the one expected.
        auto [done_tx, done_rx] = orvane::async::make_oneshot<std::string>();
        (void)events.try_send(chat_event::Error{orvane::Error("first")});
        { [[maybe_unused]] auto dropped = std::move(events); }
        (void)std::move(done_tx).send("task failed: boom");
        return ChatClientJoinHandle(std::move(done_rx));
    };
    const struct {
        const char* name;
        ChatActorSpawner spawn;
        std::string expected;
    } rows[] = {
        {"command channel closed before Generate", gone, "error:failed to start LLM request"},
        {"task failure wins over an earlier error", failing, "error:LLM worker failed to join: task failed: boom"},
    };
    orvane::Runtime runtime({.workers = 2, .blocking_threads = 1});
    for (const auto& row : rows) {
        // Neither actor sends a delta, so the callback must not run at all.
        int handed = 0;
        auto result = testing::run_blocking(
            runtime,
            collect_chat_completion_ForTest(row.spawn, default_chat_client_config(), {ChatMessage::text("user", "q")},
                                            [&](std::string_view, std::string_view) { ++handed; }));
        EXPECT_EQ(outcome(result), row.expected) << row.name;
        EXPECT_EQ(handed, 0) << row.name;
    }
}

}  // namespace
}  // namespace quor::llm
