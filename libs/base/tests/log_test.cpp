/*
 * Checks how a log level is read from raw text and how the installed level holds back records. One
 * table feeds parse_level and compares both the level and the presence of a warning, while a
 * second test pins the exact warning text. The last test goes through the process-wide sink, so it
 * ends by installing a null one.
 */
#include <gtest/gtest.h>

#include "base/log.hpp"

namespace {
using orvane::log::Level;
using orvane::log::parse_level;

constexpr std::string_view kVar = "ORVANE_LOG_LEVEL";

struct LevelCase {
    // Absent and empty differ: nullopt gives info silently, while "" gives info with a warning.
    std::optional<std::string_view> raw;
    Level expected;
    bool warns;
};

TEST(ParseLevel, Table) {
    const LevelCase cases[] = {
        {std::nullopt, Level::info, false},
        {" Debug ", Level::debug, false},
        {"TRACE", Level::trace, false},
        {"off", Level::off, false},
        {"\u3000warn\u2003", Level::warn, false},  // Unicode white space is trimmed too
        {"verbose", Level::info, true},
        {"", Level::info, true},
        {"   ", Level::info, true},
        {"\xff\xfe", Level::info, false},  // not valid UTF-8: as if absent
        {"ÉRROR", Level::info, true},      // only ASCII letters fold
    };
    for (const auto& c : cases) {
        auto reading = parse_level(kVar, c.raw);
        EXPECT_EQ(reading.level, c.expected) << (c.raw ? *c.raw : "<absent>");
        EXPECT_EQ(reading.warning.has_value(), c.warns) << (c.raw ? *c.raw : "<absent>");
    }
}

TEST(ParseLevel, WarningQuotesTheRawValue) {
    EXPECT_EQ(parse_level(kVar, "verbose").warning,
              "[Orvane] Invalid ORVANE_LOG_LEVEL=verbose; expected off, error, warn, info, debug, "
              "or trace; using info");
    EXPECT_EQ(parse_level(kVar, "").warning,
              "[Orvane] Invalid ORVANE_LOG_LEVEL=; expected off, error, warn, info, debug, or "
              "trace; using info");
    // Trimming serves only the matching; the message keeps both spaces, hence "= loud ;".
    EXPECT_EQ(parse_level(kVar, " loud ").warning,
              "[Orvane] Invalid ORVANE_LOG_LEVEL= loud ; expected off, error, warn, info, debug, "
              "or trace; using info");
}

TEST(LogFacade, LevelGatesRecordsBeforeTheSink) {
    // The sink lambda captures nothing and can reach this list only because it is static. Clearing
    // it keeps a repeated run in one process from seeing old records.
    static std::vector<std::string> seen;
    seen.clear();
    orvane::log::install(
        [](Level, std::string_view target, std::string_view message) {
            seen.push_back(std::string(target) + "|" + std::string(message));
        },
        Level::info);
    orvane::log::write(Level::debug, "t", "dropped");
    orvane::log::write(Level::info, "t", "kept");
    orvane::log::write(Level::error, "t", "kept too");
    orvane::log::install(nullptr, Level::off);
    // Even an error must vanish without a sink, so the list still holds two entries.
    orvane::log::write(Level::error, "t", "no sink");
    EXPECT_EQ(seen, (std::vector<std::string>{"t|kept", "t|kept too"}));
}

}  // namespace
