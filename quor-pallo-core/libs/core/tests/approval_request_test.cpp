// The coding-agent session and hook records as both sides of the hook channel read and write
// them, row by row, and the terminal integrations a hook's terminal context lists.

#include "quor_pallo_core/approval_request.hpp"

#include <gtest/gtest.h>

#include "quor_pallo_core/session_record.hpp"

namespace quor::core {
namespace {

// One text and what must come of it. With reads false, an empty outcome is found in any error, so
// such a row only asks that reading fails.
struct FormRow {
    std::string text;
    std::string outcome;  // the written form when it reads, else a part of the error
    bool reads = true;
};

// Runs each row through read and, when it reads, through write. It returns void because the ASSERT
// macros leave the function with a plain return; a failed one skips the remaining rows of this
// call, while the calling test goes on with its next check.
template <class Read, class Write>
void check_form_rows(std::span<const FormRow> rows, Read read, Write write) {
    for (const FormRow& row : rows) {
        auto value = read(row.text);
        if (row.reads) {
            ASSERT_TRUE(value.has_value()) << row.text << ": " << value.error().message();
            EXPECT_EQ(write(*value), row.outcome) << row.text;
        } else {
            ASSERT_FALSE(value.has_value()) << row.text;
            EXPECT_NE(value.error().message().find(row.outcome), std::string::npos)
                << row.text << ": " << value.error().message();
        }
    }
}

TEST(HookRecordForms, SessionRecordWithEachClaudeSpelling) {
    // claude, claude-code and claudecode read as one provider and are written as claude. A status
    // may come as {"idle":null} and goes out as plain "idle". Process id 0 is a value, not an
    // absence, so it is kept. paused fails with an error that lists the four accepted names.
    const FormRow rows[] = {
        {R"({"id":"s","provider":"claude","status":"active","created_at":"1","last_active":"2"})",
         R"({"id":"s","provider":"claude","status":"active","created_at":"1","last_active":"2"})"},
        {R"({"id":"s","provider":"claude-code","status":{"idle":null},"created_at":"1","last_active":"2","local_process_id":0})",
         R"({"id":"s","provider":"claude","status":"idle","created_at":"1","last_active":"2","local_process_id":0})"},
        {R"({"id":"s","provider":"claudecode","status":"error","created_at":"1","last_active":"2","model":"opus","permission_mode":"plan"})",
         R"({"id":"s","provider":"claude","status":"error","created_at":"1","last_active":"2","model":"opus","permission_mode":"plan"})"},
        {R"({"id":"s","provider":"claude","status":"paused","created_at":"1","last_active":"2"})",
         "`active`, `idle`, `aborted`, `error`", false},
    };
    check_form_rows(rows, read_session_record, write_session_record);
}

TEST(HookRecordForms, ApprovalRequestsQuestionsAndOptions) {
    // An empty questions list is dropped on writing, so it ends as the form without the key. In
    // the AskUserQuestion row the member order changes: the writer puts a question's id first and
    // required last. The two failing rows have an unknown kind and no tool_name.
    const FormRow rows[] = {
        // A tool permission without questions has no "questions" key.
        {R"({"id":"k","session_id":"s","tool_name":"Bash","kind":"tool_permission","tool_input":{"command":"ls"},"description":"d"})",
         R"({"id":"k","session_id":"s","tool_name":"Bash","kind":"tool_permission","tool_input":{"command":"ls"},"description":"d"})"},
        {R"({"id":"k","session_id":"s","tool_name":"Bash","kind":"tool_permission","questions":[],"description":"d"})",
         R"({"id":"k","session_id":"s","tool_name":"Bash","kind":"tool_permission","description":"d"})"},
        {R"({"id":"k","session_id":"s","tool_name":"AskUserQuestion","kind":"user_question","questions":[{"question":"Which?","options":[{"label":"A"},{"label":"B","value":"b","description":"second"}],"multi_select":true,"required":false,"header":"H","id":"q1"}],"description":"Which?"})",
         R"({"id":"k","session_id":"s","tool_name":"AskUserQuestion","kind":"user_question","questions":[{"id":"q1","question":"Which?","header":"H","options":[{"label":"A"},{"label":"B","value":"b","description":"second"}],"multi_select":true,"required":false}],"description":"Which?"})"},
        {R"({"id":"k","session_id":"s","tool_name":"T","kind":"permission","description":"d"})", "`tool_permission`",
         false},
        {R"({"id":"k","session_id":"s","kind":"tool_permission","description":"d"})", "missing field `tool_name`",
         false},
    };
    check_form_rows(rows, read_approval_request, write_approval_request);

    // A question needs only its text. Missing options, multi_select and required become [] and
    // false and are written out even then, unlike id and header, which are left out.
    const FormRow questions[] = {
        {R"({"question":"Q"})", R"({"question":"Q","options":[],"multi_select":false,"required":false})"},
        {R"({"question":"Q","options":[{"label":"only"}],"required":true})",
         R"({"question":"Q","options":[{"label":"only"}],"multi_select":false,"required":true})"},
        {R"({"options":[]})", "missing field `question`", false},
    };
    check_form_rows(questions, read_hook_question, write_hook_question);

    // The names are case sensitive, so Allow is refused, while the object form {"ask":null} reads
    // like the plain "ask".
    const FormRow decisions[] = {
        {R"("allow")", R"("allow")"},
        {R"("deny")", R"("deny")"},
        {R"({"ask":null})", R"("ask")"},
        {R"("Allow")", "`allow`, `deny`, `ask`", false},
    };
    check_form_rows(decisions, read_permission_decision, write_permission_decision);
}

TEST(HookRecordForms, TerminalIntegrations) {
    // An integration also reads from an array by position: id, capabilities, deep_link. There []
    // fails with a message that names 3 elements, and a fourth element counts as trailing
    // characters. In the object form only id is required; the unknown extra is skipped and a null
    // deep_link counts as absent. The row with the empty outcome checks that the number 3 is
    // refused as a capability.
    const FormRow rows[] = {
        {R"({"id":"tmux"})", R"({"id":"tmux"})"},
        {R"({"id":"cmux","capabilities":["deep_link",{"api_integration":null}],"deep_link":"cmux://x","extra":1})",
         R"({"id":"cmux","capabilities":["deep_link","api_integration"],"deep_link":"cmux://x"})"},
        {R"({"id":"w","deep_link":null})", R"({"id":"w"})"},
        {R"(["iterm2",["deep_link"],"iterm2://s"])",
         R"({"id":"iterm2","capabilities":["deep_link"],"deep_link":"iterm2://s"})"},
        {R"({"id":"t","capabilities":["API_INTEGRATION"]})", "unknown variant `API_INTEGRATION`", false},
        {R"({"id":"t","capabilities":["deep_link",3]})", "", false},
        {R"({"id":"a","id":"b"})", "duplicate field `id`", false},
        {R"({"capabilities":[]})", "missing field `id`", false},
        {R"([])", "struct TerminalIntegration with 3 elements", false},
        {R"(["a",[],null,1])", "trailing characters", false},
    };
    check_form_rows(rows, read_terminal_integration, write_terminal_integration);

    // A copied context shares nothing with the one it came from.
    TerminalContext original;
    original.tmux_pane = "%1";
    original.integrations = {{"tmux", {TerminalIntegrationCapability::api_integration}, std::nullopt}};
    TerminalContext copy = original;
    // The copy is changed at three places: the nested capability list, the integration list and
    // the pane text. Storage shared at one of them would show up in the original.
    copy.integrations.front().capabilities.push_back(TerminalIntegrationCapability::deep_link);
    copy.integrations.push_back({"cmux", {}, "cmux://"});
    *copy.tmux_pane = "%2";
    EXPECT_EQ(original.integrations.size(), 1u);
    EXPECT_EQ(original.integrations.front().capabilities.size(), 1u);
    EXPECT_EQ(original.tmux_pane, "%1");
}

// An empty tool or input stands for a hook that lacks the field. Provider and session are fixed,
// so envelopes differ only by the arguments.
BridgeEnvelope hook_envelope(HookEventType type, std::optional<std::string> tool, std::optional<Json> input) {
    BridgeEnvelope envelope;
    envelope.provider = AgentProvider::from_str("claude-code");
    envelope.session_id = "sess";
    envelope.event_type = type;
    envelope.tool_name = std::move(tool);
    envelope.tool_input = std::move(input);
    return envelope;
}

// Approvals come only from a blocking hook's own fields.
TEST(HookRecordForms, ApprovalRequestsComeOnlyFromBlockingHooks) {
    // Options may be objects with a label or plain strings; A and B come in one form each, and
    // both count.
    const Json ask = Json::parse(R"({"questions":[{"question":"Pick one","options":[{"label":"A"},"B"]}]})");
    auto question = approval_request_from_hook(hook_envelope(HookEventType::pre_tool_use, "AskUserQuestion", ask));
    ASSERT_TRUE(question.has_value());
    EXPECT_EQ(question->kind, ApprovalRequestKind::user_question);
    EXPECT_EQ(question->session_id, "sess");
    ASSERT_EQ(question->questions.size(), 1u);
    EXPECT_EQ(question->questions[0].options.size(), 2u);
    EXPECT_EQ(question->description, "Pick one");
    // The id equals the key of an envelope built anew from the same fields, so it follows from the
    // content and not from the object.
    EXPECT_EQ(question->id, interaction_key(hook_envelope(HookEventType::pre_tool_use, "AskUserQuestion", ask)));

    // A command without questions becomes a tool permission, and its written form has no questions
    // key.
    auto permission = approval_request_from_hook(
        hook_envelope(HookEventType::permission_request, "Bash", Json::parse(R"({"command":"rm -rf build"})")));
    ASSERT_TRUE(permission.has_value());
    EXPECT_EQ(permission->kind, ApprovalRequestKind::tool_permission);
    EXPECT_TRUE(permission->questions.empty());
    EXPECT_EQ(write_approval_request(*permission).find("questions"), std::string::npos);

    // Events that wait for nobody, or carry no tool, give none; so does an assistant's text, which
    // is no hook field at all.
    EXPECT_FALSE(approval_request_from_hook(hook_envelope(HookEventType::post_tool_use, "Bash", Json::object())));
    EXPECT_FALSE(approval_request_from_hook(hook_envelope(HookEventType::stop, std::nullopt, std::nullopt)));
    // pre_tool_use led to a request above, so here the missing tool is the reason for none.
    EXPECT_FALSE(approval_request_from_hook(hook_envelope(HookEventType::pre_tool_use, std::nullopt, Json::object())));
    // The same stop hook gave nothing above; now its context holds a complete interaction as
    // message text, and the result must not change.
    BridgeEnvelope from_text = hook_envelope(HookEventType::stop, std::nullopt, std::nullopt);
    from_text.context = Json::parse(
        R"({"last_assistant_message":"{\"type\":\"pallo_interaction\",\"questions\":[{\"question\":\"Allow?\"}]}"})");
    EXPECT_FALSE(approval_request_from_hook(from_text));
}

}  // namespace
}  // namespace quor::core
