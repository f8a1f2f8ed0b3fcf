// The two slots of an ask-anything turn: every operation that names a turn compares its surface
// generation, so a late stop or cancel of an older turn never touches a newer one.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "ask_anything/turn_slots.hpp"

namespace orvane::ask_anything {
namespace {

RetainedTerminalSession session_of(std::uint64_t generation) {
    return {delivery::DeliveryGate{generation, std::nullopt, generation}, TurnAbort{}, generation, false};
}

TEST(AskAnythingTurnSlots, TheRetainedSessionSlotComparesGenerationsInEveryOperation) {
    struct Case {
        const char* name;
        std::function<void(AskAnythingTurnSlots&)> before;
        std::optional<std::uint64_t> cancel;
        RetainedTake::Kind kind;
        std::optional<std::uint64_t> left;  // the generation the slot holds afterwards
    };
    const std::vector<Case> cases = {
        {"empty slot", [](AskAnythingTurnSlots&) {}, 8, RetainedTake::Kind::Nothing, std::nullopt},
        {"an older generation's cancel",
         [](AskAnythingTurnSlots& s) { s.store_retained_terminal_session(session_of(8)); }, 7,
         RetainedTake::Kind::Nothing, 8},
        {"its own cancel", [](AskAnythingTurnSlots& s) { s.store_retained_terminal_session(session_of(8)); }, 8,
         RetainedTake::Kind::Taken, std::nullopt},
        {"a cancel naming none", [](AskAnythingTurnSlots& s) { s.store_retained_terminal_session(session_of(8)); },
         std::nullopt, RetainedTake::Kind::Taken, std::nullopt},
        {"a committing turn",
         [](AskAnythingTurnSlots& s) {
             s.store_retained_terminal_session(session_of(8));
             ASSERT_TRUE(s.mark_terminal_session_retained(8));
         },
         8, RetainedTake::Kind::Committing, 8},
        {"a mark of another generation",
         [](AskAnythingTurnSlots& s) {
             s.store_retained_terminal_session(session_of(8));
             ASSERT_FALSE(s.mark_terminal_session_retained(7));
         },
         std::nullopt, RetainedTake::Kind::Taken, std::nullopt},
        {"a stale clear",
         [](AskAnythingTurnSlots& s) {
             s.store_retained_terminal_session(session_of(8));
             ASSERT_FALSE(s.clear_retained_terminal_session(7));
         },
         7, RetainedTake::Kind::Nothing, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AskAnythingTurnSlots slots;
        c.before(slots);
        const RetainedTake took = slots.take_retained_terminal_session(c.cancel);
        EXPECT_EQ(took.kind, c.kind);
        EXPECT_EQ(took.session.has_value(), c.kind == RetainedTake::Kind::Taken);
        for (std::uint64_t g : {7u, 8u}) EXPECT_EQ(slots.is_retained_terminal_session_current(g), c.left == g);
    }
}

TEST(AskAnythingTurnSlots, AStartHoldingTheFrozenSlotMakesAStopWaitThenFindTheNewContext) {
    asio::io_context io;
    AskAnythingTurnSlots slots;
    std::vector<std::string> seen;
    auto start = [&]() -> asio::awaitable<void> {
        auto guard = co_await slots.lock_frozen_turn_slot();
        guard->store(FrozenTurnContext{3, {}, std::string("old"), std::nullopt});
        guard->clear();  // a start never keeps an older context
        seen.push_back("start holds");
        co_await asio::post(io, asio::use_awaitable);  // the capture and the voice start
        guard->store(FrozenTurnContext{4, {}, std::string("new"), std::nullopt});
        seen.push_back("start stored");
    };
    auto stop = [&]() -> asio::awaitable<void> {
        auto guard = co_await slots.lock_frozen_turn_slot();
        seen.push_back(guard->holds_revision(4) ? "stop found 4" : "stop found nothing");
        auto taken = guard->take();
        seen.push_back(taken && taken->selected_text == "new" ? "took new" : "took other");
    };
    asio::co_spawn(io, start(), asio::detached);
    asio::co_spawn(io, stop(), asio::detached);
    io.run();
    EXPECT_EQ(seen, (std::vector<std::string>{"start holds", "start stored", "stop found 4", "took new"}));
}

TEST(TurnAbort, TheWakerRunsOnceWhetherTheAbortComesBeforeOrAfterItAndNeverOnceCleared) {
    int woken = 0;
    TurnAbort late;
    late.set_waker([&] { ++woken; });
    EXPECT_EQ(woken, 0);
    TurnAbort copy = late;  // copies share one state
    copy.abort();
    late.abort();
    EXPECT_EQ(woken, 1);
    EXPECT_TRUE(late.aborted());

    TurnAbort early;
    early.abort();
    early.set_waker([&] { ++woken; });  // an abort that came first wakes at once
    EXPECT_EQ(woken, 2);

    TurnAbort gone;
    gone.set_waker([&] { ++woken; });
    gone.clear_waker();  // the task ended
    gone.abort();
    EXPECT_EQ(woken, 2);
    EXPECT_TRUE(gone.aborted());
}

}  // namespace
}  // namespace orvane::ask_anything
