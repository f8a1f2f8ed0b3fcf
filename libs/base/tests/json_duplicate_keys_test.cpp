#include "base/json/duplicate_keys.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/json/tree_text.hpp"

namespace orvane::json {
namespace {

// The tree printed with each value's type, so 1, 1u and 1.0 (or a discarded value) do not compare
// equal the way nlohmann's == would have them; members as the tree orders them.
template <class Json>
std::string typed_tree_text(const Json& value) {
    std::string out = std::to_string(static_cast<int>(value.type())) + ":";
    if (value.is_object()) {
        out += "{";
        for (auto it = value.begin(); it != value.end(); ++it)
            out += dump_tree(nlohmann::json(it.key())) + "=" + typed_tree_text(it.value()) + ",";
        return out + "}";
    }
    if (value.is_array()) {
        out += "[";
        for (const auto& element : value) out += typed_tree_text(element) + ",";
        return out + "]";
    }
    // A scalar alone: nothing to reorder when an ordered one is printed as nlohmann's.
    return out + (value.is_discarded() ? std::string("discarded") : dump_tree_replacing_invalid(nlohmann::json(value)));
}

// What the one-pass reader must give: the check's text when it refuses, else parse_tree's tree.
std::string two_pass_reading(const std::string& text) {
    if (auto problem = duplicate_key_error(text)) return "error: " + *problem;
    return "tree: " + typed_tree_text(parse_tree_or_discarded(text));
}

std::string one_pass_reading(const std::string& text) {
    auto value = parse_tree_refusing_duplicates(text);
    if (!value) return "error: " + value.error();
    return "tree: " + typed_tree_text(*value);
}

const std::vector<std::string>& duplicate_key_cases() {
    static const std::vector<std::string> cases = {
        // Repeats, at the top and nested, and keys that only look alike.
        R"({"a":1,"a":2})",
        R"({"a":1,"b":2,"a":3})",
        R"({"a":{"b":1,"b":2}})",
        R"({"a":{"a":1},"b":{"a":2}})",
        R"({"a":{"b":1},"a":{"c":2}})",
        R"([{"k":1},{"k":2},{"k":3,"k":4}])",
        R"({"a":[{"x":1,"y":[{"x":2,"x":3}]}]})",
        R"({"a":1,"\u0061":2})",
        R"({"a":1,"A":2,"a ":3,"":4})",
        R"({"":1,"":2})",
        R"({"\ud83d\ude00":1,"😀":2})",
        R"({"é":1,"e\u0301":2})",
        R"({"a":{"b":{"c":{"d":{"e":1,"e":2}}}}})",
        // The first fault in text order wins, repeat or syntax.
        R"({"a":1,"a":2,})",
        R"({"a":1,,"a":2})",
        R"({"a":1,"a":2)",
        R"({"a":tru,"a":2})",
        // Escapes and UTF-8.
        R"({"s":"\"\\\/\b\f\n\r\t\u0000\u00e9\u20ac\ud83d\ude00"})",
        R"({"s":"\x"})",
        R"({"s":"\u12"})",
        R"({"s":"\ud800"})",
        R"({"s":"\udc00\u0041"})",
        "{\"s\":\"\xff\"}",
        "{\"s\":\"\xc3\"}",
        "{\"s\":\"\xed\xa0\x80\"}",
        "{\"s\":\"\xf4\x90\x80\x80\"}",
        "{\"\xc0\xaf\":1}",
        "{\"s\":\"a\tb\"}",
        "{\"s\":\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\"}",
        // Numbers at the edges of their kinds, and ones that do not parse.
        R"([0,-0,1,-1,9223372036854775807,-9223372036854775808,-9223372036854775809])",
        R"([18446744073709551615,18446744073709551616,0.0,-0.0,1e308,1e-400,4.9e-324])",
        R"([1e309])",
        R"([-1e309])",
        R"([01])",
        R"([1.])",
        R"([.5])",
        R"([1e])",
        R"([-])",
        R"([+1])",
        R"([1.5e+3,2E-2,123456789012345678901234567890])",
        // Whole texts.
        "",
        "   ",
        "null",
        " true ",
        "\"x\"",
        "1 2",
        "{} x",
        "[]",
        "{}",
        "[[[[[[[[[[]]]]]]]]]]",
        "{\"a\":1}\n",
        "/* c */ {}",
        "{\"a\" 1}",
        "{'a':1}",
        "[1,2",
        "[null,false,true,\"\",{},[]]",
    };
    return cases;
}

TEST(DuplicateKeys, OnePassReadingAgreesWithTheCheckThenTheParse) {
    for (const auto& text : duplicate_key_cases()) EXPECT_EQ(one_pass_reading(text), two_pass_reading(text)) << text;
}

// Every prefix of texts with repeats, escapes and numbers: each cut ends in a different
// parser state, and the error's position and words must be the same.
TEST(DuplicateKeys, OnePassReadingAgreesOnEveryCutOfAText) {
    const std::string texts[] = {
        R"({"id":"x","list":[{"k":1,"v":[1.5,-2,true,null]},{"k":2,"k":3}],"e":"\u00e9\n","id":0})",
        "{\"a\":{\"b\":\"caf\xc3\xa9\"},\"n\":18446744073709551616,\"a\":[]}",
    };
    for (const auto& text : texts)
        for (std::size_t cut = 0; cut <= text.size(); ++cut) {
            const std::string part = text.substr(0, cut);
            EXPECT_EQ(one_pass_reading(part), two_pass_reading(part)) << part;
        }
}

TEST(DuplicateKeys, RepeatsAreNamedAndTreesKeepTheirValues) {
    EXPECT_EQ(parse_tree_refusing_duplicates(R"({"a":{"b":1,"b":2}})").error(), "duplicate field `b`");
    EXPECT_EQ(parse_tree_refusing_duplicates(R"({"a":1,"\u0061":2})").error(), "duplicate field `a`");
    auto value = parse_tree_refusing_duplicates(R"({"a":{"a":[1,-1,1.5,"s"]},"b":{"a":null}})");
    ASSERT_TRUE(value);
    EXPECT_EQ(*value, nlohmann::json::parse(R"({"a":{"a":[1,-1,1.5,"s"]},"b":{"a":null}})"));
    EXPECT_TRUE(parse_tree_refusing_duplicates("[1,").error().starts_with("[json.exception.parse_error.101]"));
}

}  // namespace
}  // namespace orvane::json
