/*
 * Defines the JSON form of approval requests and builds such a request from a hook event. The
 * describe macros list the members and the json_spec overloads adjust how single fields are read
 * and written; the read and write functions are thin wrappers that pass through the shared wire
 * helpers, with readers reporting failure in their Result. The builder filters the envelope first,
 * then copies its tool data, and last decides between a question and a plain permission from what
 * it could parse.
 */
#include "quor_pallo_core/approval_request.hpp"

#include "quor_pallo_core/wire_json.hpp"

namespace quor::core {

using orvane::json::EnumSpec;
using orvane::json::Omit;
using orvane::json::RecordSpec;

BOOST_DESCRIBE_ENUM(ApprovalRequestKind, tool_permission, user_question)
inline EnumSpec json_spec(const ApprovalRequestKind*) { return EnumSpec("ApprovalRequestKind"); }

BOOST_DESCRIBE_STRUCT(InteractionOption, (), (label, value, description))
inline RecordSpec json_spec(const InteractionOption*) {
    return RecordSpec("HookQuestionOption")
        .field("value", {.defaulted = true, .omit = Omit::when_none})
        .field("description", {.defaulted = true, .omit = Omit::when_none});
}

BOOST_DESCRIBE_STRUCT(InteractionQuestion, (), (id, question, header, options, multi_select, required))
inline RecordSpec json_spec(const InteractionQuestion*) {
    // The id and header are left out when unset, whereas options and the two flags have no omit
    // rule and so are written even when empty or false.
    return RecordSpec("HookQuestion")
        .field("id", {.defaulted = true, .omit = Omit::when_none})
        .field("header", {.defaulted = true, .omit = Omit::when_none})
        .field("options", {.defaulted = true})
        .field("multi_select", {.defaulted = true})
        .field("required", {.defaulted = true});
}

BOOST_DESCRIBE_STRUCT(ApprovalRequest, (), (id, session_id, tool_name, kind, tool_input, questions, description))
inline RecordSpec json_spec(const ApprovalRequest*) {
    return RecordSpec("ApprovalRequest")
        .field("tool_input", {.defaulted = true, .omit = Omit::when_none})
        .field("questions", {.defaulted = true, .omit = Omit::when_empty});
}

std::string write_approval_request(const ApprovalRequest& request) { return to_wire_text(request); }
Result<ApprovalRequest> read_approval_request(std::string_view text) { return from_wire_text<ApprovalRequest>(text); }
std::string write_hook_question(const HookQuestion& question) { return to_wire_text(question); }
Result<HookQuestion> read_hook_question(std::string_view text) { return from_wire_text<HookQuestion>(text); }
std::string write_permission_decision(PermissionDecision decision) { return to_wire_text(decision); }
Result<PermissionDecision> read_permission_decision(std::string_view text) {
    return from_wire_text<PermissionDecision>(text);
}
std::string write_terminal_integration(const TerminalIntegration& integration) { return to_wire_text(integration); }
Result<TerminalIntegration> read_terminal_integration(std::string_view text) {
    return from_wire_text<TerminalIntegration>(text);
}

// Yields nothing for other event types, for a missing or empty tool name, or when no interaction
// key can be made, since that key becomes the request's id.
std::optional<ApprovalRequest> approval_request_from_hook(const BridgeEnvelope& envelope) {
    if (envelope.event_type != HookEventType::pre_tool_use &&
        envelope.event_type != HookEventType::permission_request) {
        return std::nullopt;
    }
    if (!envelope.tool_name || envelope.tool_name->empty()) return std::nullopt;
    auto key = interaction_key(envelope);
    if (!key) return std::nullopt;
    ApprovalRequest request;
    request.id = std::move(*key);
    request.session_id = envelope.session_id;
    request.tool_name = *envelope.tool_name;
    // A JSON null input is treated like an absent one, so tool_input stays unset in both cases.
    if (envelope.tool_input && !envelope.tool_input->is_null()) request.tool_input = *envelope.tool_input;
    // Points into the request's own copy, so tool_input must not be reassigned while the questions
    // are being read.
    const Json* input = request.tool_input ? &*request.tool_input : nullptr;
    // The name is compared exactly, including case; another spelling ends up as a tool permission.
    if (request.tool_name == "AskUserQuestion" && input && input->is_object()) {
        if (auto list = input->find("questions"); list != input->end() && list->is_array()) {
            for (const Json& entry : *list) {
                // Entries that do not parse are dropped without failing the request: three entries
                // with one unreadable leave two, and the description says "Agent is asking 2
                // questions."
                if (auto question = parse_question(entry)) request.questions.push_back(std::move(*question));
            }
        }
    }
    // The kind follows from the parsed questions, not from the tool name. AskUserQuestion with no
    // usable question therefore becomes a permission request reading "Allow AskUserQuestion?".
    if (!request.questions.empty()) {
        request.kind = ApprovalRequestKind::user_question;
        request.description = request.questions.size() == 1
                                  ? request.questions.front().question
                                  : "Agent is asking " + std::to_string(request.questions.size()) + " questions.";
    } else {
        request.kind = ApprovalRequestKind::tool_permission;
        request.description = "Allow " + request.tool_name + "?";
    }
    return request;
}

}  // namespace quor::core
