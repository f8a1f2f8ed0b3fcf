#include "quor_pallo_core/hook_records.hpp"

#include <gtest/gtest.h>

namespace {
using namespace quor::core;

const char* kId = "123e4567-e89b-42d3-a456-426614174000";

BridgeEnvelope minimal() {
    BridgeEnvelope e;
    e.id = *Uuid::parse(kId);
    e.provider = AgentProvider::Kind::open_code;
    e.session_id = "s";
    e.event_type = HookEventType::post_tool_use;
    return e;
}

TEST(HookRecords, EnvelopeMembersInWireOrderWithOmissions) {
    BridgeEnvelope e = minimal();
    e.terminal_context.platform = "linux";
    e.terminal_context.process_id = 42;
    e.context = Json::parse(R"({"b":{"d":1,"c":2},"a":"x\n\u0001é"})");
    EXPECT_EQ(
        write_bridge_envelope(e),
        std::string(R"({"id":")") + kId +
            R"(","provider":"open-code","session_id":"s","event_type":"post_tool_use",)"
            R"("context":{"a":"x\n\u0001é","b":{"c":2,"d":1}},)"
            R"("terminal_context":{"platform":"linux","process_id":42},"expects_response":false})");
    // A null tool input from the agent is kept; an absent one is left out.
    e.tool_input = Json(nullptr);
    EXPECT_NE(write_bridge_envelope(e).find(R"("tool_input":null)"), std::string::npos);
    e.terminal_context = {};
    e.terminal_context.is_tmux = false;
    EXPECT_EQ(write_bridge_envelope(e).find("terminal_context"), std::string::npos);
}

TEST(HookRecords, EnvelopeRoundTrip) {
    BridgeEnvelope e = minimal();
    e.tool_name = "Bash";
    e.tool_input = Json{{"command", "ls"}};
    e.terminal_context.tmux_pane = "%1";
    e.terminal_context.is_tmux = true;
    e.terminal_context.integrations = {
        {"tmux", {TerminalIntegrationCapability::api_integration}, {}}};
    e.agent_navigation =
        AgentNavigation{"codex_desktop", "codex://threads/s", NavigationStability::stable};
    e.expects_response = true;
    auto back = read_bridge_envelope(write_bridge_envelope(e));
    ASSERT_TRUE(back.has_value()) << back.error().message();
    EXPECT_EQ(back->id, e.id);
    EXPECT_EQ(back->provider, e.provider);
    EXPECT_EQ(back->tool_input, e.tool_input);
    EXPECT_EQ(back->terminal_context, e.terminal_context);
    EXPECT_EQ(back->agent_navigation, e.agent_navigation);
    EXPECT_TRUE(back->expects_response);
}

