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

ProcessFacts process(std::string name, std::vector<std::string> args, std::uint32_t parent, std::uint64_t started,
                     std::optional<std::string> input = std::nullopt, std::optional<std::string> cwd = std::nullopt) {
    ProcessFacts facts{std::move(name), std::nullopt, std::move(args), parent};
    facts.started = started;
    facts.started_unix_ms = started;
    facts.input = std::move(input);
    if (cwd) facts.current_directory = *cwd;
    return facts;
}

// The agent a hook run answers for is a process that outlives the hook: the run walks past every
// process started for it, the shell an agent runs its hook command in ("sh -c", as Claude Code
// does) and whatever reads the hook's own input pipe (a wrapper script that does not exec the
// bridge, `timeout`), up to the agent that writes that pipe, and a wrapper that read that pipe and
// gave the bridge a new one (`tee -a log | bridge`, a here-string, a runner), up to the Claude
// Code above it. A login shell the user typed the
// command into is no such process, nor one that merely shares the bridge's terminal; an
// unreadable parent, or the system's first process, is nobody's agent.
TEST(HookAgentProcess, TheFirstProcessThatOutlivesTheHook) {
    const std::string hook_pipe = "pipe:[7001]";
    const FixedProcessFacts processes({
        {1, process("systemd", {"/sbin/init"}, 0, 1)},
        {40, process("claude", {"claude"}, 1, 4000, "/dev/pts/3")},
        {41, process("sh", {"/bin/sh", "-c", "quor-hook-bridge --provider claude --event stop"}, 40, 4100)},
        {42, process("bash", {"bash", "-lc", "quor-hook-bridge --provider codex --event stop"}, 40, 4200)},
        {43, process("bash", {"-bash"}, 40, 4300, "/dev/pts/3")},
        {44, process("sh", {"/bin/sh", "-c", "quor-hook-bridge"}, 1, 4400)},
        {45, process("zsh", {"zsh", "--login", "script.zsh"}, 40, 4500)},
        {46, process("codex", {"codex"}, 1, 4600)},
        // A wrapper script that runs the bridge and then more, under the agent's "sh -c".
        {47, process("sh", {"/bin/sh", "-c", "~/bin/hook-wrapper.sh"}, 40, 4700, hook_pipe)},
        {48, process("bash", {"/bin/bash", "/home/u/bin/hook-wrapper.sh"}, 47, 4800, hook_pipe)},
        // `timeout 15 quor-hook-bridge …` as the hook command, without a shell.
        {49, process("timeout", {"timeout", "15", "quor-hook-bridge"}, 40, 4900, hook_pipe)},
        // A process on the bridge's terminal is not the hook's for that.
        {50, process("bash", {"bash"}, 40, 5000, "/dev/pts/3")},
        // Agents with no terminal to ask in: Claude Code's print mode, Codex's exec.
        {51, process("claude", {"claude", "-p", "tidy the notes"}, 1, 5100, "/dev/null")},
        {52, process("codex", {"/opt/codex", "exec", "tidy the notes"}, 1, 5200, "/dev/null")},
        {53, process("claude", {"claude", "--print"}, 1, 5300, "/dev/null")},
        // Print mode whose prompts a host program answers (as Claude Code's SDK runs it).
        {54, process("claude", {"claude", "-p", "--permission-prompt-tool", "stdio"}, 1, 5400, "pipe:[77]")},
        // Wrappers that read the hook's pipe and give the bridge a new one: a script's `tee -a log |
        // bridge` or here-string (exec'd by the agent's shell), a Node runner under it.
        {55, process("bash", {"/bin/bash", "/home/u/bin/tee-hook.sh"}, 40, 5500, hook_pipe)},
        {56, process("node", {"node", "/home/u/bin/runner.js"}, 41, 5600, hook_pipe)},
        // A pipe-fed program with no agent above it, and one under a login shell.
        {57, process("runner", {"runner"}, 1, 5700, "pipe:[88]")},
        {58, process("bash", {"bash", "script.sh"}, 43, 5800, "pipe:[89]")},
        // The same wrapper under an agent whose own input is a pipe (as its SDK runs it).
        {59, process("bash", {"/bin/bash", "/home/u/bin/tee-hook.sh"}, 54, 5900, "pipe:[90]")},
        // A pipe-fed script under a program that reads another pipe: no hook's wrapper for that.
        {65, process("bash", {"bash", "script.sh"}, 66, 6500, "pipe:[91]")},
        {66, process("runner", {"runner"}, 40, 6600, "pipe:[92]")},
    });
    struct Row {
        std::uint32_t parent;
        std::optional<std::string> input;
        std::optional<std::uint32_t> agent;
    };
    const Row rows[] = {{41, std::nullopt, 40},          {42, std::nullopt, 40},
                        {43, std::nullopt, 43},          {44, std::nullopt, std::nullopt},
                        {45, std::nullopt, 45},          {46, std::nullopt, 46},
                        {40, std::nullopt, 40},          {77, std::nullopt, std::nullopt},
                        {1, std::nullopt, std::nullopt}, {48, hook_pipe, 40},
                        {48, std::nullopt, 48},          {49, hook_pipe, 40},
                        {50, "/dev/pts/3", 50},          {41, hook_pipe, 40},
                        {55, "pipe:[7002]", 40},         {55, "/tmp/sh-thd.1 (deleted)", 40},
                        {56, "socket:[7003]", 40},       {57, "pipe:[7004]", 57},
                        {58, "pipe:[7005]", 58},         {59, "pipe:[7006]", 54},
                        {65, "pipe:[7007]", 65}};
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.parent << " " << row.input.value_or("-"));
        const auto agent = hook_agent_process(row.parent, processes, HookRun{.input = row.input});
        ASSERT_EQ(agent.has_value(), row.agent.has_value());
        if (!agent) continue;
        EXPECT_EQ(agent->process_id, *row.agent);
        EXPECT_EQ(agent->name, processes.facts(*row.agent)->name);
        EXPECT_EQ(agent->started, processes.facts(*row.agent)->started);
        EXPECT_FALSE(agent->no_terminal);
    }
    for (std::uint32_t without_terminal : {51u, 52u, 53u}) {
        const auto agent = hook_agent_process(without_terminal, processes);
        ASSERT_TRUE(agent.has_value());
        EXPECT_TRUE(agent->no_terminal) << without_terminal;
    }
    EXPECT_FALSE(hook_agent_process(54, processes)->no_terminal);
}

