#pragma once

// Parsing JSON text into a document, and viewing an nlohmann value tree as one (node.hpp).

#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"
#include "base/json/node.hpp"

namespace orvane::json {

// Parses strict JSON text (RFC 8259; UTF-8 checked, lone surrogates refused). Errors read like
// "expected `,` or `}` at line 1 column 9"; after the value only white space may follow, anything
// else is "trailing characters at line L column C".
Result<Document> parse(std::string_view text, const ParseLimits& limits = {});

// Builds a document over an nlohmann value: objects list their members in ascending byte order of
// the keys. Strings are borrowed from `value`, which must outlive the document. Nesting of 128
// levels or more fails with "recursion limit exceeded".
Result<Document> from_value(const nlohmann::json& value);

}  // namespace orvane::json
