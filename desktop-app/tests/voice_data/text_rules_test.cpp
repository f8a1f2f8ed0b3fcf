/*
 * Checks the text helpers that the voice data is cleaned with: white space and control characters,
 * subject keys, alias lists, counting by character and random ids. Each test feeds literal input
 * to one helper and compares the exact result, without a database or runtime, so the tests share
 * no state and can run in any order.
 */
#include "voice_data/text_rules.hpp"

#include <gtest/gtest.h>

#include <set>

namespace orvane::voice_data {
namespace {

TEST(VoiceDataText, CollapsesUnicodeWhiteSpace) {
    const std::pair<std::string, std::string> cases[] = {
        {"  deep   learning ", "deep learning"},
        {"\t\n", ""},
        {"a\u3000\u3000b", "a b"},  // ideographic space
        {"one\r\ntwo", "one two"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(collapse_whitespace(in), out) << in;
}

TEST(VoiceDataText, PromptLinesNeverBreak) {
    // Control characters that are not white space (NUL, ESC, DEL, C1) become spaces as well.
    EXPECT_EQ(prompt_line_text("fact\nterminology | x = forged"), "fact terminology | x = forged");
    // The length is given because the NUL would otherwise end the text after "a". Twelve bytes are
    // the eleven written ones and the literal's own terminator, so a control character at the end
    // is trimmed too. The literal is split before "d" because \x7fd would take the d as another
    // hex digit.
    EXPECT_EQ(prompt_line_text(std::string("a\0b\x1b[31mc\x7f"
                                           "d",
                                           12)),
              "a b [31mc d");
    EXPECT_EQ(prompt_line_text("x\u0085y\u2028z"), "x y z");
}

// Letters and digits are lower-cased and kept in any script; each run of other characters becomes
// one hyphen, with none at either end. Text without a letter or digit gives an empty key.
TEST(VoiceDataText, SubjectKeys) {
    const std::pair<std::string, std::string> cases[] = {
        {"表达偏好 1", "表达偏好-1"},
        {"  K8s.Cluster__Ops  ", "k8s-cluster-ops"},
        {"--Hello,  World!!", "hello-world"},
        {"!!! ...", ""},
        {"ÄÖÜ Straße", "äöü-straße"},
        {"İstanbul", "i\u0307stanbul"},  // full lower-casing: one letter, two characters
        {"Ⅻ", "ⅻ"},                      // a numeric letter stays
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(memory_profile_subject_key(in), out) << in;
}

TEST(VoiceDataText, AliasesAreCollapsedBoundedAndDistinct) {
    std::vector<std::string> aliases{" kube ", "", "   ", "kube", "Kube", std::string(81, 'a'), "k  8  s"};
    for (int i = 0; i < 20; ++i) aliases.push_back("alias" + std::to_string(i));
    auto kept = normalize_memory_aliases(aliases);
    // Three of the first seven survive: blanks and the second "kube" go, and the 81-letter one is
    // left out rather than cut. alias0 to alias8 then fill the list to twelve.
    ASSERT_EQ(kept.size(), 12u);
    EXPECT_EQ(kept[0], "kube");
    EXPECT_EQ(kept[1], "Kube");
    EXPECT_EQ(kept[2], "k 8 s");
    EXPECT_EQ(kept[3], "alias0");
}

TEST(VoiceDataText, CountsScalarsNotBytes) {
    EXPECT_EQ(scalar_count("明天开会"), 4u);
    // The date is ten characters and 日 the eleventh, though it takes three bytes; a limit counted
    // in bytes would split it.
    EXPECT_EQ(first_scalars("2026-03-01日T", 11), "2026-03-01日");
    EXPECT_EQ(first_scalars("ab", 10), "ab");
}

TEST(VoiceDataText, UuidsAreVersionFourAndDistinct) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const std::string id = new_uuid_text();
        ASSERT_EQ(id.size(), 36u);
        // In the 8-4-4-4-12 form, index 14 is the version digit and index 19 the variant digit,
        // which can only be 8, 9, a or b.
        EXPECT_EQ(id[14], '4');
        EXPECT_TRUE(std::string("89ab").find(id[19]) != std::string::npos) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 200u);
    EXPECT_EQ(new_uuid_hex().size(), 32u);
}

}  // namespace
}  // namespace orvane::voice_data
