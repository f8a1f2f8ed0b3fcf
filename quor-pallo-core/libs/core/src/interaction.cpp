#include "quor_pallo_core/interaction.hpp"

#include "base/utf8.hpp"
#include "quor_pallo_core/terminal_identity.hpp"

namespace quor::core {

std::string normalize_hook_token(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c >= 'A' && c <= 'Z') {
            out += static_cast<char>(c - 'A' + 'a');
        } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            out += c;
        }
    }
    return out;
}

std::optional<std::string> interaction_id_text(const Json* value) {
    if (!value) return std::nullopt;
    if (value->is_string()) {
        std::string text(orvane::utf8::trim_white_space(value->get_ref<const std::string&>()));
        if (text.empty()) return std::nullopt;
        return text;
    }
    if (value->is_boolean()) return value->get<bool>() ? "true" : "false";
    if (value->is_number()) return json_compact(*value);
    return std::nullopt;
}

Json canonical_json_value(const Json& value) {
    // Objects of our JSON type keep their keys in byte order already; copying is enough.
    return value;
}

namespace {
std::string tool_part(const BridgeEnvelope& e) {
    if (!e.tool_name) return "unknown";
    return normalize_hook_token(*e.tool_name);
}

const Json* member(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(std::string(key));
    return it == object.end() ? nullptr : &*it;
}
}  // namespace

std::string interaction_scope_key(const BridgeEnvelope& e) {
    return std::string(e.provider.as_str()) + ":" + e.session_id + ":" + tool_part(e);
}

std::string interaction_key(const BridgeEnvelope& e) {
    std::optional<std::string> id;
    for (std::string_view alias :
         {"tool_use_id", "toolUseId", "tool_call_id", "toolCallId", "call_id", "callId"}) {
        if ((id = interaction_id_text(member(e.context, alias)))) break;
        if (e.tool_input && (id = interaction_id_text(member(*e.tool_input, alias)))) break;
    }
    std::string discriminator;
    if (id) {
        discriminator = *id;
    } else if (!e.tool_input) {
        discriminator = "null";
    } else {
        Json copy = *e.tool_input;
        if (copy.is_object() && copy.size() >= 2) {
            copy.erase("description");
            copy.erase("justification");
            copy.erase("reason");
        }
        discriminator = json_compact(canonical_json_value(copy));
    }
    return interaction_scope_key(e) + ":" + discriminator;
}

std::string encode_deep_link_id(std::string_view text) { return percent_encode_component(text); }

std::optional<AgentNavigation> agent_session_navigation(const AgentProvider& provider,
                                                        std::string_view session_id) {
    const std::string id(orvane::utf8::trim_white_space(session_id));
    if (id.empty() || id == "unknown") return std::nullopt;
    if (provider.kind() == AgentProvider::Kind::claude_code) {
        if (id.starts_with("cse_") || id.starts_with("session_")) {
            return AgentNavigation{"claude_desktop_code",
                                   "claude://code/" + encode_deep_link_id(id),
                                   NavigationStability::stable};
        }
        if (Uuid::parse(id)) {
            return AgentNavigation{"claude_desktop_code",
                                   "claude://resume?session=" + encode_deep_link_id(id),
                                   NavigationStability::best_effort};
        }
        return std::nullopt;
    }
    if (provider.kind() == AgentProvider::Kind::codex) {
        return AgentNavigation{"codex_desktop", "codex://threads/" + encode_deep_link_id(id),
                               NavigationStability::stable};
    }
    return std::nullopt;
}

}  // namespace quor::core
