#pragma once

// Name tables for enumerations without data and for record field names, for readers written by
// hand over the parsed form (described enums and records get the same rules automatically).
//
//     static const EnumNameTable buttons{"KeyflowMouseButton", {"left", "middle", "right"}};
//     Result<std::size_t> i = decode_enum_value_json(value, buttons);   // 0, 1 or 2
//
// Buffered content (the copy an internally tagged record's fields are read from) also accepts an
// empty object as the empty content of a case: {"left": {}}; a JSON value does not.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"
#include "base/json/document.hpp"
#include "base/json/record.hpp"

namespace orvane::json {

struct EnumNameTable {
    std::string_view enum_name;
    std::vector<std::string_view> names;  // declaration order; a name's position is its index
};

enum class Content { value, buffered };

// A string names a case; an object of one member names it by key, with null as content.
Result<std::size_t> decode_enum_value_json(const nlohmann::json& value, const EnumNameTable& table,
                                           const ReadOptions& options = {});
// The same over a node of a parsed document, by the rules of `content`.
Result<std::size_t> decode_enum_value(const Document& doc, NodeRef value, const EnumNameTable& table,
                                      Content content = Content::buffered, const ReadOptions& options = {});
// A case named by text only ("variant identifier" for anything else).
Result<std::size_t> decode_variant_name(const Document& doc, NodeRef name, const EnumNameTable& table);

enum class FieldPolicy { lenient, strict };
// The field a key selects; none for an unknown key under the lenient policy; under the strict
// policy an unknown key fails with "unknown field `k`, expected ...".
Result<std::optional<std::size_t>> decode_field_name(std::string_view key, const std::vector<std::string_view>& fields,
                                                     FieldPolicy policy);
// The case as a JSON string ("\"left\"").
std::string encode_enum_value(std::size_t index, const EnumNameTable& table);

}  // namespace orvane::json
