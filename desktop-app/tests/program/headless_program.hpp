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
#include "headless_home.hpp"

namespace orvane::testing_headless {

using namespace std::chrono_literals;

// Starts `orvane --headless` and returns once its log says it runs (a loaded machine may take a
// while to start it). A started program's output is discarded; given `stderr_file`, its standard
// error goes there. It runs in `working_dir` when given, else in the test's own.
// What the file given to `start_headless` receives: standard error alone, or all the terminal is
// shown (the log's terminal lines go to standard output, warnings of the start to standard error).
enum class Captured { standard_error, terminal };

inline std::unique_ptr<platform::ChildProcess> start_headless(
    const std::filesystem::path& home, std::map<std::string, std::string> env,
    std::optional<std::filesystem::path> stderr_file = std::nullopt,
    std::optional<std::filesystem::path> working_dir = std::nullopt, Captured captured = Captured::standard_error) {
    platform::ProcessRequest request{.program = ORVANE_EXE,
                                     .args = {"--headless"},
                                     .working_dir = std::move(working_dir),
                                     .env_overrides = std::move(env),
                                     .deadline = 300s};
    if (stderr_file) {
        request.program = "sh";
        request.args = {
            "-c",
            captured == Captured::terminal ? R"(exec "$0" --headless >"$1" 2>&1)" : R"(exec "$0" --headless 2>"$1")",
            ORVANE_EXE, stderr_file->string()};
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

// A loopback port nothing listens on just now, for a server a test tells the program to use. The
// kernel hands out ports in turn; one just released is not handed out again at once.
inline std::uint16_t unused_loopback_port() {
    auto outcome = platform::make_process_spawner()->run(
        {.program = "/usr/bin/python3",
         .args = {"-c", "import socket; s=socket.socket(); s.bind(('127.0.0.1',0)); print(s.getsockname()[1])"}});
    return static_cast<std::uint16_t>(std::stoi(outcome.value().stdout_text));
}

// Stops the program as the session does (SIGTERM); it must end cleanly.
inline void stop_headless(platform::ChildProcess& child) {
    ASSERT_EQ(::kill(child.pid(), SIGTERM), 0);
    auto outcome = child.wait_for(30s);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->exit_code, 0);
}

}  // namespace orvane::testing_headless
