#include "response.hpp"

#include <gtest/gtest.h>

namespace {
using namespace quor::core;
using quor::bridge::hook_output_from_response;

BridgeResponse reply(BridgeDecision d, std::optional<std::string> reason = std::nullopt,
                     std::optional<Json> updated = std::nullopt) {
    return {Uuid{}, d, std::move(reason), std::move(updated)};
}

struct Case {
    const char* name;
    AgentProvider provider;
    HookEventType event;
    BridgeResponse response;
    std::optional<std::string> tool_name;
    std::optional<Json> tool_input;
    std::optional<std::string> expected;
};

TEST(HookReplyOutput, Table) {
    const AgentProvider claude = AgentProvider::Kind::claude_code;
    const AgentProvider codex = AgentProvider::Kind::codex;
    const auto pre = HookEventType::pre_tool_use;
    const auto perm = HookEventType::permission_request;
    const Json ba = Json::parse(R"({"b":1,"a":2})");
    const std::vector<Case> cases = {
        {"claude ask", claude, pre, reply(BridgeDecision::ask), {}, {}, std::nullopt},
        {"claude deny bare",
         claude,
         pre,
         reply(BridgeDecision::deny),
         {},
         {},
         R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":"deny"}})"},
        {"claude allow empty reason",
         claude,
         pre,
         reply(BridgeDecision::allow, ""),
         {},
         {},
         R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":"allow","permissionDecisionReason":""}})"},
        {"claude exitplanmode copies input", claude, pre, reply(BridgeDecision::allow), "exitplanmode", ba,
         R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":"allow","updatedInput":{"a":2,"b":1}}})"},
        {"claude exitplanmode 13 bytes", claude, pre, reply(BridgeDecision::allow), "ExitPlanMode ", ba,
         R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":"allow"}})"},
        {"claude updated string", claude, pre, reply(BridgeDecision::allow, {}, Json("s")), "Bash", ba,
         R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":"allow","updatedInput":"s"}})"},
        {"claude deny drops updated", claude, pre, reply(BridgeDecision::deny, {}, ba), "Bash", ba,
         R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":"deny"}})"},
        {"claude perm exitplanmode allow copies input", claude, perm, reply(BridgeDecision::allow), "ExitPlanMode", ba,
         R"({"hookSpecificOutput":{"hookEventName":"PermissionRequest","decision":{"behavior":"allow","updatedInput":{"a":2,"b":1}}}})"},
        {"claude perm exitplanmode deny copies nothing", claude, perm, reply(BridgeDecision::deny), "ExitPlanMode", ba,
         R"({"hookSpecificOutput":{"hookEventName":"PermissionRequest","decision":{"behavior":"deny"}}})"},
        {"claude perm allow of another tool copies nothing", claude, perm, reply(BridgeDecision::allow), "Bash", ba,
         R"({"hookSpecificOutput":{"hookEventName":"PermissionRequest","decision":{"behavior":"allow"}}})"},
        {"claude perm deny keeps updated",
         claude,
         perm,
         reply(BridgeDecision::deny, {}, ba),
         "Bash",
         {},
         R"({"hookSpecificOutput":{"hookEventName":"PermissionRequest","decision":{"behavior":"deny","updatedInput":{"a":2,"b":1}}}})"},
        {"codex perm blank reason",
         codex,
         perm,
         reply(BridgeDecision::deny, "   "),
         {},
         {},
         R"({"hookSpecificOutput":{"decision":{"behavior":"deny","message":"Denied by Quor Pallo policy"},"hookEventName":"PermissionRequest"}})"},
        {"codex allow without answers",
         codex,
         pre,
         reply(BridgeDecision::allow, {}, Json{{"x", 1}}),
         {},
         {},
         std::nullopt},
        {"codex blank answers",
         codex,
         pre,
         reply(BridgeDecision::allow, {}, Json::parse(R"({"answers":{"a":[" "],"b":[]}})")),
         {},
         {},
         std::nullopt},
        {"codex answers",
         codex,
         pre,
         reply(BridgeDecision::allow, {},
               Json::parse(R"({"answers":{"b":[" p ","",3],"a":{"answers":"t"},"c":null}})")),
         {},
         {},
         R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":"deny","permissionDecisionReason":"User answered the pending question via Orvane Pet.\n- a: t\n- b: p"}})"},
        {"openclaw fallback",
         AgentProvider::Kind::open_claw,
         perm,
         reply(BridgeDecision::ask),
         {},
         {},
         R"({"decision":"ask","reason":null})"},
        {"opencode perm",
         AgentProvider::Kind::open_code,
         perm,
         reply(BridgeDecision::deny, "x"),
         {},
         {},
         R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":"deny","permissionDecisionReason":"x"}})"},
        {"custom never named",
         AgentProvider::custom("zed"),
         pre,
         reply(BridgeDecision::allow),
         {},
         {},
         R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":"allow"}})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hook_output_from_response(c.provider, c.event, c.response, c.tool_name, c.tool_input), c.expected)
            << c.name;
    }
}

}  // namespace
