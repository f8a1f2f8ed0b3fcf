// What each agent expects to read back from a hook. The replies are records written by the record
// engine in field order; where an agent reads a plain object, the fields stand in key order.
// Free values inside them (tool inputs) go out with their keys in byte order.

#include "response.hpp"

#include <variant>

#include "base/log.hpp"
#include "base/utf8.hpp"
#include "quor_pallo_core/wire_json.hpp"

namespace quor::bridge {
using core::BridgeDecision;
using core::Json;
using orvane::json::Omit;
using orvane::json::RecordSpec;

// ---- reply records ------------------------------------------------------------------------------

struct PreToolUseDecisionOutput {
    // Callers fill in only the decision and the reason, so this default is what goes out, also
    // when the event was a permission request: a hermes denial of one still reads
    // "hookEventName":"PreToolUse".
    std::string hook_event_name = "PreToolUse";
    BridgeDecision permission_decision = BridgeDecision::ask;
    std::optional<std::string> permission_decision_reason;
};
BOOST_DESCRIBE_STRUCT(PreToolUseDecisionOutput, (), (hook_event_name, permission_decision, permission_decision_reason))
inline RecordSpec json_spec(const PreToolUseDecisionOutput*) {
    // Camel case turns hook_event_name into hookEventName. A missing reason drops its key
    // altogether, where OpenClaw's reply writes null.
    return RecordSpec("PreToolUseDecisionOutput")
        .camel_case()
        .field("permission_decision_reason", {.omit = Omit::when_none});
}

// Claude Code's pre-tool-use reply: the decision record and the input the tool is to use.
struct ClaudePreToolUseOutput {
    std::string hook_event_name = "PreToolUse";
    BridgeDecision permission_decision = BridgeDecision::ask;
    std::optional<std::string> permission_decision_reason;
    std::optional<Json> updated_input;
};
// The order of this list is the order of the keys in the reply, so a new member has to be placed
// here where the agent should read it.
BOOST_DESCRIBE_STRUCT(ClaudePreToolUseOutput, (),
                      (hook_event_name, permission_decision, permission_decision_reason, updated_input))
inline RecordSpec json_spec(const ClaudePreToolUseOutput*) {
    return RecordSpec("ClaudePreToolUseOutput")
        .camel_case()
        .field("permission_decision_reason", {.omit = Omit::when_none})
        .field("updated_input", {.omit = Omit::when_none});
}

// hook_output_from_response fills this record by position (decision, reason, input), so moving a
// member means changing that initializer too.
struct PermissionRequestDecision {
    BridgeDecision behavior = BridgeDecision::allow;
    std::optional<std::string> message;
    std::optional<Json> updated_input;
};
BOOST_DESCRIBE_STRUCT(PermissionRequestDecision, (), (behavior, message, updated_input))
inline RecordSpec json_spec(const PermissionRequestDecision*) {
    return RecordSpec("PermissionRequestDecision")
        .camel_case()
        .field("message", {.omit = Omit::when_none})
        .field("updated_input", {.omit = Omit::when_none});
}

struct PermissionRequestOutput {
    std::string hook_event_name = "PermissionRequest";
    PermissionRequestDecision decision;
};
BOOST_DESCRIBE_STRUCT(PermissionRequestOutput, (), (hook_event_name, decision))
inline RecordSpec json_spec(const PermissionRequestOutput*) {
    return RecordSpec("PermissionRequestOutput").camel_case();
}

// Codex's permission-request reply, in key order: "decision" before "hookEventName".
struct CodexPermissionDecision {
    BridgeDecision behavior = BridgeDecision::allow;
    std::optional<std::string> message;
};
BOOST_DESCRIBE_STRUCT(CodexPermissionDecision, (), (behavior, message))
inline RecordSpec json_spec(const CodexPermissionDecision*) {
    // No camel case is asked for because both member names are single words and read the same
    // either way.
    return RecordSpec("CodexPermissionDecision").field("message", {.omit = Omit::when_none});
}

// The decision is declared and described first, the reverse of PermissionRequestOutput, because
// the keys go out in that order.
struct CodexPermissionRequestOutput {
    CodexPermissionDecision decision;
    std::string hook_event_name = "PermissionRequest";
};
BOOST_DESCRIBE_STRUCT(CodexPermissionRequestOutput, (), (decision, hook_event_name))
inline RecordSpec json_spec(const CodexPermissionRequestOutput*) {
    return RecordSpec("CodexPermissionRequestOutput").camel_case();
}

// The agent's hook-specific output: one of the records above.
struct HookSpecificOutput {
    std::variant<PreToolUseDecisionOutput, ClaudePreToolUseOutput, PermissionRequestOutput,
                 CodexPermissionRequestOutput>
        value;
};
// Untagged: the reply holds the chosen record's own keys and nothing that names which alternative
// it was.
inline orvane::json::VariantSpec json_spec(const HookSpecificOutput*) {
    return orvane::json::VariantSpec("HookSpecificOutput").untagged();
}

// Puts the record under its one outer key, giving {"hookSpecificOutput":{...}}.
struct HookSpecificOutputWrapper {
    HookSpecificOutput hook_specific_output;
};
BOOST_DESCRIBE_STRUCT(HookSpecificOutputWrapper, (), (hook_specific_output))
inline RecordSpec json_spec(const HookSpecificOutputWrapper*) {
    return RecordSpec("HookSpecificOutputWrapper").camel_case();
}

// OpenClaw's flat reply; an absent reason is written as null.
struct OpenClawOutput {
    BridgeDecision decision = BridgeDecision::ask;
    std::optional<std::string> reason;
};
BOOST_DESCRIBE_STRUCT(OpenClawOutput, (), (decision, reason))
inline RecordSpec json_spec(const OpenClawOutput*) { return RecordSpec("OpenClawOutput"); }

namespace {

// The outer braces build the wrapper and the inner ones its HookSpecificOutput, where the type of
// Output picks the variant's alternative. An Output that is not among those alternatives does not
// compile.
template <class Output>
std::string wrapped(Output output) {
    return core::to_wire_text(HookSpecificOutputWrapper{{std::move(output)}});
}

std::string trimmed(std::string_view text) { return std::string(orvane::utf8::trim_white_space(text)); }

// Passes decision and reason on unchanged, so "ask" is written out here while Claude Code and
// Codex get no output for it.
std::string pre_tool_use_record(const core::BridgeResponse& r) {
    return wrapped(PreToolUseDecisionOutput{.permission_decision = r.decision, .permission_decision_reason = r.reason});
}

std::string pre_tool_use_deny_output(std::string reason) {
    return wrapped(PreToolUseDecisionOutput{.permission_decision = BridgeDecision::deny,
                                            .permission_decision_reason = std::move(reason)});
}

// Elements that are not strings, or are blank once trimmed, are left out: [" yes ", "", 3] gives
// just "yes". The result may be empty, which the caller has to handle.
std::vector<std::string> collect_answer_strings(const Json& array) {
    std::vector<std::string> values;
    for (const auto& element : array) {
        if (!element.is_string()) continue;
        std::string text = trimmed(element.get_ref<const std::string&>());
        if (!text.empty()) values.push_back(std::move(text));
    }
    return values;
}

// Turns the answers of an allowed question into one text, a line for each question that has a
// usable answer. {"b":[" yes ",""],"a":{"answers":"red"}} gives the heading, then "- a: red", then
// "- b: yes", in key order. Returns nothing when the response is no allow or holds no usable
// answer, and the caller then treats it as a plain allow.
std::optional<std::string> codex_answers_text(const core::BridgeResponse& r) {
    if (r.decision != BridgeDecision::allow || !r.updated_input || !r.updated_input->is_object()) {
        return std::nullopt;
    }
    auto answers = r.updated_input->find("answers");
    if (answers == r.updated_input->end() || !answers->is_object() || answers->empty()) {
        return std::nullopt;
    }
    std::string text = "User answered the pending question via Orvane Pet.";
    bool any = false;
    for (auto it = answers->begin(); it != answers->end(); ++it) {
        const Json* value = &it.value();
        bool skip = false;
        // An answer may be wrapped in further objects under "answers"; this steps inward until it
        // meets something that is not an object. {"answers":{"answers":"red"}} ends at "red". An
        // object without that key skips this question alone, and the others are still read.
        while (value->is_object()) {
            auto inner = value->find("answers");
            if (inner == value->end()) {
                skip = true;
                break;
            }
            value = &*inner;
        }
        if (skip) continue;
        std::vector<std::string> values;
        if (value->is_array()) {
            values = collect_answer_strings(*value);
        } else if (value->is_string()) {
            std::string one = trimmed(value->get_ref<const std::string&>());
            if (!one.empty()) values.push_back(std::move(one));
        }
        // Numbers, booleans, null and blank text all end up here with no values, so no line with
        // an empty answer is written.
        if (values.empty()) continue;
        text += "\n- " + it.key() + ": ";
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (i) text += ", ";
            text += values[i];
        }
        any = true;
    }
    // Without this the heading alone would claim that the user answered when nothing usable was
    // given.
    if (!any) return std::nullopt;
    return text;
}

// Compares without regard to ASCII case, so "ExitPlanMode" and "exitplanmode" both match. The
// length test comes first because the loop indexes both strings up to 11.
bool is_exit_plan_mode(const std::optional<std::string>& tool_name) {
    if (!tool_name || tool_name->size() != 12) return false;
    static constexpr std::string_view kName = "exitplanmode";
    for (std::size_t i = 0; i < 12; ++i) {
        char c = (*tool_name)[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != kName[i]) return false;
    }
    return true;
}

// Works out the input Claude Code is to run the tool with. Without an update it is nothing, except
// for a plan exit, which gets its own input back. With an update and two objects the update is
// laid over the original: {"command":"ls","timeout":5} with {"command":"ls -la"} gives
// {"command":"ls -la","timeout":5}.
std::optional<Json> claude_updated_input(const core::BridgeResponse& r, const std::optional<std::string>& tool_name,
                                         const std::optional<Json>& tool_input) {
    if (!r.updated_input) {
        if (is_exit_plan_mode(tool_name) && tool_input) return *tool_input;
        return std::nullopt;
    }
    if (tool_input && tool_input->is_object() && r.updated_input->is_object()) {
        Json merged = *tool_input;
        for (auto it = r.updated_input->begin(); it != r.updated_input->end(); ++it) {
            // Only top-level keys are merged: a nested object in the update replaces the original
            // one whole.
            merged[it.key()] = it.value();
        }
        return merged;
    }
    // When either side is not an object there are no keys to merge, so the update stands in for
    // the whole input.
    return *r.updated_input;
}

}  // namespace

