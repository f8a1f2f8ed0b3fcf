#include <gtest/gtest.h>

#include "platform/process.hpp"

// The log level and the filter default are set once per process, so they are checked through the
// real program, each case in a fresh process.
namespace {
using namespace orvane::platform;
using namespace std::chrono_literals;

ProcessOutcome run_orvane(std::map<std::string, std::string> env, std::vector<std::string> args) {
    auto spawner = make_process_spawner();
    auto outcome = spawner->run(
        {.program = ORVANE_EXE, .args = std::move(args), .env_overrides = std::move(env), .deadline = 20s});
    EXPECT_TRUE(outcome) << outcome.error().message();
    return outcome.value_or(ProcessOutcome{});
}

TEST(StartupLogging, InvalidLevelWarnsOnceWithTheRawValue) {
    auto outcome = run_orvane({{"ORVANE_LOG_LEVEL", "verbose"}}, {"--version"});
    EXPECT_EQ(outcome.exit_code, 0);
    EXPECT_EQ(outcome.stderr_text,
              "[Orvane] Invalid ORVANE_LOG_LEVEL=verbose; expected off, error, warn, info, debug, "
              "or trace; using info\n");
    EXPECT_EQ(outcome.stdout_text, "orvane 0.1.8\n");
}

TEST(StartupLogging, ValidLevelIsSilent) {
    auto outcome = run_orvane({{"ORVANE_LOG_LEVEL", " Debug "}}, {"--version"});
    EXPECT_EQ(outcome.stderr_text, "");
}

}  // namespace

#include "app_core/startup_logging.hpp"
#include "platform/environment.hpp"

namespace {

TEST(DefaultLogFilter, SetOnlyWhenAbsent) {
    ::unsetenv("RUST_LOG");
    orvane::app::apply_default_log_filter(orvane::log::Level::trace);
    EXPECT_EQ(orvane::platform::env_var("RUST_LOG"), "trace");

    ::setenv("RUST_LOG", "", 1);
    orvane::app::apply_default_log_filter(orvane::log::Level::debug);
    EXPECT_EQ(orvane::platform::env_var("RUST_LOG"), "") << "an empty value stays empty";
    ::unsetenv("RUST_LOG");
}

}  // namespace
