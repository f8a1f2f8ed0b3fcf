// Session ids in every spelling a source gives them: the key they are compared by, the aliases of
// the tracked sessions, and the order two listed sessions are offered in.
#include "agent_runtime/agent_session_identity.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "quor_pallo_core/hook_daemon.hpp"

namespace orvane::agent_runtime {
namespace {

using quor::core::HookSession;
using quor::core::HookSessionStatus;

// The key is made by trimming white space first and then removing one prefix that belongs to the
// given provider. "  codex:abc \t" becomes "codex:abc" and then "abc", while
// "claude-code:claude:abc" loses only its first prefix and keeps "claude:abc". A blank id or a
// bare prefix gives an empty key, which callers have to treat as no session.
TEST(ProviderLocalSessionKey, Table) {
    struct Row {
        std::string_view provider, id, key;
    };
    const Row rows[] = {
        {"codex", "  codex:abc \t", "abc"},
        {"codex", "abc", "abc"},
        {"codex", "claude:abc", "claude:abc"},  // the other agent's: kept as it is
        {"codex", " claude-code:abc", "claude-code:abc"},
        {"codex", "Codex:abc", "Codex:abc"},  // prefixes are case-sensitive
        {"codex", "codex:", ""},
        {"codex", "   ", ""},
        {"claude-code", "claude:abc", "abc"},
        {"claude-code", "claude-code:abc", "abc"},
        {"claude-code", "claude-code:claude:abc", "claude:abc"},  // one prefix only
        {"claude-code", "codex:abc", "codex:abc"},
        {"claude-code", "claude-code:", ""},
        {"opencode", " codex:abc ", "codex:abc"},  // another agent: trimmed only
        {"codex", "\u3000abc\u3000", "abc"},       // Unicode white space
    };
    for (const Row& row : rows) {
        // The brackets make leading and trailing white space in the id visible when a row fails.
        SCOPED_TRACE(std::string(row.provider) + " [" + std::string(row.id) + "]");
        EXPECT_EQ(provider_local_session_key(row.provider, row.id), row.key);
    }
}

// The default status, idle, counts as live for the alias list.
HookSession hook_session(AgentProvider provider, std::string key, HookSessionStatus status = HookSessionStatus::idle) {
    HookSession s;
    s.key = std::move(key);
    s.provider = std::move(provider);
    s.status = status;
    return s;
}

// A live session adds its bare key and that key under its own agent's prefixes: two spellings for
// Codex, three for Claude Code. Here t1 gives two and c1 and c2 three each, eight in all. The
// second report of t1 yields the same spellings and adds nothing.
TEST(AgentSessionAliases, EverySpellingOfTheLiveCodexAndClaudeSessions) {
    const std::vector<HookSession> sessions = {
        hook_session(AgentProvider::Kind::codex, " codex:t1 "),
        hook_session(AgentProvider::Kind::claude_code, "claude:c1", HookSessionStatus::waiting_input),
        hook_session(AgentProvider::Kind::claude_code, "c2", HookSessionStatus::processing),
        // Never among them: ended, another agent, a blank id, the other agent's prefix, a bare
        // prefix, and a second spelling of a session already listed adds only its own.
        hook_session(AgentProvider::Kind::codex, "gone", HookSessionStatus::ended),
        hook_session(AgentProvider::Kind::open_code, "oc1"),
        hook_session(AgentProvider::Kind::codex, "  "),
        hook_session(AgentProvider::Kind::codex, "claude:x1"),
        hook_session(AgentProvider::Kind::claude_code, "claude-code:"),
        hook_session(AgentProvider::Kind::codex, "t1"),
    };
    // The comparison is exact, so the result has to be sorted and free of duplicates;
    // "claude-code:" sorts before "claude:" because '-' comes before ':' in ASCII.
    EXPECT_EQ(collect_agent_session_aliases(sessions),
              (std::vector<std::string>{"c1", "c2", "claude-code:c1", "claude-code:c2", "claude:c1", "claude:c2",
                                        "codex:t1", "t1"}));
    EXPECT_TRUE(collect_agent_session_aliases({}).empty());
}

// The provider is fixed to "codex", so "s" and "codex:s" reduce to the same key and stand for one
// session in two spellings.
UnifiedAgentSession listed(std::string id, std::optional<std::int64_t> updated, std::string last_active = "",
                           bool active = false) {
    UnifiedAgentSession s;
    s.provider = "codex";
    s.session_id = std::move(id);
    s.updated_at_unix_seconds = updated;
    s.last_active = std::move(last_active);
    s.active = active;
    return s;
}

// Two entries with the same key are ordered by running first, then newer update, later last-active
// text and raw id. Entries with different keys skip the running test and end on the key instead of
// the raw id.
TEST(ActivationSessionOrder, Table) {
    struct Row {
        const char* name;
        UnifiedAgentSession a, b;
        std::weak_ordering expected;
    };
    const auto less = std::weak_ordering::less;
    const auto greater = std::weak_ordering::greater;
    // An expected less means that the first entry is offered before the second. The row with
    // "codex:b" and "c" separates keys from raw ids: by key "b" precedes "c", but as raw text "c"
    // would precede "codex:b".
    const Row rows[] = {
        {"one session: the running spelling first, even when older", listed("codex:s", 10, "", true), listed("s", 20),
         less},
        {"one session, both idle: newer update first", listed("codex:s", 10), listed("s", 20), greater},
        {"one session: a time before none", listed("s", std::nullopt), listed("codex:s", 1), greater},
        {"one session, same time: later last-active text first", listed("s", 5, "2026-12-19T08:00:01"),
         listed("codex:s", 5, "2026-12-19T08:00:02"), greater},
        {"one session, all else equal: raw ids ascending", listed("s", 5), listed("codex:s", 5), greater},
        {"two sessions: running does not count", listed("a", 10, "", true), listed("b", 20), greater},
        {"two sessions: no time after a time", listed("a", std::nullopt, "", true), listed("b", 0), greater},
        {"two sessions, same time: later last-active first", listed("a", 5, "1"), listed("b", 5, "2"), greater},
        {"two sessions, all else equal: keys ascending, not raw ids", listed("codex:b", 5), listed("c", 5), less},
        {"the same entry", listed("s", 5, "x", true), listed("s", 5, "x", true), std::weak_ordering::equivalent},
    };
    // Each row is checked in both directions; 0 <=> less yields greater and the reverse, while
    // equivalent stays as it is, so one expected value serves both checks.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(compare_activation_sessions("codex", row.a, row.b), row.expected);
        // Asked the other way round, the answer turns over.
        EXPECT_EQ(compare_activation_sessions("codex", row.b, row.a), 0 <=> row.expected);
    }
}

// Both spellings of "new" share the time 30, so the running one leads. The two entries at 20 are
// settled by last-active text, "b" before "a". The entry "none" has no update time and goes last,
// even though its text "9" is the highest.
TEST(ActivationSessionOrder, SortsAListTheWayTheOptionsShowIt) {
    std::vector<UnifiedAgentSession> sessions = {
        listed("old", 1),       listed("codex:new", 30), listed("none", std::nullopt, "9"), listed("new", 30, "", true),
        listed("mid", 20, "b"), listed("mid2", 20, "a"),
    };
    // The sort wants a yes or no, so the ordering is reduced to "comes before" by comparing it
    // with zero.
    std::stable_sort(sessions.begin(), sessions.end(),
                     [](const auto& a, const auto& b) { return compare_activation_sessions("codex", a, b) < 0; });
    std::vector<std::string> ids;
    for (const auto& s : sessions) ids.push_back(s.session_id);
    EXPECT_EQ(ids, (std::vector<std::string>{"new", "codex:new", "mid", "mid2", "old", "none"}));
}

}  // namespace
}  // namespace orvane::agent_runtime
