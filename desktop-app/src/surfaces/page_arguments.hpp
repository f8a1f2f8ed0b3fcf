#pragma once

// Typed reads of the arguments a page sends. A page is outside input: a key that is absent or
// null gives the fallback, a key of another type answers an error naming it. None of these throws.

#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::surfaces {

using PageArgError = nlohmann::json;  // the error value a command answers

// "argument `<key>` must be <what>"
PageArgError wrong_argument_type(std::string_view key, std::string_view what);

std::expected<bool, PageArgError> page_bool_or(const nlohmann::json& args, std::string_view key, bool fallback);
std::expected<double, PageArgError> page_number_or(const nlohmann::json& args, std::string_view key, double fallback);
std::expected<std::string, PageArgError> page_text_or(const nlohmann::json& args, std::string_view key,
                                                      std::string fallback);
// An optional text: nullopt when absent or null.
std::expected<std::optional<std::string>, PageArgError> page_optional_text(const nlohmann::json& args,
                                                                           std::string_view key);

}  // namespace orvane::surfaces
