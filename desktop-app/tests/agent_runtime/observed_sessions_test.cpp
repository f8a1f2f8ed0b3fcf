// The sessions the hooks reported: keys read as both agents write them, reports that update a
// session in place, and the two bounds (ended sessions past 100, any session past 1,000).

#include "agent_runtime/observed_sessions.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace orvane::agent_runtime {
namespace {

TEST(NormalizeAgentSessionKey, CasesAsATable) {
    using Key = std::optional<std::pair<std::string, std::string>>;
    // An expected nullopt means the key is refused; otherwise it is the provider's canonical name
    // and the bare id.
    struct Case {
        std::string provider, id;
        Key expected;
    };
    // For example, "  codex:abc " loses its outer spaces and then its own prefix, leaving "abc";
    // "claude-code: abc" also loses the space after the prefix. Another agent's prefix refuses the
    // key instead of staying in the id, and so does an id with nothing left, such as "codex:  ".
    const Case cases[] = {
        {"codex", "abc", Key({"codex", "abc"})},
        {"codex", "  codex:abc ", Key({"codex", "abc"})},
        {"codex", "claude:abc", std::nullopt},
        {"codex", "claude-code:abc", std::nullopt},
        {"Claude", "claude:abc", Key({"claude-code", "abc"})},
        {"claudecode", "claude-code: abc", Key({"claude-code", "abc"})},
        {"claude-code", "codex:abc", std::nullopt},
        {"codex", "codex:  ", std::nullopt},
        {"codex", "", std::nullopt},
        {"opencode", "abc", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(normalize_agent_session_key(c.provider, c.id), c.expected) << c.provider << " / " << c.id;
}

TEST(ObservedAgentSessions, AReportUpdatesItsSessionInPlace) {
    ObservedAgentSessions observed;
    quor::core::TerminalContext terminal;
    terminal.current_directory = "/work/app ";
    terminal.process_id = 4242;
    ASSERT_TRUE(observed.observe("claude", "claude:s1", std::nullopt, terminal, 1000));
    ASSERT_TRUE(observed.observe("codex", "t1", ObservedPhase::processing, std::nullopt, 1500));
    // "claude" with "claude:s1" and "claude-code" with "s1" normalize to one key, so this third
    // report updates the first session.
    ASSERT_TRUE(observed.observe("claude-code", "s1", ObservedPhase::waiting_approval, std::nullopt, 2000));
    // A refused key returns false and adds no session, hence the two sessions below.
    EXPECT_FALSE(observed.observe("opencode", "x", std::nullopt, std::nullopt, 2500));

    auto sessions = observed.snapshot();
    ASSERT_EQ(sessions.size(), 2u);
    const auto& claude = *std::find_if(sessions.begin(), sessions.end(), [](auto& s) { return s.provider != "codex"; });
    EXPECT_EQ(claude.session_id, "s1");
    EXPECT_EQ(claude.reported_session_id, "s1");
    EXPECT_EQ(claude.phase, ObservedPhase::waiting_approval);
    // Accepted reports are numbered across all sessions: Claude's are 1 and 3, Codex's is 2.
    EXPECT_EQ(claude.first_sequence, 1u);
    EXPECT_EQ(claude.last_sequence, 3u);
    EXPECT_EQ(claude.last_seen_unix_ms, 2000);
    ASSERT_TRUE(claude.terminal_context) << "kept when a later report has none";
    EXPECT_EQ(claude.terminal_context->process_id, 4242u);

    // Takes the same provider alias as observe; the second call finds nothing left and returns
    // false.
    EXPECT_TRUE(observed.forget("claude", "s1"));
    EXPECT_FALSE(observed.forget("claude", "s1"));
    EXPECT_EQ(observed.size(), 1u);
}

TEST(ObservedAgentSessions, EndedSessionsGoFirstPastOneHundred) {
    ObservedAgentSessions observed;
    for (int i = 0; i < 98; ++i) observed.observe("codex", "live-" + std::to_string(i), std::nullopt, {}, i);
    observed.observe("codex", "ended-old", ObservedPhase::ended, {}, 200);
    observed.observe("claude", "ended-new", std::nullopt, {}, 201);
    // Updates ended-new in place, so the count is 98 live plus 2 ended, exactly 100.
    observed.observe("claude", "ended-new", ObservedPhase::ended, {}, 202);
    ASSERT_EQ(observed.size(), 100u);
    auto kept = [&](const std::string& id) {
        const auto sessions = observed.snapshot();
        return std::any_of(sessions.begin(), sessions.end(), [&](auto& s) { return s.session_id == id; });
    };

    // The bound counts live sessions too: this 101st session pushes out an ended one although only
    // two have ended. ended-old was last reported at 200 and ended-new at 202, so ended-old goes.
    observed.observe("codex", "live-98", std::nullopt, {}, 300);
    EXPECT_EQ(observed.size(), 100u);
    EXPECT_FALSE(kept("ended-old")) << "the oldest ended report goes first";
    EXPECT_TRUE(kept("ended-new"));
    observed.observe("codex", "live-99", std::nullopt, {}, 301);
    EXPECT_FALSE(kept("ended-new"));
    observed.observe("codex", "live-100", std::nullopt, {}, 302);
    EXPECT_EQ(observed.size(), 101u) << "no session ended: none is evicted";
    EXPECT_TRUE(kept("live-0"));
}

TEST(ObservedAgentSessions, NeverMoreThanOneThousandTheOldestReportFirst) {
    ObservedAgentSessions observed;
    for (int i = 0; i < 1005; ++i) observed.observe("codex", "s" + std::to_string(i), std::nullopt, {}, i);
    // s0 reported again: now the newest, so s1..s5 are the oldest reports.
    observed.observe("codex", "s0", ObservedPhase::processing, {}, 2000);
    // The reports name 1,006 different sessions, s0 to s1004 and c-new, six more than the cap.
    // With s0 renewed at 2000, the six oldest are s1 to s6, and s7 is the first to stay.
    observed.observe("claude", "c-new", std::nullopt, {}, 2001);
    EXPECT_EQ(observed.size(), kObservedSessionCap);
    const auto sessions = observed.snapshot();
    // Searches the one snapshot taken above, since nothing is reported after it.
    auto kept = [&](const std::string& id) {
        return std::any_of(sessions.begin(), sessions.end(), [&](auto& s) { return s.session_id == id; });
    };
    EXPECT_TRUE(kept("s0"));
    EXPECT_TRUE(kept("c-new"));
    for (int i = 1; i <= 6; ++i) EXPECT_FALSE(kept("s" + std::to_string(i))) << i;
    EXPECT_TRUE(kept("s7"));
}

}  // namespace
}  // namespace orvane::agent_runtime
