// The real `orvane` program started as a user starts it: its command line, a missing display and
// a second start while one runs. Each case has its own home and runtime directories.

#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <thread>

#include "../lib/headless_program.hpp"
#include "platform/process.hpp"
#include "platform/testing/fakes.hpp"

namespace {
using namespace orvane::platform;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using orvane::testing_headless::log_of;
using orvane::testing_support::read_file_bytes;
using orvane::testing_headless::start_headless;

constexpr std::string_view kUsageLine = "usage: orvane [--headless] [--version]\n";

// The environment of a user whose home, folders and runtime directory are all under `home`.
std::map<std::string, std::string> user_env(const fs::path& home, const fs::path& runtime_dir) {
    fs::create_directories(runtime_dir);
    fs::permissions(runtime_dir, fs::perms::owner_all);
    return {{"HOME", home.string()},
            {"XDG_CONFIG_HOME", (home / "config").string()},
            {"XDG_DATA_HOME", (home / "data").string()},
            {"XDG_CACHE_HOME", (home / "cache").string()},
            {"XDG_RUNTIME_DIR", runtime_dir.string()},
            {"ORVANE_LOG_LEVEL", "info"}};
}

ProcessOutcome run_orvane(std::vector<std::string> args, std::map<std::string, std::string> env,
                          std::string program = ORVANE_EXE) {
    auto outcome = make_process_spawner()->run(
        {.program = std::move(program), .args = std::move(args), .env_overrides = std::move(env),
         .deadline = 60s});
    EXPECT_TRUE(outcome) << outcome.error().message();
    return outcome.value_or(ProcessOutcome{});
}

TEST(OrvaneCommandLine, HelpPrintsTheUsageAndUnknownArgumentsStayUsageErrors) {
    fakes::TempDir home;
    const auto env = user_env(home.path(), home.path() / "run");
    for (const char* flag : {"--help", "-h"}) {
        SCOPED_TRACE(flag);
        auto help = run_orvane({flag}, env);
        EXPECT_EQ(help.exit_code, 0);
        EXPECT_EQ(help.stderr_text, "");
        EXPECT_TRUE(help.stdout_text.starts_with(kUsageLine)) << help.stdout_text;
        for (const char* named : {"--headless", "--version", "--help", "orvane:"}) {
            EXPECT_NE(help.stdout_text.find(named), std::string::npos) << named;
        }
    }
    for (std::vector<std::string> args :
         {std::vector<std::string>{"--bogus"}, {"--headless", "--bogus"}, {"-help"}}) {
        auto refused = run_orvane(args, env);
        EXPECT_EQ(refused.exit_code, 2);
        EXPECT_EQ(refused.stdout_text, "");
        EXPECT_EQ(refused.stderr_text,
                  "orvane: unknown argument '" + args.back() + "'\n" + std::string(kUsageLine));
    }
}

TEST(OrvaneCommandLine, WithoutADisplayItSaysWhyAndPointsToHeadless) {
    fakes::TempDir home;
    // `env -u` takes the variables out of the environment the test itself runs in.
    auto outcome = run_orvane({"-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", ORVANE_EXE},
                              user_env(home.path(), home.path() / "run"), "env");
    EXPECT_FALSE(outcome.term_signal) << "ended by signal " << outcome.term_signal.value_or(0);
    EXPECT_EQ(outcome.exit_code, 1);
    EXPECT_NE(outcome.stderr_text.find(
                  "orvane: cannot open the display: neither DISPLAY nor WAYLAND_DISPLAY is set\n"),
              std::string::npos)
        << outcome.stderr_text;
    EXPECT_NE(outcome.stderr_text.find("orvane --headless"), std::string::npos)
        << outcome.stderr_text;
    EXPECT_FALSE(fs::exists(home.path() / "core"));
}

TEST(OrvaneSingleInstance, ASecondStartNamesTheRunningOneAndTheLockGoesWithItsProcess) {
    fakes::TempDir first_home, later_home;
    const fs::path runtime_dir = first_home.path() / "run";  // one user: one runtime directory
    auto first = start_headless(first_home.path(), user_env(first_home.path(), runtime_dir));
    ASSERT_TRUE(first);

    for (std::vector<std::string> args : {std::vector<std::string>{"--headless"},
                                          {"--headless", "orvane://open"}}) {
        auto second = run_orvane(args, user_env(later_home.path(), runtime_dir));
        EXPECT_EQ(second.exit_code, 1);
        EXPECT_EQ(second.stderr_text,
                  "Orvane is already running (pid " + std::to_string(first->pid()) + ")\n");
        EXPECT_EQ(log_of(later_home.path()), "") << "the second start ran nothing";
    }

    // Killed without any chance to clean up, it still leaves the lock free.
    first->kill();
    ASSERT_TRUE(first->wait_for(60s));
    auto next = start_headless(later_home.path(), user_env(later_home.path(), runtime_dir));
    ASSERT_TRUE(next);
    ASSERT_EQ(::kill(next->pid(), SIGTERM), 0);
    auto stopped = next->wait_for(60s);
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->exit_code, 0);
}

TEST(OrvaneSingleInstance, WithoutAUsableRuntimeDirectoryItWarnsAndRunsAnyway) {
    fakes::TempDir home;
    auto env = user_env(home.path(), home.path() / "run");
    std::ofstream(home.path() / "not-a-directory") << "x";
    env["XDG_RUNTIME_DIR"] = (home.path() / "not-a-directory").string();
    const fs::path stderr_file = home.path() / "stderr";
    auto running = start_headless(home.path(), env, stderr_file);
    ASSERT_TRUE(running);
    // Up and still running: the warning did not end the program, which stops as usual.
    EXPECT_FALSE(running->wait_for(0ms)) << "it ended after the warning";
    ASSERT_EQ(::kill(running->pid(), SIGTERM), 0);
    auto stopped = running->wait_for(60s);
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->exit_code, 0);
    const std::string stderr_text = read_file_bytes(stderr_file);
    EXPECT_TRUE(stderr_text.starts_with("[Orvane] Instance lock unavailable (")) << stderr_text;
}

}  // namespace
