// Which one session an identity names: its own id or an alias of an accepted kind, exactly.

#include "agent_runtime/session_identity.hpp"

#include <gtest/gtest.h>

#include "agent_runtime_doubles.hpp"

namespace orvane::agent_runtime {
namespace {

using testing::listed_session;

TEST(ResolveAgentSessionIdentity, CasesAsATable) {
    const auto codex = AgentProvider::Kind::codex;
    const std::vector<quor::core::SessionSummary> listed = {
        listed_session(codex, "thread-a", {{0, "rollout-a"}, {3, "secret-kind"}}),
        listed_session(codex, "thread-b", {{1, "shared"}}), listed_session(codex, "thread-c", {{2, "shared"}}),
        listed_session(codex, "thread-a"),  // the same session listed twice counts once
    };
    struct Case {
        std::string identity;
        std::string expected;  // the id, or the error text
    };
    const Case cases[] = {
        {"thread-a", "thread-a"},
        {"rollout-a", "thread-a"},
        {"secret-kind", "Agent session identity secret-kind was not found"},  // kind not accepted
        {"THREAD-A", "Agent session identity THREAD-A was not found"},        // exact bytes
        {" thread-a", "Agent session identity  thread-a was not found"},      // no trimming
        {"shared", "Agent session identity shared is ambiguous"},
        {"missing", "Agent session identity missing was not found"},
    };
    for (const auto& c : cases) {
        auto resolved = resolve_agent_session_identity(listed, c.identity);
        EXPECT_EQ(resolved ? *resolved : resolved.error().message(), c.expected) << c.identity;
    }
    EXPECT_EQ(resolve_agent_session_identity({}, "x").error().message(), "Agent session identity x was not found");
    const std::uint8_t none[] = {0};
    EXPECT_FALSE(resolve_agent_session_identity(listed, "rollout-a", std::span<const std::uint8_t>(none, 0)));
}

}  // namespace
}  // namespace orvane::agent_runtime
