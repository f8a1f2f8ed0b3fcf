#include "quor_agent_codex/json_fields.hpp"

#include "base/json/tree_text.hpp"

namespace quor::codex {

bool json_depth_within(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (const char c : text) {
        if (in_string) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return true;
}

Json parse_app_server_message(std::string_view text) {
    if (text.size() > kMaxMessageBytes || !json_depth_within(text)) return Json(Json::value_t::discarded);
    return orvane::json::parse_tree_or_discarded(text);
}

const Json* json_member(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> json_string(const Json& object, std::string_view key) {
    const Json* value = json_member(object, key);
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

Json json_copy(const Json& object, std::string_view key) {
    const Json* value = json_member(object, key);
    return value ? *value : Json(nullptr);
}

std::string json_text(const Json& value) { return orvane::json::dump_tree_replacing_invalid(value); }

}  // namespace quor::codex
