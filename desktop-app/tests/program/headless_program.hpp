#pragma once

// `orvane --headless` started as a user starts it, for the tests that watch it from the outside.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <csignal>
#include <string>
#include <thread>

#include "platform/process.hpp"
#include "platform/testing/files.hpp"

namespace orvane::testing_headless {

using namespace std::chrono_literals;

using testing_support::read_file_bytes;

// The program's log, for a user whose XDG_DATA_HOME is `home`/data.
inline std::string log_of(const std::filesystem::path& home) {
    return read_file_bytes(home / "data" / "com.quor.orvane" / "logs" / "Orvane.log");
}

// Starts `orvane --headless` and returns once its log says it runs (a loaded machine may take a
// while to start it). A started program's output is discarded; given `stderr_file`, its standard
// error goes there. It runs in `working_dir` when given, else in the test's own.
inline std::unique_ptr<platform::ChildProcess> start_headless(
    const std::filesystem::path& home, std::map<std::string, std::string> env,
    std::optional<std::filesystem::path> stderr_file = std::nullopt,
    std::optional<std::filesystem::path> working_dir = std::nullopt) {
    platform::ProcessRequest request{.program = ORVANE_EXE,
                                     .args = {"--headless"},
                                     .working_dir = std::move(working_dir),
                                     .env_overrides = std::move(env),
                                     .deadline = 300s};
    if (stderr_file) {
        request.program = "sh";
        request.args = {"-c", R"(exec "$0" --headless 2>"$1")", ORVANE_EXE, stderr_file->string()};
    }
    auto child = platform::make_process_spawner()->start(request);
    EXPECT_TRUE(child) << child.error().message();
    if (!child) return nullptr;
    const auto limit = std::chrono::steady_clock::now() + 120s;
    while (log_of(home).find("running headless") == std::string::npos && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_NE(log_of(home).find("running headless"), std::string::npos);
    return std::move(*child);
}

// A new user's folders under `dir` (the runtime folder private, as a session's is), with the log at
// info level so that tests can read what the program says.
inline std::map<std::string, std::string> headless_home_environment(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir / "run");
    std::filesystem::permissions(dir / "run", std::filesystem::perms::owner_all);
    return {{"HOME", dir.string()},
            {"XDG_CONFIG_HOME", (dir / "config").string()},
            {"XDG_DATA_HOME", (dir / "data").string()},
            {"XDG_CACHE_HOME", (dir / "cache").string()},
            {"XDG_RUNTIME_DIR", (dir / "run").string()},
            {"ORVANE_LOG_LEVEL", "info"}};
}

// A loopback port nothing listens on just now, for a server a test tells the program to use. The
// kernel hands out ports in turn; one just released is not handed out again at once.
inline std::uint16_t unused_loopback_port() {
    auto outcome = platform::make_process_spawner()->run(
        {.program = "/usr/bin/python3",
         .args = {"-c", "import socket; s=socket.socket(); s.bind(('127.0.0.1',0)); print(s.getsockname()[1])"}});
    return static_cast<std::uint16_t>(std::stoi(outcome.value().stdout_text));
}

// The local API's port, from the log's listening line.
inline std::optional<std::uint16_t> local_api_port_in(const std::string& log) {
    static const std::regex line(R"(\[LocalApi\] loopback API listening base_url=http://127\.0\.0\.1:(\d+) )");
    std::smatch match;
    if (!std::regex_search(log, match, line)) return std::nullopt;
    return static_cast<std::uint16_t>(std::stoul(match[1]));
}

// Stops the program as the session does (SIGTERM); it must end cleanly.
inline void stop_headless(platform::ChildProcess& child) {
    ASSERT_EQ(::kill(child.pid(), SIGTERM), 0);
    auto outcome = child.wait_for(30s);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->exit_code, 0);
}

}  // namespace orvane::testing_headless
