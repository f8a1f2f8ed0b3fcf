#pragma once

// The settings file's text form. Every object is written with its members in ascending byte order
// of their names, one member or element a line, indented by two spaces per level, ": " after a
// name, and no line break after the closing brace. Characters other than the quotation mark, the
// backslash and control characters are written as UTF-8.

#include <expected>
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/json/node.hpp"

namespace orvane::settings_store {

std::string to_pretty_json(const nlohmann::json& value);

// Numbers take the shortest form that reads back exactly ("1.0", "0.00001", "1e16", "1.5e-7");
// values that are not finite are written as null.

// The file again after a change: the members of `kept` (an object read from the file's text, or
// none) that `changed` does not name, each written as the text held it (a number keeps its own
// digits, "1.10" stays "1.10"), and the values of `changed` in their places; members in `removed`
// are left out. The same layout as `to_pretty_json`.
std::string to_pretty_json_keeping(const json::NodeRef* kept, const std::map<std::string, nlohmann::json>& changed,
                                   std::string_view removed = {});

// Parses one JSON value with the strict reader: UTF-8 without a byte-order mark, nesting up to
// 128 levels. The error is the reader's text, with its line and column.
std::expected<nlohmann::json, std::string> parse_json_text(std::string_view text);

}  // namespace orvane::settings_store
