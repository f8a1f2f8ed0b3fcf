/*
 * Checks the log line format, the noise filter and the installed logger from end to end. The first
 * tests call the formatting and filtering functions directly; the later ones install a logger on a
 * temporary directory, write through the macros and read the file back. Time zone, sink and
 * directories are shared process or system state, so each test that changes one puts it back or
 * removes it at its end.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>

#include "base/logging.hpp"

namespace {
using namespace orvane;
using namespace orvane::logging;

TEST(FormatLogLine, BracketedTimestampLevelAndTarget) {
    const auto line = format_log_line(std::chrono::system_clock::now(), log::Level::info, "app_lib",
                                      "[Runtime] Orvane async runtime workers=4");
    EXPECT_TRUE(std::regex_match(
        line,
        std::regex(
            R"(\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[[+-]\d{2}:\d{2}\]\[INFO\]\[app_lib\] \[Runtime\] Orvane async runtime workers=4)")))
        << line;
    // A default time point is the clock's epoch, whose printed date and offset depend on the local
    // zone, so only the part after the timestamp is looked for.
    EXPECT_NE(format_log_line({}, log::Level::warn, "x", "m").find("[WARN][x] m"), std::string::npos);
}

TEST(LocalTimestamp, OffsetIsWrittenWithAColon) {
    ::setenv("TZ", "Asia/Shanghai", 1);
    ::tzset();
    // 2025-01-31 06:03:07 UTC is 14:03:07 in UTC+8.
    const auto when = std::chrono::sys_days{std::chrono::year{2025} / 1 / 31} + std::chrono::hours{6} +
                      std::chrono::minutes{3} + std::chrono::seconds{7};
    // A non-fatal check: on a mismatch the test still goes on to drop the zone, which would
    // otherwise leak into later tests.
    EXPECT_EQ(local_timestamp_text(when), "[2025-01-31][14:03:07][+08:00]");
    ::unsetenv("TZ");
    ::tzset();
}

TEST(FilterNoisyLogRecords, DropsOnlyInfoOfTheChattyTargets) {
    const std::tuple<log::Level, std::string_view, bool> cases[] = {
        {log::Level::info, kInputSynthesisTarget, false},
        {log::Level::info, "platform::input_synthesis::xtest", false},
        {log::Level::warn, kInputSynthesisTarget, true},
        {log::Level::debug, kInputSynthesisTarget, true},
        {log::Level::info, kAgentRunnerTarget, false},
        {log::Level::error, kAgentRunnerTarget, true},
        {log::Level::info, "app_lib", true},
    };
    // The filter is stricter by target, not by severity: info is dropped for a chatty target and
    // for the "::xtest" target below it, yet the less severe debug passes here and is left to the
    // level check.
    for (auto [level, target, keep] : cases) {
        EXPECT_EQ(filter_noisy_log_records(level, target), keep) << target;
    }
}

TEST(InstallLogging, WritesFormattedFilteredLinesToTheLogFile) {
    // The process id keeps test processes running at the same time out of each other's files.
    const auto dir = std::filesystem::temp_directory_path() / ("orvane-logging-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    ASSERT_TRUE(install_logging({.level = log::Level::info, .log_dir = dir, .to_stdout = false}));
    ORVANE_LOG_INFO("app_lib", "hello {}", 42);
    ORVANE_LOG_DEBUG("app_lib", "below the level");
    ORVANE_LOG_INFO(kInputSynthesisTarget, "chatty");
    ORVANE_LOG_WARN(kInputSynthesisTarget, "kept warning");
    log::install(nullptr, log::Level::off);

    std::ifstream file(dir / kLogFileName);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    // Four records went in: the debug one is below the level and the chatty info one is filtered,
    // which leaves two. The check is fatal because the next lines index both.
    ASSERT_EQ(lines.size(), 2u);
    // The line starts with the current time, so only its end can be compared.
    EXPECT_TRUE(lines[0].ends_with("[INFO][app_lib] hello 42")) << lines[0];
    EXPECT_TRUE(lines[1].ends_with("[WARN][platform::input_synthesis] kept warning")) << lines[1];
    std::filesystem::remove_all(dir);
}

TEST(InstallLogging, TheTerminalCanBeToldLessThanTheFileKeeps) {
    const auto dir =
        std::filesystem::temp_directory_path() / ("orvane-logging-terminal-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // Capturing starts before the logger is installed and ends after it is removed, so everything
    // it prints falls inside.
    testing::internal::CaptureStdout();
    ASSERT_TRUE(install_logging(
        {.level = log::Level::info, .log_dir = dir, .to_stdout = true, .stdout_level = log::Level::warn}));
    ORVANE_LOG_INFO("app_lib", "only in the file");
    ORVANE_LOG_WARN("app_lib", "a warning");
    ORVANE_LOG_ERROR("app_lib", "an error");
    log::install(nullptr, log::Level::off);
    const std::string shown = testing::internal::GetCapturedStdout();

    EXPECT_EQ(shown.find("only in the file"), std::string::npos) << shown;
    EXPECT_NE(shown.find("[WARN][app_lib] a warning"), std::string::npos) << shown;
    EXPECT_NE(shown.find("[ERROR][app_lib] an error"), std::string::npos) << shown;
    std::ifstream file(dir / kLogFileName);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    // The stdout level narrows the terminal alone: the file has all three records, the terminal
    // two.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(lines[0].ends_with("[INFO][app_lib] only in the file")) << lines[0];
    std::filesystem::remove_all(dir);
}

}  // namespace
