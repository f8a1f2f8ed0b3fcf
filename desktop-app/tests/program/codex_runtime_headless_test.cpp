// The real `orvane --headless` owning a Codex app server: a stand-in `codex` on PATH, started
// through the start-up entry, and the program's exit with that server running, stopped, or never
// answering. Each run has a temporary home.

#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "platform/process.hpp"
#include "platform/testing/eventually.hpp"
#include "platform/testing/fakes.hpp"
#include "program/shutdown.hpp"

namespace {
using namespace orvane::platform;
using namespace std::chrono_literals;

using orvane::testing_headless::unused_loopback_port;

// Runs `pgrep -g`, which prints one pid per line, and returns those lines. The exit code is not
// looked at: pgrep exits non-zero when nothing matches, and that is simply an empty list. A pgrep
// that could not be run gives an empty list as well.
std::vector<std::string> process_group_members(int pgid) {
    auto outcome = make_process_spawner()->run({.program = "pgrep", .args = {"-g", std::to_string(pgid)}});
    std::vector<std::string> pids;
    std::istringstream lines(outcome ? outcome->stdout_text : "");
    for (std::string line; std::getline(lines, line);) pids.push_back(line);
    return pids;
}

// One run of the program with its own home, port and child process. The constructor starts it, the
// tests wait on its log and pid file, and stop_with ends it; the destructor kills it if a test
// left early.
class CodexOwningProgram {
public:
    // Entries in `extra` replace the defaults of the same name from environment(). A test that
    // overrides ORVANE_CODEX_APP_SERVER therefore moves the program off port_, while port() still
    // returns port_.
    explicit CodexOwningProgram(std::map<std::string, std::string> extra = {}) {
        std::filesystem::create_directories(home_.path() / "bin");
        std::filesystem::create_directories(home_.path() / "run");
        // The XDG base directory rules want a runtime directory that its owner alone can access.
        std::filesystem::permissions(home_.path() / "run", std::filesystem::perms::owner_all);
        std::filesystem::create_symlink(FAKE_CODEX_APP_SERVER, home_.path() / "bin" / "codex");
        auto env = environment();
        for (auto& [name, value] : extra) env[name] = value;
        auto child = make_process_spawner()->start(
            {.program = ORVANE_EXE, .args = {"--headless"}, .env_overrides = std::move(env), .deadline = 300s});
        // GoogleTest's fatal assertions cannot be used in a constructor. After a failed start
        // child_ stays null, and stop_with then returns nullopt.
        EXPECT_TRUE(child) << child.error().message();
        if (child) child_ = std::move(*child);
    }
    ~CodexOwningProgram() {
        // A zero wait only asks whether the program has ended; no outcome means it is still
        // running.
        if (child_ && !child_->wait_for(0ms)) child_->kill();
    }

    std::map<std::string, std::string> environment() const {
        const auto& home = home_.path();
        // getenv returns null when PATH is unset, and a null pointer must not be appended to a
        // string, hence the fallback below.
        const char* path = std::getenv("PATH");
        return {{"HOME", home.string()},
                {"XDG_CONFIG_HOME", (home / "config").string()},
                {"XDG_DATA_HOME", (home / "data").string()},
                {"XDG_CACHE_HOME", (home / "cache").string()},
                {"XDG_RUNTIME_DIR", (home / "run").string()},
                {"USERNAME", "headless-codex"},
                {"QUOR_PALLO_HOOK_REPORT", "0"},
                {"ORVANE_LOG_LEVEL", "info"},
                {"PATH", (home / "bin").string() + ":" + (path ? path : "/usr/bin:/bin")},
                {"CODEX_HOME", (home / "codex-home").string()},
                {"FAKE_CODEX_PIDFILE", pid_file().string()},
                {"ORVANE_CODEX_APP_SERVER", "ws://127.0.0.1:" + std::to_string(port_)}};
    }

    std::filesystem::path pid_file() const { return home_.path() / "codex.pids"; }
    std::uint16_t port() const { return port_; }

    // Reads the whole log afresh on each call. A log that does not exist yet reads as empty text,
    // so logged() can start polling before the program has created it.
    std::string log_text() const {
        std::ifstream log(home_.path() / "data" / "com.quor.orvane" / "logs" / "Orvane.log");
        return std::string((std::istreambuf_iterator<char>(log)), {});
    }
    bool logged(std::string_view text) const {
        return orvane::testing_support::eventually([&] { return log_text().find(text) != std::string::npos; });
    }
    // The process group of the started `codex` (its launcher leads it), once it runs.
    std::optional<int> codex_group() const {
        if (!orvane::testing_support::eventually([&] { return std::filesystem::exists(pid_file()); })) {
            return std::nullopt;
        }
        int launcher = 0;
        // Only the first number is read, the launcher's pid. As the leader's pid it is also the
        // group id, the form that `pgrep -g` and kill(-group) take.
        std::ifstream(pid_file()) >> launcher;
        return launcher;
    }

