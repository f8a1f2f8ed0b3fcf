#pragma once

// nlohmann's text reader and writer, compiled once in this library. Each file that calls
// nlohmann::json::parse or dump() itself instantiates nlohmann's lexer, parser and serializer
// (a few seconds of compile time per file); files that only need text in and out of a value tree
// call these instead. The results are exactly those of parse and dump.

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

NLOHMANN_JSON_NAMESPACE_BEGIN
template <typename BasicJsonType>
struct json_sax;
NLOHMANN_JSON_NAMESPACE_END

namespace orvane::json {

// nlohmann::json::parse(text): throws nlohmann::json::parse_error on malformed text.
nlohmann::json parse_tree(std::string_view text);
// nlohmann::json::parse(text, nullptr, false): malformed text gives a discarded value.
nlohmann::json parse_tree_or_discarded(std::string_view text);

// nlohmann::json::sax_parse(text, &events) (strict, no comments): the events of `text` without
// building a value tree. True when the text is well formed and no event handler returned false;
// it accepts exactly the texts `parse_tree` accepts.
bool parse_events(std::string_view text, nlohmann::json_sax<nlohmann::json>& events);

// value.dump(): compact; throws nlohmann::json::type_error on invalid UTF-8.
std::string dump_tree(const nlohmann::json& value);
// value.dump(-1, ' ', false, replace): compact, invalid UTF-8 replaced by U+FFFD.
std::string dump_tree_replacing_invalid(const nlohmann::json& value);

// Another value type (nlohmann::ordered_json) would convert to nlohmann::json silently and lose
// its key order: refused.
template <class Value>
std::string dump_tree(const Value& value) = delete;
template <class Value>
std::string dump_tree_replacing_invalid(const Value& value) = delete;

}  // namespace orvane::json
