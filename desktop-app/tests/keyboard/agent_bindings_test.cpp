#include "keyboard/agent_bindings.hpp"

#include <gtest/gtest.h>

#include "config/stored_forms.hpp"

namespace orvane::voice_keyboard {
namespace {

using namespace std::string_literals;

config::WorkModeKeyAction select_agent(std::string provider, std::string session_id) {
    return {
        config::WorkModeSelectAgent{config::KeyboardAgentSessionTarget{std::move(provider), std::move(session_id)}}};
}

config::WorkModeKeyAction send_key() { return {config::WorkModeSendKey{"F13"}}; }

config::WorkModesConfig bound(std::vector<config::WorkModeKeyAction> actions) {
    config::WorkModesConfig config;
    config.status_backlight_mode = config::WorkModeStatusBacklightMode::per_agent;
    config.classic_actions = std::move(actions);
    return config;
}

TEST(AgentBindingKeys, ProvidersAreCanonicalAndPrefixesStripped) {
    const std::pair<std::pair<std::string_view, std::string_view>, std::string> cases[] = {
        {{" Claude ", "  claude:abc "}, "claude-code\0abc"s},
        {{"claude-code", "abc"}, "claude-code\0abc"s},
        {{"ClaudeCode", "claude-code:abc"}, "claude-code\0abc"s},
        {{"claude", "Claude:abc"}, "claude-code\0Claude:abc"s},  // the prefix is case-sensitive
        {{"Codex", "codex:42"},
         "codex\0"
         "42"s},
        {{"codex", "claude:42"}, "codex\0claude:42"s},
        {{"open-code", "abc"}, ""},
        {{"codex", "  "}, ""},
        {{"codex", "codex:"}, ""},
    };
    for (const auto& [given, key] : cases)
        EXPECT_EQ(agent_binding_key(given.first, given.second), key) << given.first << " " << given.second;
}

TEST(AgentBindingRegistry, SlotsShowTheLastStateOfTheirSessions) {
    AgentBindingRegistry registry;
    // Key 1 bound to a Codex session, key 2 to another action, key 3 to a Claude Code session.
    const auto config = bound({select_agent("codex", "s1"), send_key(), select_agent("claude-code", "c9")});
    using S = AgentSlotState;
    EXPECT_EQ(registry.compute_agent_binding_slots(config, "codex", "codex:s1", LightingPetState::busy),
              (std::array{S::busy, S::off, S::idle}));
    EXPECT_EQ(registry.compute_agent_binding_slots(config, "Claude", "claude:c9", LightingPetState::pending),
              (std::array{S::busy, S::off, S::pending}));
    // An unknown provider records nothing and the bound slots keep what they had.
    EXPECT_EQ(registry.compute_agent_binding_slots(config, "open-code", "s1", LightingPetState::idle),
              (std::array{S::busy, S::off, S::pending}));
    EXPECT_EQ(registry.size(), 2u);
    // The same information as packed status codes: slot n in byte n.
    EXPECT_EQ(registry.project_agent_status_slots(config, "codex", "s1", LightingPetState::listening), 0x04'00'03u);
    EXPECT_EQ(registry.project_agent_status_slots(config, "codex", "s1", LightingPetState::idle), 0x04'00'02u);
    registry.clear();
    EXPECT_EQ(registry.project_agent_status_slots(config, "", "", LightingPetState::idle), 0x02'00'02u);
}

TEST(AgentBindingRegistry, ABlankOrMissingTargetLeavesTheSlotOff) {
    AgentBindingRegistry registry;
    const auto config = bound({select_agent("codex", "   "), {config::WorkModeSelectAgent{}}});
    EXPECT_EQ(registry.project_agent_status_slots(config, "codex", "x", LightingPetState::busy), 0u);
}

// The registry keeps the 256 most recently used sessions: the 257th forgets the oldest, while a
// session a key shows counts as used.
TEST(AgentBindingRegistry, The257thSessionEvictsTheLeastRecentlyUsed) {
    AgentBindingRegistry registry;
    const auto config = bound({select_agent("codex", "s1")});
    registry.compute_agent_binding_slots(config, "codex", "s0", LightingPetState::pending);
    registry.compute_agent_binding_slots(config, "codex", "s1", LightingPetState::pending);
    for (int i = 2; i < 256; ++i)
        registry.compute_agent_binding_slots(config, "codex", "s" + std::to_string(i), LightingPetState::busy);
    EXPECT_EQ(registry.size(), 256u);
    // s0 is now the least recently used: s1 was shown by key 1 on every event.
    registry.compute_agent_binding_slots(config, "codex", "s256", LightingPetState::busy);
    EXPECT_EQ(registry.size(), 256u);
    const auto s0_bound = bound({select_agent("codex", "s0"), select_agent("codex", "s1")});
    EXPECT_EQ(registry.compute_agent_binding_slots(s0_bound, "", "", LightingPetState::idle),
              (std::array{AgentSlotState::idle, AgentSlotState::pending, AgentSlotState::off}));
}

}  // namespace
}  // namespace orvane::voice_keyboard
