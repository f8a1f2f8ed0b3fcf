#pragma once

// YAML documents read by the same record engine (target orvane::base_yaml, which adds yaml-cpp).
//
//     Result<PromptCatalogFile> cat = orvane::json::from_yaml<PromptCatalogFile>(text);
//
// Reading rules: one document (a second fails with "deserializing from YAML containing more than
// one document is not supported"; none reads as an empty mapping); keys compared as text; a key
// given twice is a duplicate field; an empty plain scalar where a record or list is expected is an
// empty one; strings take any scalar's text; booleans are true/True/TRUE and false/False/FALSE;
// optional values are none for an empty plain scalar, ~, null, Null and NULL; free JSON values
// follow the YAML 1.2 core schema; aliases are followed, nesting of 128 levels fails with
// "recursion limit exceeded" and alias expansion is bounded ("repetition limit exceeded").
// Errors end in " at line L column C".

#include <string_view>

#include "base/error.hpp"
#include "base/json/document.hpp"
#include "base/json/record.hpp"

namespace orvane::json {

struct YamlLimits {
    std::size_t max_bytes = 16u << 20;
    std::uint32_t max_depth = 128;
    std::size_t max_nodes = 1'000'000;  // nodes after aliases are expanded
};

Result<Document> parse_yaml(std::string_view text, const YamlLimits& limits = {});

template <class T>
Result<T> from_yaml(std::string_view text, const ReadOptions& options = {}, const YamlLimits& limits = {}) {
    auto doc = parse_yaml(text, limits);
    if (!doc) return std::unexpected(std::move(doc).error());
    return read_node<T>(*doc, doc->root(), options);
}

}  // namespace orvane::json
