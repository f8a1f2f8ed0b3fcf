/*
 * Checks how a process is recognised as Claude Code, from the narrowest input to the widest. A
 * table first tries bare executable names, then a fixed process tree supplies name, path and
 * arguments by pid, and last real child processes are started and looked up by their own pids. The
 * fixed tree is passed in as a second argument; the real children are looked up without it, so the
 * same function then asks the system.
 */
#include "quor_agent_claude/process.hpp"

#include <gtest/gtest.h>

#include "platform/process.hpp"
#include "platform/process_facts.hpp"
#include "platform/testing/fakes.hpp"

namespace quor::claude {
namespace {

namespace fs = std::filesystem;
using orvane::platform::ProcessFacts;
using orvane::platform::fakes::FixedProcessFacts;
using orvane::platform::fakes::TempDir;

TEST(ClaudeExecutableName, Table) {
    struct Case {
        const char* text;
        bool claude;
    };
    // Directory, letter case and a .exe or .cmd ending do not count, but the remaining name has to
    // match whole: "claudette" and "claude-desktop.exe" begin with claude and still fail.
    const Case cases[] = {
        {"claude", true},
        {"Claude.exe", true},
        {"claude-code.exe", true},
        {"C:\\x\\claude-code.cmd", true},
        {"/usr/bin/CLAUDE", true},
        {"claude-desktop.exe", false},
        {"claudette", false},
        {"node", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_claude_executable_name(c.text), c.claude) << c.text;
}

TEST(ClaudeCodeProcess, TableOverAFixedProcessTree) {
    // The facts are name, executable path and arguments, and one of them can be enough. Pid 7 has
    // an unrelated name but a path ending in claude, and pid 3 is plain node given a script under
    // a claude-code folder.
    const FixedProcessFacts tree({
        {1, ProcessFacts{"Claude.exe", std::nullopt, {}}},
        {2, ProcessFacts{"node.exe",
                         fs::path("C:/node/node.exe"),
                         {"node.exe",
                          "C:\\Users\\u\\AppData\\Roaming\\npm\\node_modules\\@anthropic-ai\\claude-code\\cli.js"}}},
        {3, ProcessFacts{"node", fs::path("/usr/bin/node"), {"node", "/opt/tools/claude-code/cli.js"}}},
        {4, ProcessFacts{"bash", fs::path("/bin/bash"), {"bash", "C:\\Tools\\Claude"}}},
        {5, ProcessFacts{"bash", fs::path("/bin/bash"), {"bash", "C:\\Tools\\claudette"}}},
        {6, ProcessFacts{"claude-desktop.exe", fs::path("/opt/claude-desktop.exe"), {"claude-desktop.exe", "--x"}}},
        {7, ProcessFacts{"MainThread", fs::path("/home/u/.local/bin/claude"), {"x"}}},
        {8, ProcessFacts{"sh", fs::path("/bin/sh"), {"sh", "/home/u/.local/share/claude"}}},
        {9, ProcessFacts{"sh", fs::path("/bin/sh"), {"sh", "\xff/claude-code/"}}},
        {0, ProcessFacts{"claude", std::nullopt, {"claude"}}},
    });
    struct Case {
        std::uint32_t pid;
        bool claude;
    };
    // Pid 0 is refused although its facts name claude, and 42 is not in the tree. Pid 9 has a byte
    // that is not UTF-8 before its claude-code folder and does not match.
    const Case cases[] = {{1, true}, {2, true}, {3, true},  {4, true},  {5, false}, {6, false},
                          {7, true}, {8, true}, {9, false}, {0, false}, {42, false}};
    for (const Case& c : cases) EXPECT_EQ(is_claude_code_process(c.pid, tree), c.claude) << c.pid;
}

// Real children: copies of sleep named "claude" and "claude-code" beside a plain sleep and a copy
// named "claudette".
TEST(ClaudeCodeProcess, RealChildrenNamedClaudeBesideOthers) {
    TempDir dir;
    auto spawner = orvane::platform::make_process_spawner();
    auto start_as = [&](const std::string& name) {
        const fs::path copy = dir.path() / name;
        fs::copy_file("/bin/sleep", copy);
        fs::permissions(copy, fs::perms::owner_all);
        orvane::platform::ProcessRequest request;
        request.program = copy.string();
        request.args = {"30"};
        auto child = spawner->start(request);
        EXPECT_TRUE(child.has_value());
        return std::move(*child);
    };
    auto claude = start_as("claude");
    auto claude_code = start_as("claude-code");
    auto claudette = start_as("claudette");
    orvane::platform::ProcessRequest plain;
    plain.program = "/bin/sleep";
    plain.args = {"30"};
    auto sleeper = std::move(*spawner->start(plain));

    EXPECT_TRUE(is_claude_code_process(static_cast<std::uint32_t>(claude->pid())));
    EXPECT_TRUE(is_claude_code_process(static_cast<std::uint32_t>(claude_code->pid())));
    EXPECT_FALSE(is_claude_code_process(static_cast<std::uint32_t>(claudette->pid())));
    EXPECT_FALSE(is_claude_code_process(static_cast<std::uint32_t>(sleeper->pid())));
    EXPECT_FALSE(is_claude_code_process(0));

    // The pid is taken while the child runs, and the wait comes before the lookup because a killed
    // child can stay in the process table until it is collected.
    const auto gone = static_cast<std::uint32_t>(claude->pid());
    claude->kill();
    ASSERT_TRUE(claude->wait_for(std::chrono::seconds(5)).has_value());
    EXPECT_FALSE(is_claude_code_process(gone));
    // Without this the remaining children would sleep out their 30 seconds after the test.
    for (auto* child : {claude_code.get(), claudette.get(), sleeper.get()}) {
        child->kill();
        child->wait_for(std::chrono::seconds(5));
    }
}

}  // namespace
}  // namespace quor::claude
