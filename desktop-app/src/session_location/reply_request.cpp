// The reply a page sends, read strictly: an object with the three keys (others ignored, none
// twice) or an array of exactly three strings.

#include "base/json/duplicate_keys.hpp"
#include "base/json/tree_text.hpp"
#include "session_location/session_locations.hpp"

namespace orvane::session_location {

std::expected<SendAgentSessionReplyRequest, std::string> read_agent_session_reply_request(std::string_view json_text) {
    auto tree = json::parse_tree_or_discarded(json_text);
    if (tree.is_discarded()) return std::unexpected("request is not JSON");
    auto text_of = [](const nlohmann::json& value) -> std::optional<std::string> {
        if (!value.is_string()) return std::nullopt;
        return value.get<std::string>();
    };
    if (tree.is_array()) {
        if (tree.size() != 3)
            return std::unexpected("expected an array of 3 strings, got " + std::to_string(tree.size()));
        auto provider = text_of(tree[0]);
        auto session = text_of(tree[1]);
        auto text = text_of(tree[2]);
        if (!provider || !session || !text) return std::unexpected("expected an array of 3 strings");
        return SendAgentSessionReplyRequest{*provider, *session, *text};
    }
    if (!tree.is_object()) return std::unexpected("expected an object or an array of 3 strings");
    if (auto duplicate = json::duplicate_key_error(json_text)) return std::unexpected(*duplicate);
    SendAgentSessionReplyRequest request;
    for (auto [key, into] : {std::pair<const char*, std::string*>{"provider", &request.provider},
                             {"sessionId", &request.session_id},
                             {"text", &request.text}}) {
        auto it = tree.find(key);
        if (it == tree.end()) return std::unexpected(std::string("missing field `") + key + "`");
        auto value = text_of(*it);
        if (!value) return std::unexpected(std::string("field `") + key + "` is not a string");
        *into = std::move(*value);
    }
    return request;
}

}  // namespace orvane::session_location
