/*
 * Checks turn numbering, event sending, task joining and the life of a pipeline handle. The handle
 * tests build a dictation pipeline over a ScriptedEngine with an empty reaction, so the engine
 * records commands and answers none. Coroutines run on the TestRuntime's workers while the test
 * thread blocks in run(), and engine state is polled with eventually().
 */
#include <gtest/gtest.h>

#include "quor_voice_pipeline/dictation.hpp"
#include "quor_voice_pipeline/runner.hpp"
#include "test_support.hpp"

namespace {
using namespace quor::pipeline;
using namespace quor::pipeline::testing;

TEST(TurnTracker, IdsCountUpAndEndTurnClears) {
    TurnTracker tracker;
    EXPECT_EQ(tracker.next_turn_id(), "turn-1");
    EXPECT_EQ(tracker.next_turn_id(), "turn-2");
    EXPECT_EQ(tracker.next_turn_id(), "turn-3");
    EXPECT_EQ(tracker.current_turn(), std::optional<std::string>("turn-3"));
    // The 7 comes back as the latency mark and the 2 as the outcome; with no fourth argument there
    // are just these two events.
    auto events = tracker.end_turn("turn-3", 7, 2, std::nullopt);
    EXPECT_FALSE(tracker.current_turn());
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(std::get<event::LatencyMark>(events[0]).mark, 7);
    EXPECT_EQ(std::get<event::LatencyMark>(events[0]).turn_id, std::optional<std::string>("turn-3"));
    EXPECT_EQ(std::get<event::TurnEnded>(events[1]).outcome, 2);
    // A fourth argument adds a third event, and the id need not have been handed out by
    // next_turn_id().
    EXPECT_EQ(tracker.end_turn("turn-4", 6, 1, 6).size(), 3u);
}

TEST(EventSink, ErrorCarriesTurnIdAndReceiverGoneFails) {
    TestRuntime rt;
    auto [tx, rx] = orvane::async::make_channel<PipelineEvent>(4);
    auto sent = rt.run(send_pipeline_event(tx, std::unexpected(PipelineError::shut_down()), std::nullopt));
    EXPECT_TRUE(sent);
    auto e = rx.try_recv();
    ASSERT_TRUE(e);
    EXPECT_EQ(std::get<event::Error>(*e).message, "pipeline is shut down");
    EXPECT_FALSE(std::get<event::Error>(*e).turn_id);
    // The queue of four was emptied above, so the next send can fail only because the receiver is
    // closed.
    rx.close();
    auto failed = rt.run(send_pipeline_event(tx, std::vector<PipelineEvent>{event::TurnStateChanged{1}}, "turn-1"));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().display(), "pipeline event channel closed");
}

TEST(TaskJoin, ReportsAbnormalEnd) {
    TestRuntime rt;
    auto join = spawn_task(rt.executor(), []() -> asio::awaitable<void> {
        throw std::runtime_error("boom");
        // Makes the lambda a coroutine, so the throw happens inside the spawned task and not at
        // the call.
        co_return;
    }());
    auto joined = rt.run(join.join());
    ASSERT_FALSE(joined);
    EXPECT_NE(joined.error().find("boom"), std::string::npos);
}

TEST(PipelineHandle, ShutdownDrainsEventsThenEndsAndJoinTwiceSucceeds) {
    TestRuntime rt;
    ScriptedEngine engine(rt.executor(), {});
    auto handle = build_dictation_pipeline(rt.executor(), PipelineOptions{}, engine);
    // EXPECT is used throughout because ASSERT expands to a plain return, which a coroutine may
    // not contain.
    rt.run([&]() -> asio::awaitable<void> {
        PipelineCommand shutdown = command::Shutdown{};
        auto sent = co_await handle.send_command(std::move(shutdown));
        EXPECT_TRUE(sent);
        auto first = co_await handle.next_event();
        EXPECT_TRUE(first && std::holds_alternative<event::TurnStateChanged>(*first));
        auto none = co_await handle.next_event();
        EXPECT_FALSE(none);
        PipelineCommand start = command::StartTurn{};
        auto refused = co_await handle.send_command(std::move(start));
        EXPECT_FALSE(refused);
        if (!refused) {
            EXPECT_EQ(refused.error().display(), "pipeline command channel closed");
        }
        auto joined = co_await handle.join();
        EXPECT_TRUE(joined);
        auto joined_again = co_await handle.join();
        EXPECT_TRUE(joined_again);
    }());
    // The flag is set by the engine's own coroutine, so it is polled.
    EXPECT_TRUE(eventually([&] { return engine.ended(); }));
}

TEST(PipelineHandle, DroppingTheHandleEndsThePipelineAndTheEngine) {
    TestRuntime rt;
    ScriptedEngine engine(rt.executor(), {});
    { auto handle = build_dictation_pipeline(rt.executor(), PipelineOptions{}, engine); }
    EXPECT_TRUE(eventually([&] { return engine.ended(); }));
    auto commands = engine.commands();
    ASSERT_FALSE(commands.empty());
    // The engine loop also ends when its command channel closes, so ended() alone would not prove
    // that a shutdown command arrived.
    EXPECT_TRUE(std::holds_alternative<quor::voice::AsrShutdown>(commands.back()));
}

}  // namespace
