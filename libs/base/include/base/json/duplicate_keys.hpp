#pragma once

// A check for JSON text that names a key twice in one object. nlohmann's tree keeps the last of
// two equal keys silently; readers that must refuse such text run this first, or read the text
// with `parse_tree_refusing_duplicates`, which checks while it builds the tree.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace orvane::json {

// None when the text is well-formed JSON with no repeated key in any object; otherwise
// "duplicate field `<key>`" for the first repeat, or nlohmann's text for malformed JSON.
// Defined out of line, next to parse_tree (base/json/tree_text.hpp): nlohmann's parser is
// instantiated in this library only.
std::optional<std::string> duplicate_key_error(std::string_view text);

// `duplicate_key_error(text)` followed by `parse_tree(text)`, in one pass over the text: the tree
// of a well-formed text without repeated keys, otherwise exactly the error text
// `duplicate_key_error` gives (the first fault in text order).
std::expected<nlohmann::json, std::string> parse_tree_refusing_duplicates(std::string_view text);

}  // namespace orvane::json
