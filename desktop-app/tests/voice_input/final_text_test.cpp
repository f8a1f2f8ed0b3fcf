/*
 * Checks, through tables of inputs and expected results, the helpers that part recognised speech
 * from the recogniser's error text, choose which transcript becomes a turn's final text, and
 * measure text in characters. The tables go from narrow to wide: the split cuts one string, the
 * separation also tells missing speech from empty speech, and the resolution falls back from a
 * primary text to a segment final and then to a partial.
 */
#include "voice_input/final_text.hpp"

#include <gtest/gtest.h>

namespace {
using namespace orvane::voice_input;

// Without a marker `diagnostic` is nullopt and the text must come back untouched, outer spaces
// included; a cut also removes the white space before the marker.
struct SplitCase {
    std::string input;
    std::string text;
    std::optional<std::string> diagnostic;
};

TEST(SplitAsrDiagnosticSuffix, CutsAtTheEarliestOfTheFiveMarkers) {
    const SplitCase cases[] = {
        {"hello world", "hello world", std::nullopt},
        {"  text  ", "  text  ", std::nullopt},
        {"hello world \nASR error: Timeout waiting next packet", "hello world",
         "ASR error: Timeout waiting next packet"},
        {"hi ASR engine error: gone", "hi", "ASR engine error: gone"},
        {"protocol error: ASR error: closed", "", "protocol error: ASR error: closed"},
        {"a Timeout waiting next packet", "a", "Timeout waiting next packet"},
        {"xxHandle response: pre-handleyy", "xx", "Handle response: pre-handleyy"},
        {"ASR error: 1006", "", "ASR error: 1006"},
        {"asr error: lower case is speech", "asr error: lower case is speech", std::nullopt},
        // The earliest match wins, not the first marker of the list.
        {"w Timeout waiting next packet then ASR error: x", "w", "Timeout waiting next packet then ASR error: x"},
        {"你好ASR error: x", "你好", "ASR error: x"},
        {"", "", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto split = split_asr_diagnostic_suffix(c.input);
        EXPECT_EQ(split.text, c.text) << c.input;
        EXPECT_EQ(split.diagnostic, c.diagnostic) << c.input;
    }
    // The offset counts bytes: each Chinese character takes three in UTF-8, so the marker starts
    // at 6, not at 2.
    EXPECT_EQ(find_asr_diagnostic_start("你好ASR error: x"), 6u);
}

// An empty transcript gives an empty text, but a lone diagnostic gives nullopt, meaning nothing
// was spoken. Outer spaces are trimmed only when a diagnostic was cut off.
TEST(SeparateTurnFinalText, SpokenTextOrNothingOrOnlyTheDiagnostic) {
    const struct {
        const char* transcript;
        TurnFinalText expected;
    } cases[] = {
        {"hello", {"hello", std::nullopt}},
        {"  hello  ", {"  hello  ", std::nullopt}},
        {" hello \nASR error: Timeout waiting next packet ", {"hello", "ASR error: Timeout waiting next packet"}},
        {"", {"", std::nullopt}},
        {" \u3000 ", {" \u3000 ", std::nullopt}},
        {"ASR error: 1006", {std::nullopt, "ASR error: 1006"}},
        {" \n protocol error: ASR error: closed \n", {std::nullopt, "protocol error: ASR error: closed"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(separate_turn_final_text(c.transcript), c.expected) << c.transcript;
    }
}

// The first flag of `expected` says that the segment final supplied the text, the second that the
// partial did.
struct ResolveCase {
    std::string primary;
    std::optional<std::string> segment_final, partial;
    ResolvedFinalText expected;
};

TEST(ResolveFinalText, PrimaryThenSegmentFinalThenPartial) {
    const ResolveCase cases[] = {
        {"hello", "other", "h", {"hello", false, false}},
        {"ASR error: x", "hi", "h", {"hi", true, false}},
        {" ", " ", " hey ", {" hey ", false, true}},
        {"ASR error: x", std::nullopt, std::nullopt, {"ASR error: x", false, false}},
        {"hello ASR error: x", "other", std::nullopt, {"hello ASR error: x", false, false}},
        {"", std::nullopt, "", {"", false, false}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(resolve_final_text(c.primary, c.segment_final, c.partial), c.expected) << c.primary;
    }
}

TEST(TextMeasures, CountCharactersNotBytes) {
    EXPECT_EQ(char_count("你好"), 2u);
    // Counted in bytes, a prefix of 2 would end inside the first character.
    EXPECT_EQ(char_prefix("你好吗", 2), "你好");
    EXPECT_EQ(char_prefix("ab", 64), "ab");
    EXPECT_TRUE(is_blank("\u3000 \t"));
    EXPECT_FALSE(is_blank(" a "));
}

}  // namespace
