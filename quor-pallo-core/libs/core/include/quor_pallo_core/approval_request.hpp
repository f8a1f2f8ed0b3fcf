#pragma once

// A hook request that waits for the user, and the decision that goes back to the agent, with
// their snake_case JSON forms (the form shared with the hook side).
//
// An approval is built only from a hook's structured fields: the event type, the tool name and
// tool input the agent itself reported, and the interaction key over them. Nothing written by the
// model (assistant messages, transcripts) ever becomes an approval request or a decision.

#include <optional>
#include <string>
#include <vector>

#include "quor_pallo_core/hook_records.hpp"
#include "quor_pallo_core/interaction.hpp"

namespace quor::core {

// The same records the interactions of an agent's questions use.
using HookQuestion = InteractionQuestion;
using HookQuestionOption = InteractionOption;
// "allow", "deny" or "ask": the decision of a bridge response.
using PermissionDecision = BridgeDecision;

enum class ApprovalRequestKind : std::uint8_t { tool_permission, user_question };

struct ApprovalRequest {
    std::string id;
    std::string session_id;
    std::string tool_name;
    ApprovalRequestKind kind = ApprovalRequestKind::tool_permission;
    std::optional<Json> tool_input;
    std::vector<HookQuestion> questions;  // user_question only
    std::string description;
    friend bool operator==(const ApprovalRequest&, const ApprovalRequest&) = default;
};

// {"id", "session_id", "tool_name", "kind", ["tool_input"], ["questions"], "description"}.
std::string write_approval_request(const ApprovalRequest& request);
Result<ApprovalRequest> read_approval_request(std::string_view text);
// {["id"], "question", ["header"], "options", "multi_select", "required"}.
std::string write_hook_question(const HookQuestion& question);
Result<HookQuestion> read_hook_question(std::string_view text);
std::string write_permission_decision(PermissionDecision decision);
Result<PermissionDecision> read_permission_decision(std::string_view text);

// The request a blocking hook event stands for: a pre-tool-use or permission-request envelope with
// a tool name. AskUserQuestion's questions make a user question; any other tool a tool
// permission. The id is the interaction key (none when the tool input cannot be keyed exactly).
std::optional<ApprovalRequest> approval_request_from_hook(const BridgeEnvelope& envelope);

// A terminal integration in its wire form, and read from it (keyed or positional).
std::string write_terminal_integration(const TerminalIntegration& integration);
Result<TerminalIntegration> read_terminal_integration(std::string_view text);

}  // namespace quor::core
