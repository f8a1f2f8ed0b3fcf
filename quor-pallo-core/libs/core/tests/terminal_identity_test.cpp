#include "quor_pallo_core/terminal_identity.hpp"

#include <gtest/gtest.h>

#include <map>

#include "env_lookup.hpp"
#include "platform/testing/fakes.hpp"

namespace {
using namespace quor::core;
using quor::core::testing::env_of;

std::vector<std::string> ids(const TerminalContext& c) {
    std::vector<std::string> out;
    for (const auto& i : c.integrations) out.push_back(i.id);
    return out;
}

BridgeProcessFacts facts() {
    BridgeProcessFacts f;
    f.process_id = 99;
    f.current_directory = "/work";
    return f;
}

TEST(BridgeTerminalContext, EnvironmentThenContext) {
    auto c = bridge_terminal_context(env_of({{"TMUX", "/tmp/s,4242,7"}}), facts(), Json::object());
    EXPECT_EQ(c.platform, "linux");
    EXPECT_EQ(c.process_id, 99u);
    EXPECT_EQ(c.tmux_socket_path, "/tmp/s");
    EXPECT_EQ(c.tmux_server_pid, 4242u);
    EXPECT_EQ(c.tmux_session_id, "7");
    EXPECT_TRUE(c.is_tmux);
    EXPECT_EQ(ids(c), std::vector<std::string>{"tmux"});

    auto no_comma = bridge_terminal_context(env_of({{"TMUX", "/tmp/s"}}), facts(), Json{{"tmux_server_pid", " 17 "}});
    EXPECT_EQ(no_comma.tmux_socket_path, "/tmp/s");
    EXPECT_EQ(no_comma.tmux_server_pid, 17u);

    auto four = bridge_terminal_context(env_of({{"TMUX", "a,x,b,c"}}), facts(), Json{{"tmux_server_pid", 5}});
    EXPECT_EQ(four.tmux_session_id, "b,c");
    EXPECT_EQ(four.tmux_server_pid, 5u);
    for (const char* bad : {"a,-1,b", "a,4294967296,b"}) {
        auto c2 = bridge_terminal_context(env_of({{"TMUX", bad}}), facts(), Json{{"tmux_server_pid", 3}});
        EXPECT_EQ(c2.tmux_server_pid, 3u) << bad;
    }

    auto wt = bridge_terminal_context(env_of({{"WT_SESSION", "abc"}}), facts(), Json::object());
    EXPECT_EQ(wt.terminal_program, "WindowsTerminal");
    EXPECT_FALSE(wt.terminal_bundle_id);
    EXPECT_EQ(ids(wt), std::vector<std::string>{"windows_terminal"});
    EXPECT_EQ(bridge_terminal_context(env_of({{"ConEmuANSI", "OFF"}}), facts(), Json::object()).terminal_program,
              "ConEmu");
    auto cmux = bridge_terminal_context(env_of({{"TERM_PROGRAM", "CMUX"}}), facts(), Json::object());
    EXPECT_TRUE(cmux.is_cmux);
    EXPECT_FALSE(cmux.terminal_bundle_id);
    ASSERT_EQ(ids(cmux), std::vector<std::string>{"cmux"});
    EXPECT_FALSE(cmux.integrations[0].deep_link);

    // A blank variable is absent; the process directory wins over the hook's cwd.
    auto blank =
        bridge_terminal_context(env_of({{"TTY", "   "}}), facts(), Json{{"tty", "/dev/pts/3"}, {"cwd", "/elsewhere"}});
    EXPECT_EQ(blank.tty, "/dev/pts/3");
    EXPECT_EQ(blank.current_directory, "/work");
    for (const Json& ppid : {Json(4321), Json("4321")}) {
        EXPECT_EQ(bridge_terminal_context(env_of({}), facts(), Json{{"parent_process_id", ppid}}).parent_process_id,
                  4321u);
    }
    auto skipped = bridge_terminal_context(env_of({}), facts(),
                                           Json{{"parent_process_id", -4}, {"parentProcessId", 1.5}, {"ppid", 8}});
    EXPECT_EQ(skipped.parent_process_id, 8u);
}

TEST(DaemonTerminalContext, BuiltFromHookContextWhenEnvelopeHasNone) {
    BridgeEnvelope e;
    e.context = Json{{"TERM_PROGRAM", "iTerm.app"}, {"ITERM_SESSION_ID", "w0t0p0:ABC"}};
    auto c = build_terminal_context(e);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->terminal_bundle_id, "com.googlecode.iterm2");
    ASSERT_EQ(c->integrations.size(), 1u);
    EXPECT_EQ(c->integrations[0].deep_link, "iterm2:///reveal?sessionid=w0t0p0%3AABC");

