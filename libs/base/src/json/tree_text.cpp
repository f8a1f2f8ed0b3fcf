#include "base/json/tree_text.hpp"

#include <nlohmann/json.hpp>

namespace orvane::json {

nlohmann::json parse_tree(std::string_view text) { return nlohmann::json::parse(text); }

nlohmann::json parse_tree_or_discarded(std::string_view text) {
    return nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
}

bool parse_events(std::string_view text, nlohmann::json_sax<nlohmann::json>& events) {
    // The same input adapter as `parse`, so the lexer is the one instantiation both use.
    return nlohmann::json::sax_parse(text.data(), text.data() + text.size(), &events,
                                     nlohmann::json::input_format_t::json,
                                     /*strict=*/true, /*ignore_comments=*/false);
}

std::string dump_tree(const nlohmann::json& value) { return value.dump(); }

std::string dump_tree_replacing_invalid(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace orvane::json
