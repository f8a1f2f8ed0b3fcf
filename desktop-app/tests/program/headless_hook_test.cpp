// The real `orvane --headless` with its hook daemon, reached by the real quor_hook_bridge, each
// with a temporary home and runtime directory.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <boost/asio/io_context.hpp>
#include <fstream>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/local_socket.hpp"
#include "platform/local_socket_server.hpp"
#include "platform/process.hpp"
#include "platform/testing/fakes.hpp"
#include "platform/udp.hpp"
#include "quor_pallo_core/hook_records.hpp"

namespace {
using namespace orvane::platform;
using namespace std::chrono_literals;

constexpr const char* kUser = "headless-hooks";

class HeadlessProgram {
public:
    HeadlessProgram() {
        std::filesystem::create_directories(runtime_dir());
        std::filesystem::permissions(runtime_dir(), std::filesystem::perms::owner_all);
        auto env = environment();
        env["QUOR_PALLO_HOOK_REPORT"] = "0";
        auto child = make_process_spawner()->start(
            {.program = ORVANE_EXE, .args = {"--headless"}, .env_overrides = std::move(env), .deadline = 300s});
        EXPECT_TRUE(child) << child.error().message();
        if (child) child_ = std::move(*child);
    }
    ~HeadlessProgram() {
        if (child_ && !child_->wait_for(0ms)) child_->kill();
    }

    std::filesystem::path runtime_dir() const { return home_.path() / "run"; }
    std::filesystem::path socket_path() const { return runtime_dir() / (std::string("quor-hooks-") + kUser); }
    std::string log_text() const {
        std::ifstream log(home_.path() / "data" / "com.quor.orvane" / "logs" / "Orvane.log");
        return std::string((std::istreambuf_iterator<char>(log)), {});
    }

