/*
 * Tests how a request is recognised as a wish to save the selected text. The first test runs a
 * table of requests through detect_save_request_intent with one fixed selection, then varies the
 * selection and the third argument. The second takes a Python script as the reference for
 * normalize_save_request: the samples go out through a temporary file, the script writes its
 * results to another, and the two lists are compared index by index.
 */
#include "local_assistant/save_intent.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace orvane::local_assistant {
namespace {

TEST(SaveIntent, PhraseListsInTheirPrecedence) {
    const std::optional<std::string> selection = "some text";
    struct Case {
        std::string request;
        bool expected;
    };
    // Near pairs mark the limits of the lists: 能保存吗 is refused as a whole request but accepted
    // after 帮我看看, while 要不要保存 is refused after that lead-in too. A bare 保存 is enough, a bare
    // "save" is not, and "Don't" refuses only with the straight apostrophe.
    const std::vector<Case> cases = {
        {"把这段保存一下", true},
        {"不要保存这个", false},
        {"帮我看看要不要保存", false},
        {"please 要不要保存", false},
        {"怎么保存这段文字", false},
        {"How to save this?", false},
        {"能保存吗", false},
        {"帮我看看能保存吗", true},
        {"Save this", true},
        {"SAVE   THIS", true},
        {"save\tthis", true},
        {"Please save it", true},
        {"save", false},
        {"Can you save?", false},
        {"保存", true},
        {"Don't save this", false},
        {"Don\u2019t save this", true},
        {"Write this down", true},
        {"note this", false},
        {"save\u3000this", true},
        {"save\u00a0this", true},
        {"   ", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(detect_save_request_intent(c.request, selection, false), c.expected) << c.request;
    // The same requests that pass in the table fail without a selection, with a selection of
    // whitespace only, or with a true third argument.
    EXPECT_FALSE(detect_save_request_intent("把这段保存一下", std::nullopt, false));
    EXPECT_FALSE(detect_save_request_intent("把这段保存一下", std::string(" \n "), false));
    EXPECT_FALSE(detect_save_request_intent("Save this", selection, true));
}

// The normalisation against Python's own full lower-casing and White_Space set (str.isspace is
// wider than White_Space, so the set is spelled out).
TEST(SaveIntent, NormalisationMatchesPython) {
    // ΣΑΣ ΟΔΟΣ must be lower-cased before its space goes: the Σ ending the first word becomes ς
    // only while no letter follows it, which gives σαςοδος.
    const std::vector<std::string> samples = {"SAVE THIS",
                                              "İstanbul Save",
                                              "ΣΑΣ ΟΔΟΣ",
                                              "Straße ẞ",
                                              "a\u0085b\u1680c\u2000d\u200ae\u2028f\u2029g",
                                              "x\u202fy\u205fz\u3000w",
                                              "tab\there\nline\rcr",
                                              "ǅungla Ǉ",
                                              "\u200bzero width stays",
                                              "ＡＢＣ full width"};
    const auto folder = std::filesystem::temp_directory_path() / ("save-intent-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    {
        std::ofstream input(folder / "in.txt", std::ios::binary);
        // The samples contain line breaks, so \x1e ends each record; the script's [:-1] drops the
        // empty piece after the last one.
        for (const auto& s : samples) input << s << '\x1e';
    }
    std::ofstream(folder / "lower.py") << R"(import sys
ws = set(map(chr, [9,10,11,12,13,32,0x85,0xa0,0x1680] + list(range(0x2000,0x200b)) + [0x2028,0x2029,0x202f,0x205f,0x3000]))
data = open(sys.argv[1], encoding="utf-8").read().split("\x1e")[:-1]
out = open(sys.argv[2], "w", encoding="utf-8")
for s in data:
    s = s.strip("".join(ws)).lower()
    out.write("".join(c for c in s if c not in ws) + "\x1e")
)";
    const std::string command = "/usr/bin/python3 " + (folder / "lower.py").string() + " " +
                                (folder / "in.txt").string() + " " + (folder / "out.txt").string();
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::ifstream output(folder / "out.txt", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(output)), std::istreambuf_iterator<char>());
    std::filesystem::remove_all(folder);
    std::vector<std::string> expected;
    std::size_t start = 0;
    for (std::size_t end; (end = all.find('\x1e', start)) != std::string::npos; start = end + 1)
        expected.push_back(all.substr(start, end - start));
    ASSERT_EQ(expected.size(), samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i)
        EXPECT_EQ(normalize_save_request(samples[i]), expected[i]) << samples[i];
}

}  // namespace
}  // namespace orvane::local_assistant