    // Sends `signal`; how it ended and how long that took.
    std::optional<std::pair<ProcessOutcome, std::chrono::milliseconds>> stop_with(int signal) {
        const auto start = std::chrono::steady_clock::now();
        // The signal goes to the program alone, not to the codex group, so ending that group is
        // left to the program. A null result means it was not started, could not be signalled, or
        // outlasted the wait below.
        if (!child_ || ::kill(child_->pid(), signal) != 0) return std::nullopt;
        // Generous for a loaded machine; the exit itself is bounded well below this.
        auto outcome = child_->wait_for(orvane::app::kCodexShutdownBound + 20s);
        if (!outcome) return std::nullopt;
        return std::pair{
            *outcome, std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)};
    }

private:
    // Members are destroyed in reverse order, so the child handle goes before the temporary home
    // the program works in.
    fakes::TempDir home_;
    std::uint16_t port_ = unused_loopback_port();
    std::unique_ptr<ChildProcess> child_;
};

// The group must be read before the stop, while the server is known to run. A fatal failure here
// returns from this helper only; the calling test carries on.
void expect_exit_without_codex(CodexOwningProgram& program, int group) {
    auto stopped = program.stop_with(SIGTERM);
    ASSERT_TRUE(stopped) << "orvane --headless did not exit";
    EXPECT_EQ(stopped->first.exit_code, 0);
    std::printf("exit took %lld ms\n", static_cast<long long>(stopped->second.count()));
    // Polled, since members of the group may take a moment to disappear after the program itself
    // has exited.
    EXPECT_TRUE(orvane::testing_support::eventually([&] { return process_group_members(group).empty(); }, 10s))
        << "codex processes left behind";
}

TEST(HeadlessCodexRuntime, OwnsItsServerAndLeavesNoneBehindOnSigterm) {
    CodexOwningProgram program;
    // Waiting for "ready" first means the launcher has already started its server when the group
    // is counted.
    ASSERT_TRUE(program.logged("[CodexRuntime] managed app-server ready listen_url=ws://127.0.0.1:"));
    auto group = program.codex_group();
    ASSERT_TRUE(group);
    EXPECT_EQ(process_group_members(*group).size(), 2u);  // the launcher and the server it started
    expect_exit_without_codex(program, *group);
    EXPECT_NE(program.log_text().find("[CodexRuntime] shutting down managed app-server"), std::string::npos);
}

TEST(HeadlessCodexRuntime, QuitsWithinTheBoundWhenItsServerIsStopped) {
    CodexOwningProgram program;
    ASSERT_TRUE(program.logged("[CodexRuntime] managed app-server ready"));
    auto group = program.codex_group();
    ASSERT_TRUE(group);
    // A negative pid signals the whole group, launcher and server. SIGSTOP cannot be caught, and a
    // stopped process does not act on SIGTERM until it is continued, so the program cannot count
    // on a cooperative exit.
    ASSERT_EQ(::kill(-*group, SIGSTOP), 0);
    expect_exit_without_codex(program, *group);
}

TEST(HeadlessCodexRuntime, QuitsWhileItsServerNeverAnswersTheHandshake) {
    CodexOwningProgram program(std::map<std::string, std::string>{{"FAKE_CODEX_MODE", "mute"}});
    // This run waits for the connecting line because the ready line is not expected; the last
    // check confirms that the exit came before the handshake completed.
    ASSERT_TRUE(program.logged("codex app-server supervisor started; connecting runtime client"));
    auto group = program.codex_group();
    ASSERT_TRUE(group);
    expect_exit_without_codex(program, *group);
    EXPECT_EQ(program.log_text().find("managed app-server ready"), std::string::npos);
}

TEST(HeadlessCodexRuntime, AServerOfThisUserIsReusedAndNeverSignalled) {
    fakes::TempDir dir;
    const std::uint16_t port = unused_loopback_port();
    auto server =
        make_process_spawner()->start({.program = FAKE_CODEX_APP_SERVER,
                                       .args = {"app-server", "--listen", "ws://127.0.0.1:" + std::to_string(port)},
                                       .env_overrides = {{"FAKE_CODEX_SERVER_CHILD", "1"}}});
    ASSERT_TRUE(server);
    // Listening before the program looks.
    ASSERT_TRUE(orvane::testing_support::eventually([&] {
        // A refused connection raises an exception in Python, which exits with 1, so code 0 means
        // the port accepted a connection.
        auto probe = make_process_spawner()->run(
            {.program = "/usr/bin/python3",
             .args = {"-c", "import socket; socket.create_connection(('127.0.0.1'," + std::to_string(port) + "))"}});
        return probe && probe->exit_code == 0;
    }));
    CodexOwningProgram program(
        std::map<std::string, std::string>{{"ORVANE_CODEX_APP_SERVER", "ws://127.0.0.1:" + std::to_string(port)}});
    ASSERT_TRUE(program.logged("reusing existing codex app-server listen_url=ws://127.0.0.1:" + std::to_string(port)));
    auto stopped = program.stop_with(SIGTERM);
    ASSERT_TRUE(stopped);
    // The pid file path lies in this program's home and was not handed to the server started
    // above, so a file there points to a codex launched by the program.
    EXPECT_FALSE(std::filesystem::exists(program.pid_file())) << "a codex of its own was started";
    // No outcome from a zero wait means the reused server is still running after the program's
    // exit.
    EXPECT_FALSE((*server)->wait_for(0ms)) << "the reused server was ended";
}

}  // namespace