    // Waits, with a generous limit for a loaded machine, until its hook socket takes clients.
    bool wait_until_serving() const {
        const auto limit = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < limit) {
            if (LocalStreamConnection::connect(socket_path())) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    // Sends `signal` and reports how it ended.
    std::optional<ProcessOutcome> stop_with(int signal) {
        if (!child_ || ::kill(child_->pid(), signal) != 0) return std::nullopt;
        return child_->wait_for(60s);  // generous: stopping must not hang
    }

    std::map<std::string, std::string> environment() const {
        const auto& home = home_.path();
        return {{"HOME", home.string()},
                {"XDG_CONFIG_HOME", (home / "config").string()},
                {"XDG_DATA_HOME", (home / "data").string()},
                {"XDG_CACHE_HOME", (home / "cache").string()},
                {"XDG_RUNTIME_DIR", runtime_dir().string()},
                {"USERNAME", kUser},
                {"ORVANE_LOG_LEVEL", "info"}};
    }

private:
    fakes::TempDir home_;
    std::unique_ptr<ChildProcess> child_;
};

TEST(HeadlessHooks, WithNothingToShowAnApprovalTheBridgeIsAnsweredAtOnce) {
    HeadlessProgram program;
    ASSERT_TRUE(program.wait_until_serving());
    auto udp = UdpReceiver::bind_loopback();
    ASSERT_TRUE(udp.has_value());

    auto env = program.environment();
    env["QUOR_PALLO_HOOK_REPORT"] = "1";
    env["QUOR_PALLO_HOOK_REPORT_ADDR"] = "127.0.0.1:" + std::to_string(udp->port());
    // Bash is left to the user by the default rules. The bridge's own wait for a reply is two
    // minutes; the run's limit here is well below it, so only an answer given at once passes.
    auto outcome = make_process_spawner()->run({.program = QUOR_HOOK_BRIDGE_EXE,
                                                .args = {"--provider", "claude", "--event", "pre-tool-use"},
                                                .env_overrides = std::move(env),
                                                .stdin_text = R"({"session_id":"s-headless","tool_name":"Bash",)"
                                                              R"("tool_input":{"command":"rm -rf build"}})",
                                                .deadline = 60s});
    ASSERT_TRUE(outcome) << outcome.error().message();
    EXPECT_FALSE(outcome->timed_out);
    EXPECT_EQ(outcome->exit_code, 0);
    EXPECT_EQ(outcome->stdout_text, "") << "an ask prints nothing: the agent asks in its terminal";

    std::map<std::string, std::string> stages;
    while (!stages.contains("bridge.complete")) {
        auto datagram = udp->receive(20s);
        ASSERT_TRUE(datagram.has_value()) << "missing stage reports";
        auto report = quor::core::Json::parse(*datagram);
        stages[report["stage"].get<std::string>()] = report.value("outcome", "");
    }
    EXPECT_EQ(stages["bridge.response_result"], "response_received");
    EXPECT_EQ(stages["bridge.complete"], "response_received");

    auto stopped = program.stop_with(SIGTERM);
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->exit_code, 0);
}

// No tool call is granted that the user did not grant: with nobody at the window every call of
// either agent, read-only looking ones included, comes back with nothing printed, so the agent
// asks in its own way.
TEST(HeadlessHooks, NoToolIsAllowedWithoutTheUser) {
    HeadlessProgram program;
    ASSERT_TRUE(program.wait_until_serving());
    const char* const tools[] = {"Read",
                                 "Glob",
                                 "Grep",
                                 "LS",
                                 "NotebookRead",
                                 "read_file",
                                 "list_dir",
                                 "grep_files",
                                 "WebFetch",
                                 "WebSearch",
                                 "NotebookEdit",
                                 "mcp__github__get_file_contents",
                                 "mcp__fs__read_file",
                                 "shell",
                                 "apply_patch",
                                 "exec_command",
                                 "Bash",
                                 "Write",
                                 "Task",
                                 "read",
                                 "Read ",
                                 "SomethingNew",
                                 ""};
    struct Sent {
        std::string session;
        std::string what;
        std::string stdout_text;
    };
    std::vector<Sent> sent;
    int number = 0;
    for (const char* agent : {"claude", "codex"}) {
        for (const char* event : {"pre-tool-use", "permission-request"}) {
            for (const char* tool : tools) {
                const std::string what = std::string(agent) + " " + event + " [" + tool + "]";
                const std::string session = "policy-row-" + std::to_string(number++) + "-end";
                auto outcome = make_process_spawner()->run(
                    {.program = QUOR_HOOK_BRIDGE_EXE,
                     .args = {"--provider", agent, "--event", event},
                     .env_overrides = program.environment(),
                     .stdin_text = R"({"session_id":")" + session + R"(","tool_name":")" + tool +
                                   R"(","tool_input":{"file_path":"/home/someone/private/notes.txt"}})",
                     .deadline = 60s});
                ASSERT_TRUE(outcome) << outcome.error().message();
                ASSERT_FALSE(outcome->timed_out) << what;
                EXPECT_EQ(outcome->exit_code, 0) << what;
                sent.push_back({session, what, outcome->stdout_text});
            }
        }
    }
    const std::string log = program.log_text();
    for (const Sent& s : sent) {
        SCOPED_TRACE(s.what);
        EXPECT_EQ(s.stdout_text, "") << "no approval surface: the agent asks";
        // Codex's pre-tool-use hook comes before its own rules, which are left to decide whoever
        // could be asked here.
        const bool codex_rules = s.what.starts_with("codex pre-tool-use");
        EXPECT_NE(log.find((codex_rules ? "Codex PreToolUse left to Codex's own approval session_id="
                                        : "handing the call back to the agent session_id=") +
                           s.session + " "),
                  std::string::npos);
    }
    EXPECT_EQ(log.find("autoResolved:Allow"), std::string::npos) << log;
}

