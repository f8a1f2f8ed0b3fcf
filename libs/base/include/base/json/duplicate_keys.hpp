#pragma once

// A check for JSON text that names a key twice in one object. nlohmann's tree keeps the last of
// two equal keys silently; readers that must refuse such text run this first.

#include <optional>
#include <string>
#include <string_view>

namespace orvane::json {

// None when the text is well-formed JSON with no repeated key in any object; otherwise
// "duplicate field `<key>`" for the first repeat, or nlohmann's text for malformed JSON.
// Defined out of line, next to parse_tree (base/json/tree_text.hpp): nlohmann's parser is
// instantiated in this library only.
std::optional<std::string> duplicate_key_error(std::string_view text);

}  // namespace orvane::json
