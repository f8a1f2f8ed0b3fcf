// What each agent expects to read back from a hook. Objects built from free values go out with
// their keys in byte order; the Claude permission-request record keeps its field order.

#include "response.hpp"

#include "base/log.hpp"
#include "base/utf8.hpp"

namespace quor::bridge {
using core::BridgeDecision;
using core::Json;

namespace {

std::string trimmed(std::string_view text) {
    return std::string(orvane::utf8::trim_white_space(text));
}

std::string pre_tool_use_record(const core::BridgeResponse& r) {
    std::string out =
        "{\"hookSpecificOutput\":{\"hookEventName\":\"PreToolUse\",\"permissionDecision\":";
    core::append_json_string(out, core::bridge_decision_name(r.decision));
    if (r.reason) {
        out += ",\"permissionDecisionReason\":";
        core::append_json_string(out, *r.reason);
    }
    out += "}}";
    return out;
}

std::string pre_tool_use_deny_output(std::string_view reason) {
    Json inner = Json::object();
    inner["hookEventName"] = "PreToolUse";
    inner["permissionDecision"] = "deny";
    inner["permissionDecisionReason"] = std::string(reason);
    Json outer = Json::object();
    outer["hookSpecificOutput"] = std::move(inner);
    return core::json_compact(outer);
}

std::vector<std::string> collect_answer_strings(const Json& array) {
    std::vector<std::string> values;
    for (const auto& element : array) {
        if (!element.is_string()) continue;
        std::string text = trimmed(element.get_ref<const std::string&>());
        if (!text.empty()) values.push_back(std::move(text));
    }
    return values;
}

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
        if (values.empty()) continue;
        text += "\n- " + it.key() + ": ";
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (i) text += ", ";
            text += values[i];
        }
        any = true;
    }
    if (!any) return std::nullopt;
    return text;
}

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

std::optional<Json> claude_updated_input(const core::BridgeResponse& r,
                                         const std::optional<std::string>& tool_name,
                                         const std::optional<Json>& tool_input) {
    if (!r.updated_input) {
        if (is_exit_plan_mode(tool_name) && tool_input) return *tool_input;
        return std::nullopt;
    }
    if (tool_input && tool_input->is_object() && r.updated_input->is_object()) {
        Json merged = *tool_input;
        for (auto it = r.updated_input->begin(); it != r.updated_input->end(); ++it) {
            merged[it.key()] = it.value();
        }
        return merged;
    }
    return *r.updated_input;
}

}  // namespace

std::optional<std::string> hook_output_from_response(const core::AgentProvider& provider,
                                                     core::HookEventType event,
                                                     const core::BridgeResponse& r,
                                                     const std::optional<std::string>& tool_name,
                                                     const std::optional<Json>& tool_input) {
    using Kind = core::AgentProvider::Kind;
    const bool permission_request = event == core::HookEventType::permission_request;
    switch (provider.kind()) {
        case Kind::claude_code: {
            if (r.decision == BridgeDecision::ask) return std::nullopt;
            if (permission_request) {
                std::string out =
                    "{\"hookSpecificOutput\":{\"hookEventName\":\"PermissionRequest\",\"decision\":"
                    "{"
                    "\"behavior\":";
                core::append_json_string(out, core::bridge_decision_name(r.decision));
                if (r.reason) {
                    out += ",\"message\":";
                    core::append_json_string(out, *r.reason);
                }
                if (r.updated_input) {
                    out += ",\"updatedInput\":";
                    core::append_json_value(out, *r.updated_input);
                }
                out += "}}}";
                return out;
            }
            Json inner = Json::object();
            inner["hookEventName"] = "PreToolUse";
            inner["permissionDecision"] = std::string(core::bridge_decision_name(r.decision));
            if (r.reason) inner["permissionDecisionReason"] = *r.reason;
            if (r.decision == BridgeDecision::allow) {
                if (auto updated = claude_updated_input(r, tool_name, tool_input)) {
                    inner["updatedInput"] = std::move(*updated);
                }
            }
            Json outer = Json::object();
            outer["hookSpecificOutput"] = std::move(inner);
            return core::json_compact(outer);
        }
        case Kind::codex: {
            std::string message = "Denied by Quor Pallo policy";
            if (r.reason && !trimmed(*r.reason).empty()) message = *r.reason;
            if (permission_request) {
                if (r.decision == BridgeDecision::ask) return std::nullopt;
                Json decision = Json::object();
                decision["behavior"] = std::string(core::bridge_decision_name(r.decision));
                if (r.decision == BridgeDecision::deny) decision["message"] = message;
                Json inner = Json::object();
                inner["decision"] = std::move(decision);
                inner["hookEventName"] = "PermissionRequest";
                Json outer = Json::object();
                outer["hookSpecificOutput"] = std::move(inner);
                return core::json_compact(outer);
            }
            if (r.decision == BridgeDecision::deny) return pre_tool_use_deny_output(message);
            if (r.decision == BridgeDecision::ask) return std::nullopt;
            if (auto answers = codex_answers_text(r)) {
                orvane::log::write(orvane::log::Level::info, "quor_hook_bridge::response",
                                   "[HookBridge] Codex PreToolUse request_user_input answered via "
                                   "Orvane Pet compatibility output");
                return pre_tool_use_deny_output(*answers);
            }
            return std::nullopt;
        }
        case Kind::open_claw: {
            std::string out = "{\"decision\":";
            core::append_json_string(out, core::bridge_decision_name(r.decision));
            out += ",\"reason\":";
            if (r.reason) {
                core::append_json_string(out, *r.reason);
            } else {
                out += "null";
            }
            out += '}';
            return out;
        }
        default:
            return pre_tool_use_record(r);
    }
}

}  // namespace quor::bridge