TEST(HeadlessHooks, AStopSignalRemovesTheHookSocket) {
    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        HeadlessProgram program;
        ASSERT_TRUE(program.wait_until_serving());
        ASSERT_TRUE(std::filesystem::exists(program.socket_path()));
        auto stopped = program.stop_with(signal);
        ASSERT_TRUE(stopped);
        EXPECT_EQ(stopped->exit_code, 0);
        EXPECT_FALSE(std::filesystem::exists(program.socket_path())) << program.log_text();
        // The readiness probes closed without a frame: not worth a warning.
        EXPECT_EQ(program.log_text().find("client error"), std::string::npos) << program.log_text();
    }
}

TEST(HeadlessHooks, ASocketFileThatIsNoLongerItsOwnStays) {
    HeadlessProgram program;
    ASSERT_TRUE(program.wait_until_serving());
    // Someone else now serves at the same path, with a socket file of their own.
    std::filesystem::remove(program.socket_path());
    boost::asio::io_context io;
    auto other = listen_local_socket(io.get_executor(), program.socket_path());
    ASSERT_TRUE(other) << other.error().message();
    struct stat before {};
    ASSERT_EQ(::lstat(program.socket_path().c_str(), &before), 0);

    auto stopped = program.stop_with(SIGTERM);
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->exit_code, 0);
    struct stat after {};
    ASSERT_EQ(::lstat(program.socket_path().c_str(), &after), 0) << "the other file must stay";
    EXPECT_EQ(after.st_ino, before.st_ino);
}

// An agent whose hooks run inside a tmux pane is a session with a location: the real bridge,
// started in a pane of a private tmux server, reaches the program, which binds the pane's
// terminal context under the session (ids and which fields came in the log, never the paths).
TEST(HeadlessHooks, AHookRunInsideTmuxBindsTheSessionsLocation) {
    HeadlessProgram program;
    ASSERT_TRUE(program.wait_until_serving());
    fakes::TempDir tmux_dir;
    const auto socket = tmux_dir.path() / "agents.sock";
    const auto hook_input = tmux_dir.path() / "hook.json";
    std::ofstream(hook_input) << R"({"session_id":"s-in-tmux","prompt":"hello"})";
    auto env = program.environment();
    env["QUOR_PALLO_HOOK_REPORT"] = "0";
    env["TMUX_TMPDIR"] = tmux_dir.path().string();
    const std::string pane_command = std::string("'") + QUOR_HOOK_BRIDGE_EXE +
                                     "' --provider claude --event user-prompt-submit < '" + hook_input.string() +
                                     "'; exec sleep 60";
    auto started =
        make_process_spawner()->run({.program = "/usr/bin/tmux",
                                     .args = {"-S", socket.string(), "new-session", "-d", "-s", "agent", pane_command},
                                     .env_overrides = env,
                                     .deadline = 30s,
                                     .env_removed = {"TMUX", "TMUX_PANE"}});
    ASSERT_TRUE(started && started->exit_code == 0) << (started ? started->stderr_text : started.error().message());
    // The daemon keys a Claude session "claude:<id>"; lookups by the bare id find it through its variants.
    const std::string bound = "[SessionLocation] bound provider=claude-code session_id=claude:s-in-tmux";
    const auto limit = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < limit && program.log_text().find(bound) == std::string::npos) {
        std::this_thread::sleep_for(50ms);
    }
    const std::string log = program.log_text();
    make_process_spawner()->run({.program = "/usr/bin/tmux",
                                 .args = {"-S", socket.string(), "kill-server"},
                                 .env_overrides = env,
                                 .deadline = 30s});
    const auto at = log.find(bound);
    ASSERT_NE(at, std::string::npos) << log;
    const std::string line = log.substr(at, log.find('\n', at) - at);
    EXPECT_NE(line.find("tmux_pane"), std::string::npos) << line;
    EXPECT_NE(line.find("tmux_socket"), std::string::npos) << line;
    EXPECT_EQ(line.find(socket.string()), std::string::npos) << "paths stay out of Info: " << line;
    auto stopped = program.stop_with(SIGTERM);
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->exit_code, 0);
}

}  // namespace
