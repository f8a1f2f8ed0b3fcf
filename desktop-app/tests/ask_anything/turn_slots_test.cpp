// The two slots of an ask-anything turn: every operation that names a turn compares its surface
// generation, so a late stop or cancel of an older turn never touches a newer one.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <thread>
#include <vector>

#include "ask_anything/turn_slots.hpp"

namespace orvane::ask_anything {
namespace {

// One number fills the first and last members of the gate and the session's own generation, so a
// test can tell turns apart by it alone. Each call makes its own TurnAbort, so aborting one
// session leaves the others running.
RetainedTerminalSession session_of(std::uint64_t generation) {
    return {delivery::DeliveryGate{generation, std::nullopt, generation}, TurnAbort{}, generation, false};
}

TEST(AskAnythingTurnSlots, TheRetainedSessionSlotComparesGenerationsInEveryOperation) {
    // A row runs before on fresh slots, checks answering, sends cancel and then checks kind and
    // left. An empty cancel names no generation and takes whatever uncommitted turn is held.
    struct Case {
        const char* name;
        std::function<void(AskAnythingTurnSlots&)> before;
        std::optional<std::uint64_t> cancel;
        RetainedTake::Kind kind;
        std::optional<std::uint64_t> left;  // the generation the slot holds afterwards
        // The question whose answer is coming before the cancel: stored and not yet retained.
        std::optional<std::uint64_t> answering;
    };
    const std::vector<Case> cases = {
        {"empty slot", [](AskAnythingTurnSlots&) {}, 8, RetainedTake::Kind::Nothing, std::nullopt, std::nullopt},
        {"an older generation's cancel",
         [](AskAnythingTurnSlots& s) { s.store_retained_terminal_session(session_of(8)); }, 7,
         RetainedTake::Kind::Nothing, 8, 8},
        {"its own cancel", [](AskAnythingTurnSlots& s) { s.store_retained_terminal_session(session_of(8)); }, 8,
         RetainedTake::Kind::Taken, std::nullopt, 8},
        {"a cancel naming none", [](AskAnythingTurnSlots& s) { s.store_retained_terminal_session(session_of(8)); },
         std::nullopt, RetainedTake::Kind::Taken, std::nullopt, 8},
        {"a committing turn",
         [](AskAnythingTurnSlots& s) {
             // The mark needs a stored turn of the same generation. Once marked, turn 8 no longer
             // counts as answering, and even its own cancel gets Committing and leaves it in the
             // slot.
             s.store_retained_terminal_session(session_of(8));
             ASSERT_TRUE(s.mark_terminal_session_retained(8));
         },
         8, RetainedTake::Kind::Committing, 8, std::nullopt},
        {"a mark of another generation",
         [](AskAnythingTurnSlots& s) {
             // A mark naming 7 must fail without touching turn 8: it still counts as answering, so
             // the cancel that names no generation can take it.
             s.store_retained_terminal_session(session_of(8));
             ASSERT_FALSE(s.mark_terminal_session_retained(7));
         },
         std::nullopt, RetainedTake::Kind::Taken, std::nullopt, 8},
        {"a stale clear",
         [](AskAnythingTurnSlots& s) {
             // The clear naming 7 returns nothing and leaves 8 stored, and the cancel of 7 that
             // follows finds nothing either.
             s.store_retained_terminal_session(session_of(8));
             ASSERT_FALSE(s.clear_retained_terminal_session(7));
         },
         7, RetainedTake::Kind::Nothing, 8, 8},
    };
    // An ASSERT inside a row's before returns from that lambda only, so the checks below still run
    // for the row, and the trace names it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AskAnythingTurnSlots slots;
        c.before(slots);
        // This is read before the take, because a successful take empties the slot.
        EXPECT_EQ(slots.answering_terminal_session(), c.answering);
        const RetainedTake took = slots.take_retained_terminal_session(c.cancel);
        EXPECT_EQ(took.kind, c.kind);
        // Only Taken hands the session over. Committing reports the turn's state but carries no
        // session, so the canceller has no task handle to abort.
        EXPECT_EQ(took.session.has_value(), c.kind == RetainedTake::Kind::Taken);
        // An empty left equals no number, so both generations must then be absent. With left at 8,
        // the answer must be false for 7 and true for 8.
        for (std::uint64_t g : {7u, 8u}) EXPECT_EQ(slots.is_retained_terminal_session_current(g), c.left == g);
    }
}

TEST(AskAnythingTurnSlots, ASecondStoreIsRefusedKeepsTheFirstTurnAndLeavesItsTaskRunning) {
    AskAnythingTurnSlots slots;
    // Generation 0 is probed too, so that an empty slot is not mistaken for one holding turn 0.
    for (std::uint64_t g : {0u, 1u, 8u}) EXPECT_FALSE(slots.is_retained_terminal_session_current(g));
    RetainedTerminalSession first = session_of(8);
    RetainedTerminalSession second = session_of(9);
    // These copies are made before the sessions are moved away. Copies share the abort state, so
    // they still show what happens to each task afterwards.
    const TurnAbort first_task = first.task;
    const TurnAbort second_task = second.task;
    EXPECT_TRUE(slots.store_retained_terminal_session(std::move(first)));
    EXPECT_FALSE(slots.store_retained_terminal_session(std::move(second)));
    EXPECT_TRUE(slots.is_retained_terminal_session_current(8));
    EXPECT_FALSE(slots.is_retained_terminal_session_current(9));
    EXPECT_FALSE(first_task.aborted());
    EXPECT_FALSE(second_task.aborted());
    // Finishing drops the handle without aborting the task.
    auto finished = slots.clear_retained_terminal_session(8);
    // Destroying the returned session must not count as an abort, and the copy taken earlier
    // proves it.
    ASSERT_TRUE(finished.has_value());
    finished.reset();
    EXPECT_FALSE(first_task.aborted());
    EXPECT_FALSE(slots.is_retained_terminal_session_current(8));
}

// Owners begin, mark and finish their own generations while cancellers take whatever they can,
// naming no generation, a live one or one that never existed. Whatever the interleaving, every
// stored turn ends exactly once, a committing turn is never taken, and no take hands out a turn
// of a generation other than the one it names.
TEST(AskAnythingTurnSlots, OwnersAndCancellersOnSeveralThreadsEndEveryTurnExactlyOnce) {
    constexpr int kOwners = 4;
    // Must stay at or below 1000, the step between owners, or two owners would use the same
    // generation. With 400 turns, owner 0 uses 1 to 400 and owner 3 uses 3001 to 3400, so 999'999
    // is never stored.
    constexpr int kTurnsPerOwner = 400;
    constexpr std::uint64_t kNeverStored = 999'999;
    AskAnythingTurnSlots slots;
    // owners_left starts at the full count before any thread exists, so a canceller that runs
    // first does not see zero and leave at once.
    std::atomic<int> stored{0}, finished{0}, taken{0}, refused{0}, owners_left{kOwners};
    std::atomic<bool> faults{false};
    auto fault = [&] { faults.store(true); };
    // Each owner appends only to its own inner vector, and the main thread reads them after the
    // join, so no lock is needed.
    std::vector<std::vector<TurnAbort>> lost(kOwners);

    std::vector<std::thread> threads;
    for (int owner = 0; owner < kOwners; ++owner) {
        threads.emplace_back([&, owner] {
            for (int i = 0; i < kTurnsPerOwner; ++i) {
                const std::uint64_t g = static_cast<std::uint64_t>(owner) * 1000 + static_cast<std::uint64_t>(i) + 1;
                RetainedTerminalSession session = session_of(g);
                const TurnAbort task = session.task;
                // All owners share one slot, so a store is refused whenever another turn still
                // occupies it. The owner counts the refusal and goes on to its next generation.
                if (!slots.store_retained_terminal_session(std::move(session))) {
                    ++refused;
                    if (task.aborted()) fault();  // a refused turn's task is left to its owner
                    continue;
                }
                ++stored;
                // Even turns try to commit and odd ones finish unmarked. The mark itself may fail
                // when a cancel takes the turn between the store and this line.
                const bool commit = i % 2 == 0;
                const bool marked = commit && slots.mark_terminal_session_retained(g);
                // Naming g matters here: if a cancel took this turn, another owner may already
                // have stored its own, which this clear must leave alone.
                auto mine = slots.clear_retained_terminal_session(g);
                if (marked && !mine) fault();  // a committing turn can no longer be taken
                if (mine) {
                    ++finished;
                    if (mine->surface_generation != g || task.aborted()) fault();
                } else {
                    lost[static_cast<std::size_t>(owner)].push_back(task);  // a cancel took it
                }
            }
            --owners_left;
        });
    }
    for (int canceller = 0; canceller < 2; ++canceller) {
        threads.emplace_back([&, canceller] {
            std::uint64_t round = 0;
            while (owners_left.load() > 0) {
                ++round;
                std::optional<std::uint64_t> named;
                if (round % 3 == 1) named = kNeverStored;
                // Names a generation that some owner uses. Round 2 gives 2 * 1000 + 2 + 1 = 2003,
                // the turn with i = 2 of owner 2; it may be waiting, live or already over.
                if (round % 3 == 2) named = (round % kOwners) * 1000 + (round % kTurnsPerOwner) + 1;
                if (canceller == 1 && round % 3 == 0) named = std::nullopt;
                const RetainedTake took = slots.take_retained_terminal_session(named);
                if (named == kNeverStored && took.kind != RetainedTake::Kind::Nothing) fault();
                if (took.kind == RetainedTake::Kind::Nothing) continue;
                // Holds for Committing as well as Taken: both report the generation of the turn
                // they met, and it must be the one asked for.
                if (named && took.surface_generation != *named) fault();
                if (took.kind == RetainedTake::Kind::Taken) {
                    if (!took.session || took.session->surface_generation != took.surface_generation) {
                        fault();
                        continue;
                    }
                    // The taker now owns the session and aborts its task. The owner's copy in lost
                    // shares that state, so it must read as aborted after the join.
                    took.session->task.abort();
                    ++taken;
                }
            }
        });
    }
    for (auto& t : threads) t.join();

    EXPECT_FALSE(faults.load());
    EXPECT_EQ(stored.load() + refused.load(), kOwners * kTurnsPerOwner);
    // A turn ended twice or lost without an owner or canceller noticing would break this sum.
    EXPECT_EQ(stored.load(), finished.load() + taken.load());
    std::size_t lost_turns = 0;
    for (const auto& of_owner : lost) {
        lost_turns += of_owner.size();
        for (const TurnAbort& task : of_owner) EXPECT_TRUE(task.aborted());  // the cancel that took it aborted it
    }
    // Seen from the other side: the turns owners found missing must match the turns cancellers
    // took, one for one.
    EXPECT_EQ(lost_turns, static_cast<std::size_t>(taken.load()));
    for (int owner = 0; owner < kOwners; ++owner)
        for (int i = 0; i < kTurnsPerOwner; ++i)
            EXPECT_FALSE(slots.is_retained_terminal_session_current(static_cast<std::uint64_t>(owner) * 1000 +
                                                                    static_cast<std::uint64_t>(i) + 1));
}

TEST(AskAnythingTurnSlots, StoringOverAFrozenContextReplacesItAndClearingAnEmptySlotDoesNothing) {
    asio::io_context io;
    AskAnythingTurnSlots slots;
    std::vector<std::string> seen;
    // The lambda captures by reference and its captures live in the lambda object, so flow must
    // outlive the coroutine. It does, since io.run() returns before the test ends.
    auto flow = [&]() -> asio::awaitable<void> {
        auto guard = co_await slots.lock_frozen_turn_slot();
        guard->clear();
        seen.push_back(guard->slot().has_value() ? "held after clear" : "empty after clear");
        guard->store(FrozenTurnContext{3, {}, std::string("first"), std::nullopt});
        // The second store replaces revision 3 without a take in between, so the guard denies
        // holding 3 and the take yields "second".
        guard->store(FrozenTurnContext{4, {}, std::string("second"), std::nullopt});
        seen.push_back(guard->holds_revision(3) ? "kept 3" : "not 3");
        auto taken = guard->take();
        seen.push_back(taken ? *taken->selected_text : "none");
        seen.push_back(guard->slot().has_value() ? "held after take" : "empty after take");
    };
    asio::co_spawn(io, flow(), asio::detached);
    // The detached spawn drops an exception from the coroutine, so a failure there would show only
    // as missing entries in seen.
    io.run();
    EXPECT_EQ(seen, (std::vector<std::string>{"empty after clear", "not 3", "second", "empty after take"}));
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
        // Suspends with the guard still held and lets the stop run. The stop must wait for the
        // lock; if it got in here it would find an empty slot.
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
    // The start is spawned first on a single-threaded context, so it reaches the slot before the
    // stop does.
    asio::co_spawn(io, start(), asio::detached);
    asio::co_spawn(io, stop(), asio::detached);
    io.run();
    EXPECT_EQ(seen, (std::vector<std::string>{"start holds", "start stored", "stop found 4", "took new"}));
}

TEST(TurnAbort, TheWakerRunsOnceWhetherTheAbortComesBeforeOrAfterItAndNeverOnceCleared) {
    // One counter serves all three parts: the first raises it to 1, the second to 2, and the third
    // must leave it at 2.
    int woken = 0;
    TurnAbort late;
    late.set_waker([&] { ++woken; });
    EXPECT_EQ(woken, 0);
    TurnAbort copy = late;  // copies share one state
    // The abort goes through the copy and then the original, yet the waker set on the original
    // runs only once.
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
    // Clearing removes only the waker. The later abort still sets the flag but calls nothing, so a
    // waker whose task has ended is not run.
    gone.clear_waker();  // the task ended
    gone.abort();
    EXPECT_EQ(woken, 2);
    EXPECT_TRUE(gone.aborted());
}

}  // namespace
}  // namespace orvane::ask_anything
