#include "quor_pallo_core/interaction.hpp"

#include <gtest/gtest.h>

namespace {
using namespace quor::core;

BridgeEnvelope envelope(Json context, std::optional<Json> tool_input,
                        std::optional<std::string> tool = "Bash") {
    BridgeEnvelope e;
    e.provider = AgentProvider::Kind::claude_code;
    e.session_id = "s1";
    e.tool_name = std::move(tool);
    e.context = std::move(context);
    e.tool_input = std::move(tool_input);
    return e;
}

TEST(InteractionKey, IdsAndCanonicalInput) {
    EXPECT_EQ(interaction_key(envelope(Json{{"tool_use_id", "ctx"}}, Json{{"tool_use_id", "in"}})),
              "claude:s1:bash:ctx");
    EXPECT_EQ(interaction_key(envelope(Json{{"toolUseId", "ctx"}}, Json{{"tool_use_id", "in"}})),
              "claude:s1:bash:in");
    EXPECT_EQ(interaction_key(envelope(Json{{"tool_use_id", "  "}, {"call_id", 42}}, std::nullopt)),
              "claude:s1:bash:42");
    EXPECT_EQ(
        interaction_key(envelope(Json::object(), Json{{"description", "d"}, {"command", "ls"}})),
        R"(claude:s1:bash:{"command":"ls"})");
    EXPECT_EQ(interaction_key(envelope(Json::object(), Json{{"description", "d"}})),
              R"(claude:s1:bash:{"description":"d"})");
    EXPECT_EQ(interaction_key(envelope(Json::object(), std::nullopt, std::nullopt)),
              "claude:s1:unknown:null");
    EXPECT_EQ(interaction_scope_key(envelope(Json::object(), std::nullopt, "mcp__Server_X")),
              "claude:s1:mcpserverx");
}

TEST(Navigation, SessionLinks) {
    const AgentProvider claude = AgentProvider::Kind::claude_code;
    EXPECT_EQ(agent_session_navigation(claude, "cse_1")->deep_link, "claude://code/cse_1");
    auto uuid = agent_session_navigation(claude, " 123e4567-e89b-42d3-a456-426614174000 ");
    ASSERT_TRUE(uuid);
    EXPECT_EQ(uuid->stability, NavigationStability::best_effort);
    EXPECT_FALSE(agent_session_navigation(claude, "plain"));
    EXPECT_FALSE(agent_session_navigation(AgentProvider::Kind::codex, "unknown"));
    EXPECT_EQ(agent_session_navigation(AgentProvider::Kind::codex, "a b/c")->deep_link,
              "codex://threads/a%20b%2Fc");
    EXPECT_FALSE(agent_session_navigation(AgentProvider::Kind::hermes, "x"));
}

}  // namespace
