#include "config/local_agent_session_guard.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "config/clipboard_text_step.hpp"

namespace orvane::config {
namespace {

TEST(LocalAgentSessionGuard, TrimmedIdIsMarkedUntilItsGuardGoes) {
    LocalAgentSessionRegistry registry;
    {
        auto guard = LocalAgentClearGuard::acquire(" s1 ", registry);
        ASSERT_TRUE(guard);
        EXPECT_EQ(guard->session_id(), "s1");
        auto second = registry.require_local_agent_session_id("s1");
        ASSERT_FALSE(second);
        EXPECT_EQ(second.error().message(), "Local agent session is busy: s1");
        EXPECT_EQ(registry.local_agent_session_lock("s1").error().message(), "Local agent session is busy: s1");
        EXPECT_TRUE(registry.require_local_agent_session_id("S1"));  // ids are exact texts
    }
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
    hold->release();
    EXPECT_TRUE(registry.require_local_agent_session_id("s2"));
}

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

TEST(ClipboardTextStep, AlwaysAnswersNotAvailable) {
    for (std::string text : {std::string(), std::string(100000, 'x')}) {
        auto result = run_clipboard_text_step(kClipboardTextStepLabel, text);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message(), "Clipboard text macro step is not implemented on Linux");
    }
}

}  // namespace
}  // namespace orvane::config
