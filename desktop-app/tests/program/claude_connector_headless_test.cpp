// The Claude connector in the real `orvane --headless`: the live and past Claude sessions of a home
// holding Claude Code's files, and the hooks the installer writes, run as Claude Code runs them
// (through `sh -c`), reaching the program through the real quor_hook_bridge.

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "agent_integration/claude_hooks.hpp"
#include "headless_program.hpp"
#include "platform/testing/eventually.hpp"
#include "platform/testing/fakes.hpp"
#include "platform/udp.hpp"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::fakes::TempDir;

void put_claude_file(const fs::path& file, std::string_view text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

std::string claude_user_line(std::string_view uuid, std::string_view text, std::string_view cwd) {
    return R"({"type":"user","uuid":")" + std::string(uuid) + R"(","cwd":")" + std::string(cwd) +
           R"(","timestamp":"2025-01-02T03:04:05Z","message":{"role":"user","content":")" + std::string(text) +
           "\"}}\n";
}

TEST(ClaudeConnectorHeadless, TheListingShowsTheLiveAndThePastClaudeSessions) {
    TempDir dir;
    const fs::path home = dir.path();
    // A running Claude Code: a child process named "claude", recorded in a running-session file.
    const fs::path claude = home / "tools" / "claude";
    fs::create_directories(claude.parent_path());
    fs::copy_file("/bin/sleep", claude);
    fs::permissions(claude, fs::perms::owner_all);
    auto spawner = platform::make_process_spawner();
    auto running = spawner->start({.program = claude.string(), .args = {"120"}});
    ASSERT_TRUE(running) << running.error().message();
    const fs::path projects = home / ".claude" / "projects";
    put_claude_file(home / ".claude" / "sessions" / "live.json",
                    R"({"sessionId":"live-session-1","cwd":"/work/app","entrypoint":"cli","pid":)" +
                        std::to_string((*running)->pid()) + "}");
    put_claude_file(projects / "-work-app" / "live-session-1.jsonl",
                    claude_user_line("u1", "fix the build", "/work/app"));
    // A past session: its transcript alone; and a stale running-session file of a process gone.
    put_claude_file(
        projects / "-work-old" / "past-session-1.jsonl",
        "{\"type\":\"ai-title\",\"aiTitle\":\"Old refactor\"}\n" + claude_user_line("p1", "refactor", "/work/old"));
    put_claude_file(home / ".claude" / "sessions" / "gone.json",
                    R"({"sessionId":"past-session-1","cwd":"/work/old","pid":1})");

    auto env = testing_headless::headless_home_environment(home);
    env["ORVANE_CODEX_LIST_AT_START"] = "1";
    env["PATH"] = "/usr/bin:/bin";  // no codex: its listing fails on its own, Claude's does not
    auto program = testing_headless::start_headless(home, env);
    ASSERT_TRUE(program);
    auto log = [&] { return testing_headless::log_of(home); };
    ASSERT_TRUE(testing_support::eventually(
        [&] { return log().find("[ClaudeSessions] claude sessions listing=history") != std::string::npos; }, 60s));
    const std::string text = log();
    EXPECT_NE(text.find("[ClaudeSessions] claude sessions listing=live count=1"), std::string::npos) << text;
    EXPECT_NE(text.find("listing=live id=live-session-1 pid=" + std::to_string((*running)->pid()) + " messages=1"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("listing=history id=live-session-1"), std::string::npos);
    EXPECT_NE(text.find("listing=history id=past-session-1 pid=1 messages=1"), std::string::npos) << text;
    EXPECT_NE(text.find("title=Old refactor"), std::string::npos);
    EXPECT_EQ(text.find("listing=live id=past-session-1"), std::string::npos);
    testing_headless::stop_headless(*program);
    (*running)->kill();
    (*running)->wait_for(5s);
}

// The installed command lines, run through the shell as Claude Code runs them, start the bridge
// at a path holding a blank and a quote, and each event reaches the program with its session id.
TEST(ClaudeConnectorHeadless, InstalledHookCommandsReachTheProgramThroughTheShell) {
    TempDir dir;
    const fs::path home = dir.path();
    const fs::path bridge = home / "it's a dir" / "quor-hook-bridge";
    fs::create_directories(bridge.parent_path());
    fs::copy_file(QUOR_HOOK_BRIDGE_EXE, bridge);
    ASSERT_TRUE(agent_integration::claude_install_hooks(home, bridge));
    const auto settings =
        nlohmann::json::parse(testing_support::read_file_bytes(agent_integration::claude_settings_file(home)));

    auto env = testing_headless::headless_home_environment(home);
    env["USERNAME"] = "claude-hooks";
    auto program = testing_headless::start_headless(home, env);
    ASSERT_TRUE(program);
    const fs::path socket = home / "run" / "quor-hooks-claude-hooks";
    ASSERT_TRUE(testing_support::eventually([&] { return fs::exists(socket); }, 60s));

    auto udp = platform::UdpReceiver::bind_loopback();
    ASSERT_TRUE(udp.has_value());
    env["QUOR_PALLO_HOOK_REPORT"] = "1";
    env["QUOR_PALLO_HOOK_REPORT_ADDR"] = "127.0.0.1:" + std::to_string(udp->port());
    for (const agent_integration::ClaudeHookEvent& event : agent_integration::claude_hook_events()) {
        SCOPED_TRACE(std::string(event.name));
        const auto& groups = settings["hooks"][std::string(event.name)];
        ASSERT_EQ(groups.size(), 1u);
        const std::string command = groups[0]["hooks"][0]["command"].get<std::string>();
        const std::string session = "claude-shell-" + std::string(event.bridge_arg);
        auto outcome = platform::make_process_spawner()->run(
            {.program = "/bin/sh",
             .args = {"-c", command},
             .env_overrides = env,
             .stdin_text = R"({"session_id":")" + session + R"(","hook_event_name":")" + std::string(event.name) +
                           R"(","tool_name":"Read","tool_input":{"file_path":"/etc/hosts"},"cwd":"/work"})",
             .deadline = 60s});
        ASSERT_TRUE(outcome) << outcome.error().message();
        EXPECT_EQ(outcome->exit_code, 0) << outcome->stderr_text;
        std::string complete;
        std::string reported_session;
        while (complete.empty()) {
            auto datagram = udp->receive(20s);
            ASSERT_TRUE(datagram.has_value()) << "missing stage reports";
            auto report = nlohmann::json::parse(*datagram);
            if (report.value("stage", "") == "bridge.complete") {
                complete = report.value("outcome", "");
                reported_session = report.value("session_id", "");
            }
        }
        // Only the two blocking hooks wait for a reply; every other event is delivered and done.
        const bool blocking = event.bridge_arg == "pre-tool-use" || event.bridge_arg == "permission-request";
        EXPECT_EQ(complete, blocking ? "response_received" : "no_response");
        EXPECT_EQ(reported_session, session);
    }
    // The status line runs too and prints its one line.
    auto status = platform::make_process_spawner()->run(
        {.program = "/bin/sh",
         .args = {"-c", settings["statusLine"]["command"].get<std::string>()},
         .env_overrides = env,
         .stdin_text = R"({"session_id":"claude-shell-status","model":{"display_name":"Opus"}})",
         .deadline = 60s});
    ASSERT_TRUE(status);
    EXPECT_EQ(status->exit_code, 0);
    testing_headless::stop_headless(*program);
}

}  // namespace
}  // namespace orvane