// Picks the reply's shape by agent first and by event second. No value means that nothing is to be
// printed, which is itself an answer for Claude Code and Codex: it is how "ask" reaches them.
std::optional<std::string> hook_output_from_response(const core::AgentProvider& provider, core::HookEventType event,
                                                     const core::BridgeResponse& r,
                                                     const std::optional<std::string>& tool_name,
                                                     const std::optional<Json>& tool_input) {
    using Kind = core::AgentProvider::Kind;
    // Only the Claude Code and Codex branches look at this; OpenClaw and the default reply have
    // one shape for both events.
    const bool permission_request = event == core::HookEventType::permission_request;
    switch (provider.kind()) {
        case Kind::claude_code: {
            if (r.decision == BridgeDecision::ask) return std::nullopt;
            if (permission_request) {
                // Unlike the pre-tool-use reply below, an update is sent here as it came, without
                // merging it into the tool's input.
                std::optional<Json> updated = r.updated_input;
                // Claude takes an allow of its plan only with the plan's input beside it, as for
                // its pre-tool-use hook: a bare allow leaves it asking "Exit plan mode?".
                if (!updated && r.decision == BridgeDecision::allow && is_exit_plan_mode(tool_name)) {
                    updated = tool_input;
                }
                return wrapped(PermissionRequestOutput{.decision = {r.decision, r.reason, std::move(updated)}});
            }
            ClaudePreToolUseOutput output{.permission_decision = r.decision, .permission_decision_reason = r.reason};
            // A denial carries no input, since the call it would apply to does not run.
            if (r.decision == BridgeDecision::allow) {
                output.updated_input = claude_updated_input(r, tool_name, tool_input);
            }
            return wrapped(std::move(output));
        }
        case Kind::codex: {
            // A blank reason counts as none: "  " gives this default text. Any other reason is
            // sent untrimmed, so " why" keeps its space.
            std::string message = "Denied by Quor Pallo policy";
            if (r.reason && !trimmed(*r.reason).empty()) message = *r.reason;
            if (permission_request) {
                if (r.decision == BridgeDecision::ask) return std::nullopt;
                // An allow goes out as the bare behavior: neither the response's reason nor its
                // updated input is put in Codex's record.
                CodexPermissionRequestOutput output{.decision = {r.decision, std::nullopt}};
                if (r.decision == BridgeDecision::deny) output.decision.message = message;
                return wrapped(std::move(output));
            }
            if (r.decision == BridgeDecision::deny) return pre_tool_use_deny_output(message);
            if (r.decision == BridgeDecision::ask) return std::nullopt;
            // Codex gets the user's answers as the reason of a denial. This has to come after the
            // deny and ask cases, and a plain allow without answers falls through to no output.
            if (auto answers = codex_answers_text(r)) {
                orvane::log::write(orvane::log::Level::info, "quor_hook_bridge::response",
                                   "[HookBridge] Codex PreToolUse request_user_input answered via "
                                   "Orvane Pet compatibility output");
                return pre_tool_use_deny_output(*answers);
            }
            return std::nullopt;
        }
        case Kind::open_claw: return core::to_wire_text(OpenClawOutput{r.decision, r.reason});
        // Any other agent gets the plain pre-tool-use record, whichever event it sent and also for
        // "ask".
        default: return pre_tool_use_record(r);
    }
}

}  // namespace quor::bridge
