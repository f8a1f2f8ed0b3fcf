#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <thread>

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
    env["XDG_RUNTIME_DIR"] = (home / "run").string();  // its own: one instance per runtime directory
    std::filesystem::create_directories(home / "run");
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
    const auto log_path = home.path() / "data" / "com.quor.orvane" / "logs" / "Orvane.log";
    auto read_log = [&] {
        std::ifstream log(log_path);
        return std::string((std::istreambuf_iterator<char>(log)), {});
    };
    auto spawner = make_process_spawner();
    auto child = spawner->start({.program = ORVANE_EXE,
                                 .args = {"--headless"},
                                 .env_overrides = {{"HOME", home.path().string()},
                                                   {"XDG_CONFIG_HOME", (home.path() / "config").string()},
                                                   {"XDG_DATA_HOME", (home.path() / "data").string()},
                                                   {"XDG_CACHE_HOME", (home.path() / "cache").string()},
                                                   {"XDG_RUNTIME_DIR", home.path().string()},
                                                   {"ORVANE_LOG_LEVEL", "info"}},
                                 .deadline = 120s});
    ASSERT_TRUE(child) << child.error().message();
    // Signal only once it is up: a loaded machine may take a while to start it.
    const auto limit = std::chrono::steady_clock::now() + 60s;
    while (read_log().find("running headless") == std::string::npos &&
           std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_EQ(::kill((*child)->pid(), SIGTERM), 0);
    auto outcome = (*child)->wait_for(30s);  // generous: stopping must not hang
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->exit_code, 0);

    const std::string contents = read_log();
    EXPECT_NE(contents.find("[INFO][app_lib] [App] Orvane 0.1.8 running headless"), std::string::npos)
        << contents;
    EXPECT_NE(contents.find("[App] signal 15 received; stopping"), std::string::npos);
}

TEST(Headless, BadWorkerCountAndLevelFallBackToDefaults) {
    fakes::TempDir home;
    auto outcome = run_headless_until_term(
        home.path(), {{"ORVANE_ASYNC_WORKER_THREADS", "lots"}, {"ORVANE_LOG_LEVEL", "loud"}}, "5");
    EXPECT_EQ(outcome.exit_code, 0);
    EXPECT_EQ(outcome.stderr_text.rfind("[Orvane] Invalid ORVANE_LOG_LEVEL=loud;", 0), 0u)
        << outcome.stderr_text;
}

}  // namespace
