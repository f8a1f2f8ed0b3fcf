/*
 * Parses server messages within a size and depth limit, and reads members so that a missing key or
 * a wrong type gives an empty result instead of an exception.
 */
#include "quor_agent_codex/json_fields.hpp"

#include "base/json/text.hpp"
#include "base/json/tree_text.hpp"

namespace quor::codex {

bool json_depth_within(std::string_view text, std::size_t limit) {
    return !orvane::json::nests_deeper_than(text, limit);
}

Json parse_app_server_message(std::string_view text) {
    // Both limits are checked on the raw text, so oversized input never reaches the parser and
    // yields the same discarded value.
    if (text.size() > kMaxMessageBytes || !json_depth_within(text)) return Json(Json::value_t::discarded);
    return orvane::json::parse_tree_or_discarded(text);
}

// The pointer refers into object and must not outlive it.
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
