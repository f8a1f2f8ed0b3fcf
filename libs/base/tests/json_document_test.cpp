/*
 * Checks the JSON text reader, the conversion of value trees into node documents, and the text
 * forms of numbers and strings. Both parse and from_value give a Document walked from root through
 * first_child and next_sibling; object keys and values are separate siblings, so moving to the
 * next member takes two steps. Parsed documents keep text order and repeated keys, while converted
 * trees follow the sorted order of nlohmann objects. Error texts are compared whole, so wording
 * and position are both part of what the tests hold fixed.
 */
#include "base/json/document.hpp"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/json/record.hpp"
#include "base/json/text.hpp"

namespace orvane::json {
namespace {

// A refused text with the complete message it must give, position included.
struct SyntaxCase {
    std::string text;
    std::string error;
};

TEST(JsonParse, SyntaxErrorsNameTheFaultAndItsPosition) {
    // Columns count bytes from 1. Input that runs out is reported at its last byte, so "nul" gives
    // column 3 and empty text column 0. Bad UTF-8 is reported at the closing quote: the three
    // bytes ED A0 80 give column 5. A high surrogate without its partner is reported where the
    // partner fails, such as the x in column 8.
    const SyntaxCase cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"   ", "EOF while parsing a value at line 1 column 3"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"nul", "EOF while parsing a value at line 1 column 3"},
        {"nulx", "expected ident at line 1 column 4"},
        {"tru", "EOF while parsing a value at line 1 column 3"},
        {"{} x", "trailing characters at line 1 column 4"},
        {"1 2", "trailing characters at line 1 column 3"},
        {"{}\n\n  }", "trailing characters at line 3 column 3"},
        {"01", "invalid number at line 1 column 2"},
        {"-", "EOF while parsing a value at line 1 column 1"},
        {"-x", "invalid number at line 1 column 2"},
        {"1.", "EOF while parsing a value at line 1 column 2"},
        {"1.e5", "invalid number at line 1 column 3"},
        {"1e", "EOF while parsing a value at line 1 column 2"},
        {"1e400", "number out of range at line 1 column 5"},
        {"[", "EOF while parsing a list at line 1 column 1"},
        {"{", "EOF while parsing an object at line 1 column 1"},
        {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
        {"\"abc", "EOF while parsing a string at line 1 column 4"},
        {"x", "expected value at line 1 column 1"},
        {"\"\\x\"", "invalid escape at line 1 column 3"},
        {"\"\\u12G4\"", "invalid escape at line 1 column 6"},
        {"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
        {"\"\\uD800x\"", "unexpected end of hex escape at line 1 column 8"},
        {"\"\\uD800\\n\"", "unexpected end of hex escape at line 1 column 9"},
        {"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
        {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
        {"\"\xc3\"", "invalid unicode code point at line 1 column 3"},
        {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 5"},
        {"\"\xc0\xaf\"", "invalid unicode code point at line 1 column 4"},
    };
    for (const auto& c : cases) {
        auto doc = parse(c.text);
        // Stops the test here if the text was accepted, since there would be no error to ask for
        // below.
        ASSERT_FALSE(doc.has_value()) << c.text;
        EXPECT_EQ(doc.error().message(), c.error) << c.text;
    }
}

// The limit counts open containers: 127 are accepted and the 128th opening bracket is refused. The
// fault lies at that bracket, so the column is 128 whatever follows it.
TEST(JsonParse, NestingOf128LevelsIsRefused) {
    std::string ok(127, '[');
    ok += std::string(127, ']');
    EXPECT_TRUE(parse(ok).has_value());
    std::string deep(128, '[');
    deep += std::string(128, ']');
    auto doc = parse(deep);
    ASSERT_FALSE(doc);
    EXPECT_EQ(doc.error().message(), "recursion limit exceeded at line 1 column 128");
    // Far deeper input stops at the same place without exhausting the stack.
    std::string huge(1'000'000, '[');
    EXPECT_EQ(parse(huge).error().message(), "recursion limit exceeded at line 1 column 128");
}

TEST(JsonParse, InputsBeyondTheSizeLimitAreRefusedUnread) {
    ParseLimits limits;
    // The text has 11 bytes, three over this limit. The message has no line or column because the
    // size is checked before any reading.
    limits.max_bytes = 8;
    auto doc = parse("[1,2,3,4,5]", limits);
    ASSERT_FALSE(doc);
    EXPECT_EQ(doc.error().message(), "input of 11 bytes exceeds the limit of 8 bytes");
}

TEST(JsonParse, NumbersKeepTheirKind) {
    struct Case {
        std::string text;
        Kind kind;
    };
    // Whole numbers from 0 to 2^64 - 1 are u64 and negative ones down to -2^63 are i64; one step
    // beyond either end falls to f64. A fraction or exponent gives f64 even for a whole value such
    // as 1e2, and -0 is f64 because integers have no negative zero.
    const Case cases[] = {
        {"0", Kind::u64},
        {"18446744073709551615", Kind::u64},
        {"18446744073709551616", Kind::f64},
        {"-1", Kind::i64},
        {"-9223372036854775808", Kind::i64},
        {"-9223372036854775809", Kind::f64},
        {"-0", Kind::f64},
        {"1.0", Kind::f64},
        {"1e2", Kind::f64},
        {"1e-400", Kind::f64},
    };
    for (const auto& c : cases) {
        auto doc = parse(c.text);
        ASSERT_TRUE(doc) << c.text << ": " << doc.error().message();
        EXPECT_EQ(doc->root().kind(), c.kind) << c.text;
    }
    // The kind alone would not show a wrapped or rounded value, so the extremes are also compared
    // exactly.
    EXPECT_EQ(parse("18446744073709551615")->root().node().u64, 18446744073709551615ull);
    EXPECT_EQ(parse("-9223372036854775808")->root().node().i64, std::numeric_limits<std::int64_t>::min());
    // signbit is needed because -0.0 == 0.0 holds.
    EXPECT_TRUE(std::signbit(parse("-0")->root().node().f64));
    // Too small a number becomes zero, whereas 1e400, too large, is refused as out of range.
    EXPECT_EQ(parse("1e-400")->root().node().f64, 0.0);
    EXPECT_EQ(parse("0.1")->root().node().f64, 0.1);
}

TEST(JsonParse, StringsAreUnescapedAndKeepUtf8) {
    // The escaped surrogate pair d83d de00 must join into one code point, four bytes in UTF-8, and
    // not two separate three-byte sequences.
    auto doc = parse(R"(["plain", "a\"b\\c\/\b\f\n\r\t", "\u00e9\u4e2d\ud83d\ude00", "中文"])");
    ASSERT_TRUE(doc) << doc.error().message();
    NodeRef e = doc->root().first_child();
    EXPECT_EQ(e.node().text, "plain");
    e = e.next_sibling();
    EXPECT_EQ(e.node().text, "a\"b\\c/\b\f\n\r\t");
    e = e.next_sibling();
    EXPECT_EQ(e.node().text, "\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80");
    e = e.next_sibling();
    EXPECT_EQ(e.node().text, "中文");
}

TEST(JsonParse, ObjectsKeepTextOrderAndRepeatedKeys) {
    auto doc = parse(R"({"b":1,"a":2,"b":3})");
    ASSERT_TRUE(doc);
    // count is the number of members, repeats included, not of child nodes, of which there are six
    // here.
    EXPECT_EQ(doc->root().node().count, 3u);
    NodeRef k = doc->root().first_child();
    std::string keys;
    for (int i = 0; i < 3; ++i) {
        keys += k.node().text;
        // Steps over the value to the next key. The last pass moves beyond the final member, and
        // that result is not read.
        k = k.next_sibling().next_sibling();
    }
    EXPECT_EQ(keys, "bab");
}

// nlohmann objects are sorted maps, so B (0x42) comes before a (0x61) and b, whatever the text
// order. There is no source text behind such a document, hence no positions.
TEST(JsonParse, ValueTreesListKeysInByteOrder) {
    auto tree = nlohmann::json::parse(R"({"b":1,"B":2,"a":{"z":null,"y":[true]}})");
    auto doc = from_value(tree);
    ASSERT_TRUE(doc);
    EXPECT_FALSE(doc->has_positions);
    NodeRef k = doc->root().first_child();
    EXPECT_EQ(k.node().text, "B");
    k = k.next_sibling().next_sibling();
    EXPECT_EQ(k.node().text, "a");
    // The nested object is sorted too: y comes before z although z was written first.
    EXPECT_EQ(k.next_sibling().first_child().node().text, "y");
}

TEST(JsonParse, DocumentsMoveWithoutLosingStrings) {
    // The escape makes the string differ from the source bytes, so its text cannot simply be a
    // slice of the input and has to stay valid through the move.
    auto doc = parse(R"("a\nb")");
    ASSERT_TRUE(doc);
    Document moved = std::move(*doc);
    EXPECT_EQ(moved.root().node().text, "a\nb");
}

TEST(JsonNumbers, FloatsUseTheShortestExactForm) {
    struct Case {
        double value;
        const char* plain;
        const char* signed_exp;
    };
    // Fixed notation reaches up to just below 1e16 and down to 0.00001; outside that an exponent
    // is used. The two forms differ where the exponent is positive, 1e16 against 1e+16. Whole
    // values keep ".0", so they read back as floats.
    const Case cases[] = {
        {3.0, "3.0", "3.0"},
        {0.0, "0.0", "0.0"},
        {-0.0, "-0.0", "-0.0"},
        {2.5, "2.5", "2.5"},
        {-2.5, "-2.5", "-2.5"},
        {0.1, "0.1", "0.1"},
        {123.456, "123.456", "123.456"},
        {1e15, "1000000000000000.0", "1000000000000000.0"},
        {9999999999999998.0, "9999999999999998.0", "9999999999999998.0"},
        {1e16, "1e16", "1e+16"},
        {1.5e17, "1.5e17", "1.5e+17"},
        {1e20, "1e20", "1e+20"},
        {0.00001, "0.00001", "0.00001"},
        {0.000015, "0.000015", "0.000015"},
        {1e-6, "1e-6", "1e-6"},
        {1.5e-7, "1.5e-7", "1.5e-7"},
        {5e-324, "5e-324", "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e308", "1.7976931348623157e+308"},
    };
    for (const auto& c : cases) {
        std::string a, b;
        append_double(a, c.value, FloatForm::plain_exponent);
        append_double(b, c.value, FloatForm::signed_exponent);
        EXPECT_EQ(a, c.plain);
        EXPECT_EQ(b, c.signed_exp);
    }
}

TEST(JsonText, StringEscapes) {
    std::string out;
    append_json_string(out, "a\"b\\\n\t\x01\x1f/中");
    EXPECT_EQ(out, "\"a\\\"b\\\\\\n\\t\\u0001\\u001f/中\"");
    std::string quoted;
    append_quoted_for_error(quoted, "a\"\\\t\r\n\x01\x7f\xc2\x85é");
    EXPECT_EQ(quoted, "\"a\\\"\\\\\\t\\r\\n\\u{1}\\u{7f}\\u{85}é\"");
}

TEST(JsonText, ValueTreesPrintWithTheEngineNumberForms) {
    auto tree = nlohmann::json::parse(R"({"b":1e16,"a":[3.0,-1,18446744073709551615,"x"]})");
    // The float 3.0 keeps its fraction, and 1e16 has no plus sign, unlike nlohmann's own dump.
    EXPECT_EQ(value_to_text(tree), R"({"a":[3.0,-1,18446744073709551615,"x"],"b":1e16})");
}

TEST(JsonText, ValueTreesPrintIndented) {
    auto tree = nlohmann::json::parse(R"({"b":[1,{"x":null}],"a":{},"c":[],"d":"s"})");
    // Nesting adds two spaces a level, and empty containers stay closed on one line.
    EXPECT_EQ(value_to_pretty_text(tree),
              "{\n  \"a\": {},\n  \"b\": [\n    1,\n    {\n      \"x\": null\n    }\n  ],\n"
              "  \"c\": [],\n  \"d\": \"s\"\n}");
    EXPECT_EQ(value_to_pretty_text(nlohmann::json(5)), "5");
}

}  // namespace
}  // namespace orvane::json
