// The real `orvane` program started as a user starts it: its command line, a missing display and
// a second start while one runs. Each case has its own home and runtime directories.

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <fstream>
#include <thread>
#include <vector>

#include "../program/headless_program.hpp"
#include "platform/process.hpp"
#include "platform/testing/fakes.hpp"

namespace {
using namespace orvane::platform;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using orvane::testing_headless::log_of;
using orvane::testing_headless::start_headless;
using orvane::testing_support::read_file_bytes;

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
        {.program = std::move(program), .args = std::move(args), .env_overrides = std::move(env), .deadline = 60s});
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
    for (std::vector<std::string> args : {std::vector<std::string>{"--bogus"}, {"--headless", "--bogus"}, {"-help"}}) {
        auto refused = run_orvane(args, env);
        EXPECT_EQ(refused.exit_code, 2);
        EXPECT_EQ(refused.stdout_text, "");
        EXPECT_EQ(refused.stderr_text, "orvane: unknown argument '" + args.back() + "'\n" + std::string(kUsageLine));
    }
}

TEST(OrvaneCommandLine, WithoutADisplayItSaysWhyAndPointsToHeadless) {
    fakes::TempDir home;
    // `env -u` takes the variables out of the environment the test itself runs in.
    auto outcome = run_orvane({"-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", ORVANE_EXE},
                              user_env(home.path(), home.path() / "run"), "env");
    EXPECT_FALSE(outcome.term_signal) << "ended by signal " << outcome.term_signal.value_or(0);
    EXPECT_EQ(outcome.exit_code, 1);
    // Its own two lines and nothing else: no part of the program is assembled to complain first.
    EXPECT_EQ(outcome.stderr_text,
              "orvane: cannot open the display: neither DISPLAY nor WAYLAND_DISPLAY is set\n"
              "To run without a window (servers, tests), start it as: orvane --headless\n");
    EXPECT_EQ(outcome.stdout_text, "");
    EXPECT_FALSE(fs::exists(home.path() / "core"));
}

TEST(OrvaneSingleInstance, ASecondStartNamesTheRunningOneAndTheLockGoesWithItsProcess) {
    fakes::TempDir home;
    // One home has one program, whatever runtime directory a start is given, or none.
    auto first = start_headless(home.path(), user_env(home.path(), home.path() / "run-1"));
    ASSERT_TRUE(first);
    const std::string log_before = log_of(home.path());
    const std::string named = "Orvane is already running (pid " + std::to_string(first->pid()) + ")\n";

    for (std::vector<std::string> args : {std::vector<std::string>{"--headless"}, {"--headless", "orvane://open"}}) {
        auto second = run_orvane(args, user_env(home.path(), home.path() / "run-2"));
        EXPECT_EQ(second.exit_code, 1);
        EXPECT_EQ(second.stderr_text, named);
    }
    std::vector<std::string> unset_runtime = {"-u", "XDG_RUNTIME_DIR", ORVANE_EXE, "--headless"};
    auto third = run_orvane(unset_runtime, user_env(home.path(), home.path() / "run-3"), "env");
    EXPECT_EQ(third.exit_code, 1);
    EXPECT_EQ(third.stderr_text, named);
    // The window program hands over, and learns that the running one has no window to show.
    for (std::vector<std::string> args : {std::vector<std::string>{}, {"orvane://open"}}) {
        auto window = run_orvane(args, user_env(home.path(), home.path() / "run-2"));
        EXPECT_EQ(window.exit_code, 1);
        EXPECT_EQ(window.stderr_text, "Orvane is already running (pid " + std::to_string(first->pid()) +
                                          ") without a window (orvane --headless)\n");
    }
    EXPECT_EQ(log_of(home.path()).find("running headless", log_before.size()), std::string::npos)
        << "the later starts ran nothing";

    // Killed without any chance to clean up, it still leaves the lock free.
    first->kill();
    ASSERT_TRUE(first->wait_for(60s));
    // The next start is seen running by its own log line.
    fs::remove(home.path() / "data" / "com.quor.orvane" / "logs" / "Orvane.log");
    auto next = start_headless(home.path(), user_env(home.path(), home.path() / "run-2"));
    ASSERT_TRUE(next);
    ASSERT_EQ(::kill(next->pid(), SIGTERM), 0);
    auto stopped = next->wait_for(60s);
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->exit_code, 0);
}

