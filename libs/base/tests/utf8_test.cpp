#include <gtest/gtest.h>

#include "base/utf8.hpp"
#include "base/utf8_truncate.hpp"

namespace {
using namespace orvane::utf8;

TEST(Utf8, Validity) {
    const std::pair<std::string_view, bool> cases[] = {
        {"", true},
        {"plain", true},
        {"\xe4\xbd\xa0\xe5\xa5\xbd", true},  // 你好
        {"\xf0\x9f\x8e\xa4", true},          // U+1F3A4
        {"\xc0\xaf", false},                 // overlong '/'
        {"\xed\xa0\x80", false},             // lone surrogate U+D800
        {"\xf4\x90\x80\x80", false},         // above U+10FFFF
        {"\xe4\xbd", false},                 // truncated
        {"\x80", false},                     // stray continuation
        // Long ASCII runs around the multi-byte parts, the faults at and past word boundaries.
        {"01234567", true},
        {"0123456789abcdef\xe4\xbd\xa0"
         "0123456789abcdef",
         true},
        {"0123456789abcdef\x80", false},
        {"01234567\xc0\xaf"
         "01234567",
         false},
        {"0123456789\xe4\xbd", false},
        {"0123456789abcdefghijklmno\xed\xa0\x80xyz", false},
    };
    for (auto [text, valid] : cases) EXPECT_EQ(is_valid(text), valid) << testing::PrintToString(text);
}

TEST(Utf8, TrimsUnicodeWhiteSpaceOnly) {
    EXPECT_EQ(trim_white_space(" \t\u00a0x y\u2029\n"), "x y");
    EXPECT_EQ(trim_white_space("\u200bx"), "\u200bx");  // zero-width space is not white space
    EXPECT_EQ(trim_white_space("\u3000"), "");
    // Texts whose ends are visible ASCII come back whole; any other end is still looked at.
    struct Case {
        std::string_view text, trimmed;
    };
    const Case cases[] = {
        {"a", "a"},           {"a \u3000 b", "a \u3000 b"}, {"a\u00a0", "a"},   {"\u00a0a", "a"},
        {"x\u3000", "x"},     {"~ \t!", "~ \t!"},           {"a\x7f", "a\x7f"}, {"\x7f", "\x7f"},
        {"\u00e9", "\u00e9"}, {"a\x1f", "a\x1f"},           {"", ""},           {" ", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(trim_white_space(c.text), c.trimmed) << c.text;
}

// Characters, not bytes, are counted; "..." stands for what is cut.
TEST(Utf8Truncate, KeepsWhatFitsAndCutsTheRestWithAnEllipsis) {
    const std::string ten_two_byte = "\xC3\xA4\xC3\xB6\xC3\xBC\xC3\xA4\xC3\xB6\xC3\xBC\xC3\xA4\xC3\xB6\xC3\xBC\xC3\xA4";
    const struct {
        std::string text;
        std::size_t max;
        std::string expected;
    } rows[] = {
        {"abcde", 5, "abcde"},
        {"abcdef", 5, "ab..."},
        {ten_two_byte, 10, ten_two_byte},
        {ten_two_byte, 9, ten_two_byte.substr(0, 12) + "..."},
        {"abc", 2, "..."},
        {"", 0, ""},
        {"a", 0, "..."},
        {"abcd", 3, "..."},
    };
    for (const auto& row : rows) EXPECT_EQ(truncate_with_ellipsis(row.text, row.max), row.expected) << row.text;
}

TEST(Utf8ReplaceInvalid, ReplacesEachInvalidSubpart) {
    EXPECT_EQ(replace_invalid("abc"), "abc");
    EXPECT_EQ(replace_invalid("\xE4\xBD\xA0"), "\xE4\xBD\xA0");
    EXPECT_EQ(replace_invalid("a\xFF"
                              "b"),
              "a\xEF\xBF\xBD"
              "b");
    // A truncated three-byte sequence is one replacement, then the next byte stands.
    EXPECT_EQ(replace_invalid("\xE4\xBD"
                              "x"),
              "\xEF\xBF\xBD"
              "x");
    EXPECT_EQ(replace_invalid("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(replace_invalid("0123456789abcdef\xFF"
                              "0123456789abcdef\xE4\xBD\xA0z"),
              "0123456789abcdef\xEF\xBF\xBD"
              "0123456789abcdef\xE4\xBD\xA0z");
}

}  // namespace
