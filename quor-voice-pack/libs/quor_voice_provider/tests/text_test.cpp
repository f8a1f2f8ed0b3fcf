/*
 * Pins header checking, Base64, trimming, word comparison and JSON depth with literal inputs and
 * results. The tests share no state, and the table-driven ones print the input on failure to
 * identify the row.
 */
#include <gtest/gtest.h>

#include "quor_voice_provider/text.hpp"

namespace {
using namespace quor::voice;

TEST(HeaderValue, RefusesControlBytes) {
    EXPECT_TRUE(is_valid_header_value("Bearer abc\tdef"));
    EXPECT_TRUE(is_valid_header_value("\xC3\xA9"));
    EXPECT_FALSE(is_valid_header_value("a\r\nX-Evil: 1"));
    EXPECT_FALSE(is_valid_header_value("a\n"));
    EXPECT_FALSE(is_valid_header_value("a\x7F"));
    // The explicit length keeps the embedded NUL in the view; a plain literal would end after "a".
    EXPECT_FALSE(is_valid_header_value(std::string_view("a\0b", 3)));
}

TEST(Base64, PaddedStandardAlphabet) {
    EXPECT_EQ(base64_encode(""), "");
    EXPECT_EQ(base64_encode("f"), "Zg==");
    EXPECT_EQ(base64_encode("fo"), "Zm8=");
    EXPECT_EQ(base64_encode("foo"), "Zm9v");
    EXPECT_EQ(base64_encode("user:p%40ss"), "dXNlcjpwJTQwc3M=");
    // These bytes split into the 6-bit groups 62, 63 and 60, which covers both symbols a URL-safe
    // alphabet would replace.
    EXPECT_EQ(base64_encode("\xFB\xFF"), "+/8=");
}

TEST(Trim, UnicodeWhiteSpace) {
    EXPECT_EQ(trim_unicode("\xE3\x80\x80 hi\xC2\xA0\n"), "hi");
    EXPECT_EQ(trim_ascii("  x y \t"), "x y");
}

TEST(ComparableWords, CaseAndPunctuationAndSpacingDoNotCount) {
    // Some literals are split before an "e", which would otherwise be read as another digit of the
    // hex escape.
    const std::pair<std::string, std::string> cases[] = {
        {"Hello, world.", "hello world"},
        {"  hello   WORLD!! ", "hello world"},
        {"\xC3\x89t\xC3\xA9 \xE2\x80\x94 Stra\xC3\x9F"
         "e",
         "\xC3\xA9t\xC3\xA9 stra\xC3\x9F"
         "e"},
        {"\xE4\xBD\xA0\xE5\xA5\xBD\xE3\x80\x82", "\xE4\xBD\xA0\xE5\xA5\xBD"},
        {"...", ""},
        {"a\xFF", "a\xFF"},  // invalid UTF-8 stays as it is
    };
    for (const auto& [text, words] : cases) EXPECT_EQ(comparable_words(text), words) << text;
}

}  // namespace

TEST(JsonNesting, CountsOnlyBracketsOutsideStrings) {
    struct Row {
        std::string text;
        std::size_t limit;
        bool deeper;
    };
    // Depth counts brackets open at once: the first text opens an object, an array and an object,
    // so it reaches 3, which passes limit 3 and exceeds 2. Brackets need not be closed to count.
    const Row rows[] = {
        {R"({"a":[1,{"b":2}]})", 3, false},
        {R"({"a":[1,{"b":2}]})", 2, true},
        {R"([[],[],[]])", 2, false},                      // siblings do not add up
        {R"({"t":"[[[[{{{{"})", 1, false},                // brackets in a string
        {R"({"t":"say \"[[[\" [[["})", 1, false},         // escaped quotes keep the string open
        {R"({"t":"ends in a backslash\\"}[[)", 1, true},  // an escaped backslash closes it
        {std::string(129, '['), kMaxServiceJsonDepth, true},
        {std::string(128, '['), kMaxServiceJsonDepth, false},
        {"", 0, false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(json_nests_deeper_than(row.text, row.limit), row.deeper) << row.text;
    }
}