    e.context = Json{{"CMUX_WORKSPACE_ID", "w 1"}, {"CMUX_SURFACE_ID", "s/2"}, {"WEZTERM_PANE", "3"}};
    c = build_terminal_context(e);
    ASSERT_EQ(ids(*c), std::vector<std::string>{"cmux"});
    EXPECT_EQ(c->integrations[0].deep_link, "cmux://workspace/w%201/surface/s%2F2");

    e.context = Json{{"pid", -1}, {"processId", 1.5}};
    EXPECT_FALSE(build_terminal_context(e));

    e.context = Json::object();
    e.terminal_context.tmux_pane = "%3";
    c = build_terminal_context(e);
    EXPECT_EQ(ids(*c), std::vector<std::string>{"tmux"});
    EXPECT_FALSE(c->is_tmux) << "an envelope's own context is used as given";
}

TEST(DaemonTerminalContext, MergeKeepsWhatTheNewerLacks) {
    std::optional<TerminalContext> stored = TerminalContext{};
    stored->tty = "/dev/pts/1";
    stored->is_tmux = true;
    stored->integrations = {{"tmux", {}, {}}};
    TerminalContext newer;
    newer.current_directory = "/x";
    merge_terminal_context(stored, newer);
    EXPECT_EQ(stored->tty, "/dev/pts/1");
    EXPECT_EQ(stored->current_directory, "/x");
    EXPECT_TRUE(stored->is_tmux);
    EXPECT_EQ(stored->integrations.size(), 1u);
}

}  // namespace

namespace {

using orvane::platform::ProcessFacts;
using orvane::platform::fakes::FixedProcessFacts;

ProcessFacts process(std::string name, std::vector<std::string> args, std::uint32_t parent, std::uint64_t started) {
    ProcessFacts facts{std::move(name), std::nullopt, std::move(args), parent};
    facts.started = started;
    return facts;
}

// The agent a hook run answers for is its parent; the shell an agent runs its hook command in
// ("sh -c", as Claude Code does) ends with the hook, so it stands for the process that started it.
// A login shell the user typed the command into is no such shell; an unreadable parent, or the
// system's first process, is nobody's agent.
TEST(HookAgentProcess, TheParentOrWhoStartedTheHooksShell) {
    const FixedProcessFacts processes({
        {1, process("systemd", {"/sbin/init"}, 0, 1)},
        {40, process("claude", {"claude"}, 1, 4000)},
        {41, process("sh", {"/bin/sh", "-c", "quor-hook-bridge --provider claude --event stop"}, 40, 4100)},
        {42, process("bash", {"bash", "-lc", "quor-hook-bridge --provider codex --event stop"}, 40, 4200)},
        {43, process("bash", {"-bash"}, 40, 4300)},
        {44, process("sh", {"/bin/sh", "-c", "quor-hook-bridge"}, 1, 4400)},
        {45, process("zsh", {"zsh", "--login", "script.zsh"}, 40, 4500)},
        {46, process("codex", {"codex"}, 1, 4600)},
    });
    struct Row {
        std::uint32_t parent;
        std::optional<std::uint32_t> agent;
        std::optional<std::string> name;
    };
    const Row rows[] = {{41, 40, "claude"},
                        {42, 40, "claude"},
                        {43, 43, "bash"},
                        {44, std::nullopt, std::nullopt},
                        {45, 45, "zsh"},
                        {46, 46, "codex"},
                        {40, 40, "claude"},
                        {77, std::nullopt, std::nullopt},
                        {1, std::nullopt, std::nullopt}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.parent);
        const auto agent = hook_agent_process(row.parent, processes);
        ASSERT_EQ(agent.has_value(), row.agent.has_value());
        if (!agent) continue;
        EXPECT_EQ(agent->process_id, *row.agent);
        EXPECT_EQ(agent->name, row.name);
        EXPECT_EQ(agent->started, processes.facts(*row.agent)->started);
    }
}

}  // namespace