// Codex's terminal UI runs its turns in an app server it manages, which outlives it (its parent is
// then the system's first process): a hook whose runner is that app server answers for the terminal
// UI that owns the session's thread. That is the one started on the thread's id; else, of those
// working in the thread's folder, the newest that started before the thread (whose id begins with
// its time); else the newest there. With no terminal UI there the app server stays the agent: it
// is what runs the session (a client of its own, or an editor's).
TEST(HookAgentProcess, ACodexAppServersTurnsAnswerForTheTerminalUiThatOwnsTheThread) {
    // Thread ids of version 7: their first 48 bits are the time they were made, in milliseconds.
    const std::string thread = "00000000-1388-7000-8000-000000000001";   // made at 5000
    const std::string resumed = "00000000-03e8-7000-8000-000000000002";  // made at 1000
    const std::string hook_pipe = "pipe:[9001]";
    auto table = [&](bool with_uis) {
        std::map<std::uint32_t, ProcessFacts> t{
            {1, process("systemd", {"/sbin/init"}, 0, 1)},
            {60, process("codex", {"/opt/codex", "app-server", "--listen", "unix://", "--managed-daemon"}, 1, 900)},
            {61, process("bash", {"/bin/bash", "/home/u/hook.sh"}, 60, 9000, hook_pipe)},
            // A wrapper that gives the bridge a pipe of its own (`tee -a log | bridge`).
            {62, process("bash", {"/bin/bash", "/home/u/tee-hook.sh"}, 60, 9100, hook_pipe)},
        };
        if (with_uis) {
            t.emplace(70, process("codex", {"/opt/codex"}, 1, 3000, "/dev/pts/1", "/work/a"));
            t.emplace(71, process("codex", {"/opt/codex"}, 1, 4500, "/dev/pts/2", "/work/a"));
            t.emplace(72, process("codex", {"/opt/codex"}, 1, 6500, "/dev/pts/3", "/work/a"));
            t.emplace(73, process("codex", {"/opt/codex"}, 1, 4900, "/dev/pts/4", "/work/b"));
            t.emplace(74, process("codex", {"/opt/codex", "resume", resumed}, 1, 8000, "/dev/pts/5", "/work/a"));
            t.emplace(75, process("node", {"node", "/usr/bin/codex"}, 1, 2900, "/dev/pts/1", "/work/a"));
            t.emplace(76, process("codex", {"/opt/codex"}, 1, 3000, "/dev/pts/6", "/work/d"));
            t.emplace(77, process("codex", {"/opt/codex"}, 1, 6500, "/dev/pts/7", "/work/d"));
            t.emplace(78, process("codex", {"/opt/codex"}, 1, 6100, "/dev/pts/8", "/work/e"));
            t.emplace(79, process("codex", {"/opt/codex"}, 1, 7000, "/dev/pts/9", "/work/e"));
        }
        return FixedProcessFacts(std::move(t));
    };
    const FixedProcessFacts with_uis = table(true), without_uis = table(false);
    struct Row {
        const FixedProcessFacts* processes;
        std::string session;
        std::optional<std::string> cwd;
        std::uint32_t agent;
    };
    const Row rows[] = {
        {&with_uis, thread, "/work/a", 71},   // the newest there before the thread was made
        {&with_uis, thread, "/work/a/", 71},  // the folder as the hook input writes it
        {&with_uis, thread, "/work/d", 76},   // the only one there before the thread was made
        {&with_uis, resumed, "/work/a", 74},  // started on the thread's id
        {&with_uis, thread, "/work/b", 73},   // the only one in its folder
        {&with_uis, thread, "/work/e", 79},   // none before it: the newest there
        {&with_uis, "00000000-0064-7000-8000-000000000003", "/work/b", 73},  // none before it: the only one
        {&with_uis, thread, "/work/c", 60},  // no terminal UI there: the app server runs it
        {&with_uis, thread, std::nullopt, 60},
        {&without_uis, thread, "/work/a", 60},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.session << " " << row.cwd.value_or("-"));
        const auto agent = hook_agent_process(61, *row.processes,
                                              HookRun{.input = hook_pipe, .session_id = row.session, .cwd = row.cwd});
        ASSERT_TRUE(agent.has_value());
        EXPECT_EQ(agent->process_id, row.agent);
        EXPECT_EQ(agent->started, row.processes->facts(row.agent)->started);
    }
    const auto through_tee =
        hook_agent_process(62, with_uis, HookRun{.input = "pipe:[9002]", .session_id = thread, .cwd = "/work/b"});
    ASSERT_TRUE(through_tee.has_value());
    EXPECT_EQ(through_tee->process_id, 73u);
}

}  // namespace
