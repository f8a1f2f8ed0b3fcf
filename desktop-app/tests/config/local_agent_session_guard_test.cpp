/*
 * Exercises the registry that lets one task at a time use a local agent session, and a clipboard
 * step that answers with a fixed error. Clearing a session and running it claim the same entry
 * under the trimmed id, so either one keeps the other out. A claim can be a bare mark, which stays
 * until it is removed by key, or an owning guard or hold, which gives the entry back when
 * released, destroyed or unwound. The tests drive these paths from one thread, from a cancelled
 * coroutine and from eight threads at once, and check that no entry is left behind.
 */
#include "config/local_agent_session_guard.hpp"

#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <thread>

#include "config/clipboard_text_step.hpp"

namespace orvane::config {
namespace {

TEST(LocalAgentSessionGuard, TrimmedIdIsMarkedUntilItsGuardGoes) {
    LocalAgentSessionRegistry registry;
    {
        // The guard stores the trimmed id, so "s1" below names the same session as " s1 ".
        auto guard = LocalAgentClearGuard::acquire(" s1 ", registry);
        ASSERT_TRUE(guard);
        EXPECT_EQ(guard->session_id(), "s1");
        auto second = registry.require_local_agent_session_id("s1");
        ASSERT_FALSE(second);
        EXPECT_EQ(second.error().message(), "Local agent session is busy: s1");
        // A clear in progress turns away a run too, because both look at the same entry.
        EXPECT_EQ(registry.local_agent_session_lock("s1").error().message(), "Local agent session is busy: s1");
        EXPECT_TRUE(registry.require_local_agent_session_id("S1"));  // ids are exact texts
    }
    // Succeeds because leaving the inner scope destroyed the guard and freed the id.
    EXPECT_TRUE(registry.require_local_agent_session_id("s1"));
}

TEST(LocalAgentSessionGuard, BlankIdsAreRefusedWithoutMarking) {
    LocalAgentSessionRegistry registry;
    for (const char* id : {"", "   ", "\u3000\t"}) {
        auto result = registry.require_local_agent_session_id(id);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message(), "Local agent session id is empty");
    }
}

TEST(LocalAgentSessionGuard, ARunningSessionIsBusyUntilItsHoldIsReleased) {
    LocalAgentSessionRegistry registry;
    auto hold = registry.local_agent_session_lock("s2");
    ASSERT_TRUE(hold);
    EXPECT_FALSE(registry.local_agent_session_lock("s2"));
    auto refused = registry.require_local_agent_session_id("s2");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "Local agent session is busy: s2");
    // The hold variable is still alive at this point, so the session is freed by release() itself
    // and not by the destructor.
    hold->release();
    EXPECT_TRUE(registry.require_local_agent_session_id("s2"));
}

// A successful call leaves a mark with no owner, and no thread removes it. Whichever thread comes
// first therefore keeps the other seven out, whatever the timing.
TEST(LocalAgentSessionGuard, ConcurrentClearsOfOneSessionLetExactlyOneIn) {
    LocalAgentSessionRegistry registry;
    std::atomic<int> admitted{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            if (registry.require_local_agent_session_id("shared")) ++admitted;
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(admitted.load(), 1);
}

TEST(LocalAgentSessionHold, IsOneSessionAfterTrimmingAndGoesBackExactlyOnce) {
    LocalAgentSessionRegistry registry;
    auto hold = registry.local_agent_session_lock("  s3 ");
    ASSERT_TRUE(hold);
    EXPECT_EQ(hold->session_key(), "s3");
    auto second = registry.local_agent_session_lock("s3");
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().message(), "Local agent session is busy: s3");
    EXPECT_EQ(registry.local_agent_session_lock(" \t").error().message(), "Local agent session id is empty");

    // Moving hands the one hold on; the moved-from handle gives nothing back.
    LocalAgentSessionHold moved = std::move(*hold);
    // The optional still contains a hold, but one that owns nothing any more, which is why its
    // release on the next line leaves the session busy.
    EXPECT_FALSE(hold->held());
    hold->release();
    EXPECT_FALSE(registry.local_agent_session_lock("s3"));
    // A second hold taken meanwhile elsewhere is not released by the first one's second release.
    moved.release();
    auto next = registry.local_agent_session_lock("s3");
    ASSERT_TRUE(next);
    // Release belongs to the handle and not to the key: this handle has already given its claim
    // back, so the claim now owned by "next" must survive.
    moved.release();
    EXPECT_FALSE(registry.local_agent_session_lock("s3"));
    EXPECT_EQ(registry.entries_for_test(), 1u);
}

