#pragma once

// The settings file's text form. Every object is written with its members in ascending byte order
// of their names, one member or element a line, indented by two spaces per level, ": " after a
// name, and no line break after the closing brace. Characters other than the quotation mark, the
// backslash and control characters are written as UTF-8.

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace orvane::settings_store {

std::string to_pretty_json(const nlohmann::json& value);

// The shortest text that reads back as `value`: decimal notation with at least one fractional
// digit ("1.0", "0.001") while the decimal point sits within 16 digits of the first one, and
// otherwise an exponent without a plus sign ("1e100", "1.5e-7"). Values that are not finite are
// written as null.
std::string format_json_float(double value);

// Parses one JSON value. The text must be UTF-8 without a byte-order mark; nesting deeper than
// 128 levels is refused. The error is the parser's message.
std::expected<nlohmann::json, std::string> parse_json_text(std::string_view text);

}  // namespace orvane::settings_store
