#include <gtest/gtest.h>

#include <fstream>

#include "platform/process.hpp"
#include "platform/testing/fakes.hpp"

namespace {
using namespace orvane::platform;
using namespace std::chrono_literals;

// Starts `orvane --headless` under `timeout`, which sends SIGTERM after `after`, and reports how
// the program ended.
ProcessOutcome run_headless_until_term(const std::filesystem::path& home,
                                       std::map<std::string, std::string> env,
                                       const char* after = "2") {
    env["HOME"] = home.string();
    env["XDG_CONFIG_HOME"] = (home / "config").string();
    env["XDG_DATA_HOME"] = (home / "data").string();
    env["XDG_CACHE_HOME"] = (home / "cache").string();
    auto spawner = make_process_spawner();
    auto outcome = spawner->run({.program = "timeout",
                                 .args = {"--preserve-status", "-s", "TERM", after, ORVANE_EXE,
                                          "--headless"},
                                 .env_overrides = std::move(env),
                                 .deadline = 30s});
    EXPECT_TRUE(outcome) << outcome.error().message();
    return outcome.value_or(ProcessOutcome{});
}

TEST(Headless, RunsUntilSigtermThenExitsZeroAndLogsToItsFile) {
    fakes::TempDir home;
    const auto start = std::chrono::steady_clock::now();
    auto outcome = run_headless_until_term(home.path(), {{"ORVANE_LOG_LEVEL", "info"}});
    EXPECT_EQ(outcome.exit_code, 0) << outcome.stderr_text;
    // Generous bound: stopping must not hang.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
    EXPECT_NE(outcome.stdout_text.find("[INFO][app_lib] [App] Orvane 0.1.8 running headless"),
              std::string::npos)
        << outcome.stdout_text;

    std::ifstream log(home.path() / "data" / "com.quor.orvane" / "logs" / "Orvane.log");
    std::string contents((std::istreambuf_iterator<char>(log)), {});
    EXPECT_NE(contents.find("running headless"), std::string::npos);
    EXPECT_NE(contents.find("[App] signal 15 received; stopping"), std::string::npos);
}

TEST(Headless, BadWorkerCountAndLevelFallBackToDefaults) {
    fakes::TempDir home;
    auto outcome = run_headless_until_term(
        home.path(), {{"ORVANE_ASYNC_WORKER_THREADS", "lots"}, {"ORVANE_LOG_LEVEL", "loud"}}, "3");
    EXPECT_EQ(outcome.exit_code, 0);
    EXPECT_EQ(outcome.stderr_text.rfind("[Orvane] Invalid ORVANE_LOG_LEVEL=loud;", 0), 0u)
        << outcome.stderr_text;
}

}  // namespace
