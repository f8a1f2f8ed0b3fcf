/*
 * Checks the SipHash-1-3 code against the hash built into Python, used as an independent
 * reference. Test inputs travel to a Python process as hexadecimal arguments, and its printed
 * hashes come back one per line to be compared with local results. The last test needs no Python:
 * it checks that different pairs of texts hash apart and that the result has a fixed form.
 */
#include "base/siphash.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace orvane {
namespace {

// Python hashes bytes with zero-key SipHash-1-3 when PYTHONHASHSEED=0: the reference outside us.
// Each case is passed as hexadecimal so every byte value reaches Python unchanged.
std::string python_hashes_of(const std::vector<std::string>& cases) {
    // Python's hash is a signed number, so the mask turns it into the unsigned 64-bit value: -2
    // prints as fffffffffffffffe. A Python built with another algorithm stops at the assert and
    // fails the exit status check below.
    std::string program =
        "import sys\n"
        "assert sys.hash_info.algorithm == 'siphash13', sys.hash_info.algorithm\n"
        "for h in sys.argv[1:]:\n"
        "    print(format(hash(bytes.fromhex(h)) & (2**64-1), '016x'))\n";
    std::string command = "PYTHONHASHSEED=0 /usr/bin/python3 -c \"" + program + "\"";
    for (const auto& bytes : cases) {
        std::string hex;
        // The unsigned type matters: as a negative char, a byte from 0x80 up would give a negative
        // table index. Byte 0xc8 becomes "c8".
        for (unsigned char c : bytes) {
            static constexpr char kHex[] = "0123456789abcdef";
            hex.push_back(kHex[c >> 4]);
            hex.push_back(kHex[c & 15]);
        }
        command += " '" + hex + "'";
    }
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    // The empty result then fails the callers' comparisons, so a missing pipe does not pass
    // unnoticed.
    if (!pipe) return out;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    EXPECT_EQ(::pclose(pipe), 0) << out;
    return out;
}

std::string pair_bytes(std::string_view first, std::string_view second) {
    // The byte 0xff never occurs in UTF-8, so it marks the end of each text: "a","b" becomes 61 ff
    // 62 ff, but "ab","" becomes 61 62 ff ff.
    return std::string(first) + '\xff' + std::string(second) + '\xff';
}

TEST(SipHash13, MatchesPythonForEveryTailLengthAndByteValue) {
    std::vector<std::string> cases;
    std::string growing;
    // SipHash reads blocks of eight bytes, so these lengths cover each tail of 0 to 7 bytes, after
    // as many as four full blocks. Empty input is left out; Python gives 0 for it without hashing.
    for (int length = 1; length <= 33; ++length) {
        // The cast keeps the low byte: length 1 gives 237, length 2 gives 274 - 256 = 18.
        growing.push_back(static_cast<char>(length * 37 + 200));
        cases.push_back(growing);
    }
    std::string all_bytes;
    for (int b = 0; b < 256; ++b) all_bytes.push_back(static_cast<char>(b));
    cases.push_back(all_bytes);
    cases.push_back(pair_bytes("wezterm", "pane=12;socket="));
    cases.push_back(pair_bytes("tmux", "窗口 %3"));
    const std::string python = python_hashes_of(cases);
    std::istringstream lines(python);
    std::string line;
    std::size_t index = 0;
    for (; std::getline(lines, line); ++index) {
        ASSERT_LT(index, cases.size());
        char mine[17];
        std::snprintf(mine, sizeof mine, "%016llx", static_cast<unsigned long long>(siphash13(cases[index])));
        EXPECT_EQ(mine, line) << "case " << index;
    }
    // Catches output with too few lines, which the loop alone would accept.
    EXPECT_EQ(index, cases.size()) << python;
}

TEST(SipHash13, TerminalKeyPairIsTheHashOfBothTextsEachFollowedBy0xFF) {
    const std::string python = python_hashes_of({pair_bytes("wezterm", "pane=3;socket=/run/w.sock")});
    // Python ends its line with a newline, so one is added here.
    EXPECT_EQ(hash_terminal_key_pair("wezterm", "pane=3;socket=/run/w.sock") + "\n", python);
}

TEST(SipHash13, TerminalKeyPairKeepsTheTwoTextsApart) {
    struct Row {
        std::string_view a1, b1, a2, b2;
    };
    // The first two rows join to the same text, "ab" and "weztermm", and differ only in where it
    // is split.
    const Row rows[] = {
        {"a", "b", "ab", ""},
        {"wezterm", "m", "wezter", "mm"},
        {"wezterm", "pane=12;socket=", "wezterm", "pane=012;socket="},
        {"wezterm", "pane=1;socket=", "wezterm", "pane=1;socket=/s"},
    };
    for (const Row& row : rows) {
        const auto left = hash_terminal_key_pair(row.a1, row.b1);
        const auto right = hash_terminal_key_pair(row.a2, row.b2);
        EXPECT_NE(left, right) << row.a1 << "|" << row.b1;
        EXPECT_EQ(left.size(), 16u);
        EXPECT_EQ(left.find_first_not_of("0123456789abcdef"), std::string::npos);
    }
    EXPECT_EQ(hash_terminal_key_pair("x", "y"), hash_terminal_key_pair("x", "y"));
}

}  // namespace
}  // namespace orvane