// Where the config folder cannot hold the instance lock (read-only for a user; here the lock's
// name is taken by a folder, which stops root as well), the lock is taken in the runtime folder
// instead, keyed by the config folder: a second start in that home is still refused.
TEST(OrvaneSingleInstance, AConfigFolderThatCannotHoldTheLockFallsBackToTheRuntimeFolder) {
    fakes::TempDir home;
    fs::create_directories(home.path() / "config" / "com.quor.orvane" / "com.quor.orvane.instance.lock");
    auto first = start_headless(home.path(), user_env(home.path(), home.path() / "run"));
    ASSERT_TRUE(first);
    auto second = run_orvane({"--headless"}, user_env(home.path(), home.path() / "run"));
    EXPECT_EQ(second.exit_code, 1);
    EXPECT_EQ(second.stderr_text, "Orvane is already running (pid " + std::to_string(first->pid()) + ")\n");
    bool keyed = false;
    for (const auto& entry : fs::directory_iterator(home.path() / "run")) {
        const std::string name = entry.path().filename().string();
        keyed = keyed || (name.starts_with("com.quor.orvane.instance-") && name.ends_with(".lock"));
    }
    EXPECT_TRUE(keyed) << "no lock in the runtime folder";
    ASSERT_EQ(::kill(first->pid(), SIGTERM), 0);
    ASSERT_TRUE(first->wait_for(60s));
}

// Running headless, the program maps no GUI toolkit and no web engine: the window module, which
// takes everything else it needs from the program, is not loaded.
TEST(OrvaneHeadless, MapsNoToolkitNoWebEngineAndNotTheWindowModule) {
    fakes::TempDir home;
    auto running = start_headless(home.path(), user_env(home.path(), home.path() / "run"));
    ASSERT_TRUE(running);
    const std::string maps = read_file_bytes("/proc/" + std::to_string(running->pid()) + "/maps");
    ASSERT_NE(maps.find(fs::path(ORVANE_EXE).filename().string()), std::string::npos) << "no maps read";
    for (const char* library : {"libgtk-3", "libgdk-3", "libwebkit2gtk", "libjavascriptcoregtk",
                                "libayatana-appindicator", "orvane-window"}) {
        EXPECT_EQ(maps.find(library), std::string::npos) << library << " is mapped:\n" << maps;
    }
    ASSERT_EQ(::kill(running->pid(), SIGTERM), 0);
    auto stopped = running->wait_for(60s);
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->exit_code, 0);
}

// What the program keeps is the user's alone: its own folders are 0700 and every file it wrote
// in them has no access for group or others, a database left 0644 by an earlier run included.
TEST(OrvanePrivateFiles, EveryFileTheProgramWroteIsTheUsersAlone) {
    fakes::TempDir home;
    const fs::path config = home.path() / "config" / "com.quor.orvane";
    fs::create_directories(config);
    fs::permissions(config, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    std::ofstream(config / "dorvik.db").flush();  // empty: SQLite makes it a database
    fs::permissions(config / "dorvik.db",
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    auto running = start_headless(home.path(), user_env(home.path(), home.path() / "run"));
    ASSERT_TRUE(running);
    const auto limit = std::chrono::steady_clock::now() + 60s;
    while (!fs::exists(config / "settings.json") && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_EQ(::kill(running->pid(), SIGTERM), 0);
    auto stopped = running->wait_for(60s);
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->exit_code, 0);

    std::vector<std::string> files;
    for (const fs::path& own :
         {config, home.path() / "data" / "com.quor.orvane", home.path() / "cache" / "com.quor.orvane"}) {
        ASSERT_TRUE(fs::is_directory(own)) << own;
        EXPECT_EQ(fs::status(own).permissions() & fs::perms::all, fs::perms::owner_all) << own;
        for (const auto& entry : fs::recursive_directory_iterator(own)) {
            const auto mode = entry.symlink_status().permissions();
            const auto open_to_others = mode & (fs::perms::group_all | fs::perms::others_all);
            if (entry.is_directory()) {
                EXPECT_EQ(open_to_others, fs::perms::none) << entry.path();
            } else if (entry.is_regular_file()) {
                files.push_back(entry.path().filename().string());
                EXPECT_EQ(open_to_others, fs::perms::none) << entry.path();
            }
        }
    }
    for (const char* expected : {"dorvik.db", "settings.json", "Orvane.log"}) {
        EXPECT_NE(std::find(files.begin(), files.end(), expected), files.end())
            << expected << " in " << ::testing::PrintToString(files);
    }
}

// Neither the config folder nor the runtime folder can hold the lock: a warning, and it runs.
TEST(OrvaneSingleInstance, WithoutAUsableConfigOrRuntimeFolderItWarnsAndRunsAnyway) {
    fakes::TempDir home;
    auto env = user_env(home.path(), home.path() / "run");
    std::ofstream(home.path() / "not-a-directory") << "x";
    env["XDG_CONFIG_HOME"] = (home.path() / "not-a-directory").string();
    std::ofstream(home.path() / "run-file") << "x";
    env["XDG_RUNTIME_DIR"] = (home.path() / "run-file").string();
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
