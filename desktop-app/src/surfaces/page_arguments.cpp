#include "surfaces/page_arguments.hpp"

#include <nlohmann/json.hpp>

namespace orvane::surfaces {

PageArgError wrong_argument_type(std::string_view key, std::string_view what) {
    return nlohmann::json("argument `" + std::string(key) + "` must be " + std::string(what));
}

namespace {

// The argument of that name, or nullptr when it is absent or null.
const nlohmann::json* present_argument(const nlohmann::json& args, std::string_view key) {
    if (!args.is_object()) return nullptr;
    auto it = args.find(key);
    return it == args.end() || it->is_null() ? nullptr : &*it;
}

}  // namespace

std::expected<bool, PageArgError> page_bool_or(const nlohmann::json& args, std::string_view key, bool fallback) {
    const nlohmann::json* value = present_argument(args, key);
    if (!value) return fallback;
    if (!value->is_boolean()) return std::unexpected(wrong_argument_type(key, "a boolean"));
    return value->get<bool>();
}

std::expected<double, PageArgError> page_number_or(const nlohmann::json& args, std::string_view key, double fallback) {
    const nlohmann::json* value = present_argument(args, key);
    if (!value) return fallback;
    if (!value->is_number()) return std::unexpected(wrong_argument_type(key, "a number"));
    return value->get<double>();
}

std::expected<std::string, PageArgError> page_text_or(const nlohmann::json& args, std::string_view key,
                                                      std::string fallback) {
    const nlohmann::json* value = present_argument(args, key);
    if (!value) return fallback;
    if (!value->is_string()) return std::unexpected(wrong_argument_type(key, "a string"));
    return value->get<std::string>();
}

std::expected<std::optional<std::string>, PageArgError> page_optional_text(const nlohmann::json& args,
                                                                           std::string_view key) {
    const nlohmann::json* value = present_argument(args, key);
    if (!value) return std::optional<std::string>();
    if (!value->is_string()) return std::unexpected(wrong_argument_type(key, "a string"));
    return std::optional(value->get<std::string>());
}

}  // namespace orvane::surfaces