TEST(LocalAgentSessionHold, AFailedRunReleasesByUnwinding) {
    LocalAgentSessionRegistry registry;
    const auto failing_run = [&]() -> Result<void> {
        // ORVANE_TRY returns early on an error and otherwise yields the hold, which then lives
        // until the lambda returns.
        auto hold = ORVANE_TRY(registry.local_agent_session_lock("s4"));
        if (hold.held()) return fail("model failed");
        return {};
    };
    EXPECT_FALSE(failing_run());
    EXPECT_EQ(registry.entries_for_test(), 0u);
    // A dropped result (the hold never stored) frees the session at once, too.
    (void)registry.local_agent_session_lock("s4");
    // This claim has no guard to undo it, so it is taken away by key on the next line; otherwise
    // the count at the end would not be zero.
    EXPECT_TRUE(registry.require_local_agent_session_id("s4"));
    registry.remove_local_agent_run_entry("s4");
    // Releasing a key nobody holds is harmless, twice over.
    registry.release_lifecycle_hold("s4");
    registry.release_lifecycle_hold("s4");
    EXPECT_EQ(registry.entries_for_test(), 0u);
}

TEST(LocalAgentSessionHold, ACancelledTaskReleasesIt) {
    LocalAgentSessionRegistry registry;
    boost::asio::io_context context;
    boost::asio::cancellation_signal cancel;
    bool held_inside = false;
    boost::asio::co_spawn(
        context,
        [&]() -> boost::asio::awaitable<void> {
            // The hold lives in the coroutine's frame, so whatever destroys the frame's locals
            // gives the session back.
            auto hold = registry.local_agent_session_lock("s5");
            held_inside = hold.has_value();
            boost::asio::steady_timer forever(co_await boost::asio::this_coro::executor, std::chrono::hours(1));
            // Cancelling makes this wait complete with an error, which use_awaitable throws as an
            // exception. The unwinding destroys the hold, and the detached handler ignores the
            // exception.
            co_await forever.async_wait(boost::asio::use_awaitable);
        },
        boost::asio::bind_cancellation_slot(cancel.slot(), boost::asio::detached));
    // Long enough for the coroutine to take the session and park on its one-hour timer. Work is
    // still pending when the time is up, so the context is not stopped and can run again below
    // without a restart.
    context.run_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(held_inside);
    EXPECT_FALSE(registry.local_agent_session_lock("s5"));
    // Emitted while no thread runs the context; the aborted wait is processed by the run() that
    // follows.
    cancel.emit(boost::asio::cancellation_type::terminal);
    context.run();
    EXPECT_EQ(registry.entries_for_test(), 0u);
    EXPECT_TRUE(registry.local_agent_session_lock("s5"));
}

TEST(LocalAgentSessionHold, EightThreadsRunsAndClearsNeverOverlap) {
    LocalAgentSessionRegistry registry;
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> admitted{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                const auto work = [&] {
                    // fetch_add returns the value before the addition, so anything but 0 means
                    // another thread is inside at the same moment.
                    if (inside.fetch_add(1) != 0) ++overlaps;
                    ++admitted;
                    inside.fetch_sub(1);
                };
                // One round in three is a clear and the others are runs: thread 0 clears at i = 0,
                // 3, 6. Adding t shifts the pattern per thread, so clears and runs compete.
                if ((t + i) % 3 == 0) {
                    // The guard is declared in the condition and lives until work() has returned.
                    // The padded id must meet the plain one used by the runs.
                    if (auto claim = LocalAgentClearGuard::acquire(" shared ", registry)) work();
                } else if (auto hold = registry.local_agent_session_lock("shared")) {
                    work();
                }
            }
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(overlaps.load(), 0);
    // Without this, a registry that refused everybody would pass the overlap check.
    EXPECT_GT(admitted.load(), 0);
    EXPECT_EQ(registry.entries_for_test(), 0u);
}

TEST(ClipboardTextStep, AlwaysAnswersNotAvailable) {
    // An empty text and a very long one get the same answer, so the result does not depend on the
    // content.
    for (std::string text : {std::string(), std::string(100000, 'x')}) {
        auto result = run_clipboard_text_step(kClipboardTextStepLabel, text);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message(), "Clipboard text macro step is not implemented on Linux");
    }
}

}  // namespace
}  // namespace orvane::config