TEST(HookRecords, EnvelopeReaderRules) {
    const std::string head =
        std::string(R"({"id":")") + kId + R"(","provider":"claude","session_id":"s",)";
    struct Case {
        std::string body;
        bool ok;
        std::string error_part;
    } cases[] = {
        {head + R"("event_type":"stop"})", true, ""},
        {std::string(R"({"id":")") + kId + R"(","provider":"claude","event_type":"stop"})", false,
         "session_id"},
        {head + R"("event_type":"PreToolUse"})", false, "unknown variant"},
        {head + R"("event_type":"stop","context":null})", false, "context"},
        {head + R"("event_type":"stop","terminal_context":null})", false, "terminal_context"},
        {head + R"("event_type":"stop","terminal_context":{"process_id":4294967296}})", false,
         "process_id"},
        {head + R"("event_type":"stop","terminal_context":{"process_id":-1}})", false,
         "process_id"},
        {head + R"("event_type":"stop","terminal_context":{"process_id":4294967295}})", true, ""},
        {head + R"("event_type":"stop","session_id":"again"})", false, "duplicate"},
        {head + R"("event_type":"stop","extra":{"deep":[1,2,{"x":null}]}})", true, ""},
        {head + R"("event_type":"stop"} x)", false, ""},
        {head + R"("event_type":"stop"} )"
                "\n",
         true, ""},
        {"", false, ""},
    };
    for (const auto& c : cases) {
        auto result = read_bridge_envelope(c.body);
        EXPECT_EQ(result.has_value(), c.ok) << c.body;
        if (!c.ok && !result) {
            EXPECT_NE(result.error().message().find(c.error_part), std::string::npos)
                << result.error().message();
        }
    }
    auto defaults = read_bridge_envelope(head + R"("event_type":"stop","tool_input":null})");
    ASSERT_TRUE(defaults.has_value());
    EXPECT_FALSE(defaults->tool_input.has_value());
    EXPECT_EQ(defaults->context, Json::object());
    EXPECT_TRUE(defaults->terminal_context.is_empty());
    EXPECT_FALSE(defaults->expects_response);
    auto custom =
        read_bridge_envelope(std::string(R"({"id":"{)") + kId +
                             R"(}","provider":"Claude","session_id":"s","event_type":"stop"})");
    ASSERT_TRUE(custom.has_value());
    EXPECT_EQ(custom->provider, AgentProvider::custom("Claude"));
}

TEST(HookRecords, NestingLimit) {
    auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    const std::string head =
        std::string(R"({"id":")") + kId +
        R"(","provider":"codex","session_id":"s","event_type":"stop","tool_input":)";
    EXPECT_TRUE(read_bridge_envelope(head + nested(126) + "}").has_value());
    EXPECT_FALSE(read_bridge_envelope(head + nested(127) + "}").has_value());
}

TEST(HookRecords, ResponseReader) {
    const std::string id = std::string(R"("id":")") + kId + "\"";
    auto ok = parse_bridge_response("{" + id + R"(,"decision":"deny","reason":null,"extra":1})");
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(ok->decision, BridgeDecision::deny);
    EXPECT_FALSE(ok->reason.has_value());
    auto null_input = parse_bridge_response("{" + id +
                                            R"(,"decision":"ask","updated_input":null})"
                                            "\n");
    ASSERT_TRUE(null_input.has_value());
    EXPECT_FALSE(null_input->updated_input.has_value());
    for (const std::string& bad :
         std::vector<std::string>{"{" + id + "}", "{" + id + R"(,"decision":"Allow"})",
                                  "{" + id + R"(,"decision":"ask"}x)", std::string(" \n"),
                                  "{" + id + "," + id + R"(,"decision":"ask"})"}) {
        EXPECT_FALSE(parse_bridge_response(bad).has_value()) << bad;
    }
    BridgeResponse r{*Uuid::parse(kId), BridgeDecision::allow, "why", Json{{"b", 1}, {"a", 2}}};
    EXPECT_EQ(write_bridge_response(r),
              "{" + id + R"(,"decision":"allow","reason":"why","updated_input":{"a":2,"b":1}})");
}

TEST(HookRecords, EventNamesAndUuids) {
    EXPECT_EQ(*parse_hook_event_type("pre-tool-use"), HookEventType::pre_tool_use);
    EXPECT_EQ(*parse_hook_event_type("pre_tool_use"), HookEventType::pre_tool_use);
    EXPECT_EQ(parse_hook_event_type("PreToolUse").error().message(),
              "unknown event type: PreToolUse");
    const std::string upper = "123E4567-E89B-42D3-A456-426614174000";
    for (const std::string& form :
         std::vector<std::string>{upper, "123e4567e89b42d3a456426614174000",
                                  "{" + std::string(kId) + "}", "urn:uuid:" + std::string(kId)}) {
        auto id = Uuid::parse(form);
        ASSERT_TRUE(id.has_value()) << form;
        EXPECT_EQ(id->to_string(), kId);
    }
    auto fresh = Uuid::new_v4();
    ASSERT_TRUE(fresh.has_value());
    EXPECT_EQ(fresh->to_string()[14], '4');
    EXPECT_NE(*fresh, *Uuid::new_v4());
}

TEST(AgentProvider, TextForms) {
    EXPECT_EQ(AgentProvider::from_str("claude-code"), AgentProvider::Kind::claude_code);
    EXPECT_EQ(AgentProvider::from_str("open-claw"), AgentProvider::custom("open-claw"));
    EXPECT_EQ(AgentProvider::from_json_name("open-claw"), AgentProvider::Kind::open_claw);
    EXPECT_EQ(AgentProvider(AgentProvider::Kind::open_claw).as_str(), "openclaw");
    EXPECT_EQ(AgentProvider::custom("a\"b").debug_name(), "Custom(\"a\\\"b\")");
}

}  // namespace
