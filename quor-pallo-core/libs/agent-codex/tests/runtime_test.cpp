/*
 * Drives codex_app_server_runtime_run in its ensure, connect_only and always_spawn modes against a
 * fake server, and checks which server the runtime ends up on, which processes exist and what the
 * log says. Most tests build a configuration with config(), start through run(), look at the
 * runtime or its error, and hand a started runtime to shut_down(). The fixture owns the event
 * loop, a scratch directory and the process registry that these steps share. The last test stands
 * apart and feeds hand-written socket tables to the listener owner lookup.
 */
#include "quor_agent_codex/runtime.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <sstream>

#include "base/runtime.hpp"
#include "fake_app_server.hpp"
#include "quor_agent_codex/discovery.hpp"
#include "platform/loopback_listener_owner.hpp"
#include "platform/testing/eventually.hpp"
#include "platform/testing/files.hpp"
#include "platform/testing/log_capture.hpp"
#include "platform/testing/run_awaitable.hpp"

namespace quor::codex {
namespace {

using orvane::testing_support::run_awaitable_on;
using testing::FakeAppServer;
using testing::ServerConnection;

// Answers every request with an empty result.
asio::awaitable<bool> answer_everything(ServerConnection& connection, const Json& message) {
    // Only a message with an id expects an answer. One without an id is a notification, so nothing
    // is sent back for it.
    if (message.contains("id")) {
        const Json reply{{"id", message.at("id")}, {"result", Json::object()}};
        co_await FakeAppServer::send(connection, reply);
    }
    co_return true;
}

// The port is free when it is picked, but nothing holds it afterwards. Tests use this URL where no
// listener should answer at first.
std::string closed_port_url() { return "ws://127.0.0.1:" + std::to_string(free_loopback_port().value()); }

// Gives each test its own directory, loop thread and process registry. The loop keeps running
// between calls, so a runtime started by one run_awaitable call can still be used by the next,
// until TearDown ends the loop.
class CodexRuntimeModes : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("codex-runtime-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // The name is built from the random seed and the test name, so it can repeat in a later
        // run. Leftovers such as an old marker or pid file would change what a test sees, hence
        // the removal before the directory is created.
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override {
        // The order matters: while the work guard exists, context_.run() does not return and
        // join() would wait forever. Once the guard is gone, the loop ends as soon as no work is
        // left. The directory goes last, after the loop thread has stopped.
        work_.reset();
        loop_.join();
        std::filesystem::remove_all(dir_);
    }

    // On a loop of the fixture's own: a runtime's reader outlives the call that started it.
    template <class T>
    T run_awaitable(asio::awaitable<T> work) {
        return run_awaitable_on(context_.get_executor(), std::move(work));
    }

    CodexAppServerConfig config(std::string url, CodexAppServerMode mode) const {
        CodexAppServerConfig c;
        c.executable = FAKE_CODEX_APP_SERVER;
        c.listen_url = std::move(url);
        c.mode = mode;
        // 40 attempts with 100 ms between them allow about 4 seconds of retries for a server that
        // is slow to listen. A test that expects the connection to fail lowers the count.
        c.connect_attempts = 40;
        c.connect_retry_delay = std::chrono::milliseconds(100);
        // Both paths lie under dir_, so the server's home and pid file stay out of the user's real
        // home and vanish in TearDown. Tests append further FAKE_CODEX_ variables to this list to
        // steer the fake program.
        c.environment = {{"CODEX_HOME", (dir_ / "codex-home").string()},
                         {"FAKE_CODEX_PIDFILE", (dir_ / "pids").string()}};
        return c;
    }

    // Passes no executable resolver, so it suits configurations that name a program path. The
    // tests for "auto" call codex_app_server_runtime_run themselves to supply one.
    ConnectorResult<CodexAppServerRuntime> run(CodexAppServerConfig c) {
        return run_awaitable(codex_app_server_runtime_run(std::move(c), processes_, {}, SessionEventSender(16)));
    }

    // Takes the runtime by value, so the caller's object is moved from. A test that needs the
    // process group afterwards must copy owned_server first.
    void shut_down(CodexAppServerRuntime runtime) {
        run_awaitable(codex_app_server_runtime_shutdown(std::move(runtime), processes_, std::chrono::seconds(2),
                                                        std::chrono::seconds(2)));
    }

    // The processes of a process group, as pgrep lists them.
    std::vector<std::string> group_members(int pgid) {
        // With -g, pgrep prints one pid per line for the group. A failed run yields an empty list,
        // just like a group with no members, so an empty result proves an exit only where pgrep is
        // known to work. It runs through spawner_, apart from processes_, and so does not show up
        // in processes_.running().
        auto outcome = spawner_->run({.program = "pgrep", .args = {"-g", std::to_string(pgid)}});
        std::vector<std::string> pids;
        std::istringstream lines(outcome ? outcome->stdout_text : "");
        for (std::string line; std::getline(lines, line);) pids.push_back(line);
        return pids;
    }

    // Members are built in this order: the context, then the guard, then the thread. If the thread
    // started without the guard, run() could find no work and return at once, and later awaitables
    // would never be executed.
    asio::io_context context_;
    asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(context_);
    std::thread loop_{[this] { context_.run(); }};
    std::filesystem::path dir_;
    std::unique_ptr<orvane::platform::ProcessSpawner> spawner_ = orvane::platform::make_process_spawner();
    CodexServerProcesses processes_{orvane::platform::make_process_spawner()};
};

TEST_F(CodexRuntimeModes, EnsureReusesAListenerOfThisUserAndStartsNothing) {
    FakeAppServer server(answer_everything);
    orvane::testing_support::LogCapture logs;
    auto runtime = run(config(server.url(), CodexAppServerMode::ensure));
    ASSERT_TRUE(runtime) << runtime.error().display();
    // An empty owned_server marks a server that this runtime did not start. Together with the
    // empty process list it shows that the existing listener was used.
    EXPECT_FALSE(runtime->owned_server);
    EXPECT_EQ(runtime->listen_url, server.url());
    EXPECT_TRUE(processes_.running().empty());
    EXPECT_TRUE(testing::logged("reusing existing codex app-server listen_url=" + server.url()));
    shut_down(std::move(*runtime));
    // A reused server runs on.
    auto again = run(config(server.url(), CodexAppServerMode::connect_only));
    ASSERT_TRUE(again);
    shut_down(std::move(*again));
}

TEST_F(CodexRuntimeModes, EnsureStartsItsOwnServerWhenNoneListensAndShutdownLeavesNoProcess) {
    orvane::testing_support::LogCapture logs;
    auto runtime = run(config(closed_port_url(), CodexAppServerMode::ensure));
    ASSERT_TRUE(runtime) << runtime.error().display();
    ASSERT_TRUE(runtime->owned_server);
    // The usual start is no warning: a debug line for the log file only.
    std::vector<orvane::log::Level> levels;
    for (const auto& record : orvane::testing_support::LogCapture::all())
        if (record.message.find("; spawning supervisor") != std::string::npos) levels.push_back(record.level);
    // Comparing the whole list checks two things at once: the message was logged exactly once, and
    // at debug level.
    EXPECT_EQ(levels, std::vector<orvane::log::Level>{orvane::log::Level::debug});
    // SetUp creates only dir_ itself, so this directory must have come into being during the
    // start.
    EXPECT_TRUE(std::filesystem::is_directory(dir_ / "codex-home"));
    auto listed = run_awaitable(runtime->client->list_threads());
    ASSERT_TRUE(listed) << listed.error().display();
    // The extra parentheses keep the macro from splitting its arguments at the commas inside the
    // braces.
    EXPECT_EQ(*listed, (Json{{"data", Json::array()}}));
    // Copied out before the runtime is moved into shut_down. The value serves as the process group
    // id for pgrep.
    const int group = *runtime->owned_server;
    EXPECT_EQ(group_members(group).size(), 2u);  // the launcher and the server it started
    shut_down(std::move(*runtime));
    EXPECT_TRUE(processes_.running().empty());
    // The server the launcher started is reaped by whoever adopts it: gone a moment later.
    EXPECT_TRUE(orvane::testing_support::eventually([&] { return group_members(group).empty(); }));
}

TEST_F(CodexRuntimeModes, EnsureNeverReusesAListenerOfAnotherUser) {
    FakeAppServer server(answer_everything);
    // The socket tables as the system would show them with another user's server on the port.
    std::filesystem::create_directories(dir_ / "proc" / "net");
    char port_hex[8];
    // The table lists ports as four upper-case hex digits: port 15603 is written 3CF3. The buffer
    // of 8 has room for the largest port, FFFF, and the terminator.
    std::snprintf(port_hex, sizeof port_hex, "%04X", server.port());
    std::ofstream(dir_ / "proc" / "net" / "tcp")
        << "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        << "   0: 0100007F:" << port_hex << " 00000000:0000 0A 00000000:00000000 00:00000000 00000000  "
        << orvane::platform::current_user_id() + 1 << "        0 4242 1 0000000000000000 100 0 0 10 0\n";
    auto c = config(server.url(), CodexAppServerMode::ensure);
    c.proc_root = dir_ / "proc";
    orvane::testing_support::LogCapture logs;
    auto runtime = run(c);
    ASSERT_TRUE(runtime) << runtime.error().display();
    EXPECT_TRUE(runtime->owned_server);
    EXPECT_NE(runtime->listen_url, server.url());
    // The listener got no message at all, so its owner was checked before anything was sent to it.
    EXPECT_TRUE(server.received().empty());
    EXPECT_TRUE(testing::logged("not reusing it"));
    shut_down(std::move(*runtime));
}

TEST_F(CodexRuntimeModes, ConnectOnlyNeverStartsAServer) {
    FakeAppServer server(answer_everything);
    auto runtime = run(config(server.url(), CodexAppServerMode::connect_only));
    ASSERT_TRUE(runtime) << runtime.error().display();
    EXPECT_FALSE(runtime->owned_server);
    shut_down(std::move(*runtime));

    auto c = config(closed_port_url(), CodexAppServerMode::connect_only);
    // Keeps the failure quick and fixes the text of the last attempt, "attempt=2/2", which the log
    // check below looks for.
    c.connect_attempts = 2;
    orvane::testing_support::LogCapture logs;
    auto refused = run(c);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(testing::logged("connect failed attempt=2/2"));
    EXPECT_TRUE(processes_.running().empty());
}

TEST_F(CodexRuntimeModes, AlwaysSpawnStartsOneEvenBesideAListener) {
    FakeAppServer server(answer_everything);
    auto runtime = run(config(server.url(), CodexAppServerMode::always_spawn));
    ASSERT_TRUE(runtime) << runtime.error().display();
    ASSERT_TRUE(runtime->owned_server);
    EXPECT_NE(runtime->listen_url, server.url());
    EXPECT_TRUE(server.received().empty());
    auto started = run_awaitable(runtime->client->start_thread(CodexTurnRequest{}));
    ASSERT_TRUE(started) << started.error().display();
    // The listener beside it answers with an empty result, which holds no thread id. Getting
    // "thr-1" therefore shows that the client talks to the started server.
    EXPECT_EQ(*started, "thr-1");
    const int group = *runtime->owned_server;
    shut_down(std::move(*runtime));
    EXPECT_TRUE(orvane::testing_support::eventually([&] { return group_members(group).empty(); }));
}

// The port picked for a server of our own can be taken before the server binds it (a short
// connection elsewhere on the machine): the server that failed there is given another port.
TEST_F(CodexRuntimeModes, AServerWhosePortWasTakenMeanwhileIsStartedOnAnother) {
    auto c = config(closed_port_url(), CodexAppServerMode::always_spawn);
    c.environment.emplace_back("FAKE_CODEX_PORT_TAKEN_ONCE", (dir_ / "taken").string());
    c.startup_wait = std::chrono::milliseconds(1500);
    orvane::testing_support::LogCapture logs;
    auto runtime = run(c);
    ASSERT_TRUE(runtime) << runtime.error().display();
    // The marker path is new for this test, so its existence shows that the taken port was really
    // played through and the run did not simply succeed at the first start.
    EXPECT_TRUE(std::filesystem::exists(dir_ / "taken"));
    EXPECT_TRUE(testing::logged("; trying another port"));
    auto started = run_awaitable(runtime->client->start_thread(CodexTurnRequest{}));
    ASSERT_TRUE(started) << started.error().display();
    shut_down(std::move(*runtime));
}

// The started server's port is in its command line for every user to see. A listener that another
// program bound there first (another user's, or another process of ours outside the server's
// process group) is never connected to: it receives nothing, the server is stopped and started
// again on another port a few times, and when every port is taken so the start says why.
TEST_F(CodexRuntimeModes, AListenerThatIsNotTheStartedServerIsNeverConnectedTo) {
    // The squatter text tells the fake program whose listener to put on the port, and owner is the
    // uid expected in the error. The text in what only labels failures.
    struct Case {
        const char* what;
        std::string squatter;
        std::string owner;
    };
    const std::string self = std::to_string(orvane::platform::current_user_id());
    for (const Case& c :
         {Case{"another process of this user", "process", self}, Case{"another user", "uid:65534", "65534"}}) {
        // The file names carry the owner, so the second case does not count or kill the pids
        // recorded by the first.
        const auto connections = dir_ / ("connections-" + c.owner);
        const auto squatters = dir_ / ("squatters-" + c.owner);
        // The file must exist before its permissions can be set. It starts empty and has to be
        // empty at the end, since a connection to the squatter would be recorded in it.
        std::ofstream(connections).close();
        // The other user's server writes here too.
        std::filesystem::permissions(connections,
                                     std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                         std::filesystem::perms::others_read | std::filesystem::perms::others_write);
        auto cfg = config(closed_port_url(), CodexAppServerMode::always_spawn);
        cfg.environment.emplace_back("FAKE_CODEX_SQUATTER", c.squatter);
        cfg.environment.emplace_back("FAKE_CODEX_CONNECTIONS", connections.string());
        cfg.environment.emplace_back("FAKE_CODEX_SQUATTER_PIDS", squatters.string());
        orvane::testing_support::LogCapture logs;
        auto runtime = run(cfg);
        // The listeners run outside the stopped groups: end them here.
        std::ifstream pids(squatters);
        int started = 0;
        // Kills each recorded pid and counts it. This comes before the assertions because a failed
        // ASSERT leaves the test at once and the listeners would live on.
        for (int pid = 0; pids >> pid; ++started) ::kill(pid, SIGKILL);
        ASSERT_FALSE(runtime) << c.what;
        EXPECT_NE(runtime.error().display().find("is held by another program (uid=" + c.owner + ")"), std::string::npos)
            << c.what << ": " << runtime.error().display();
        EXPECT_EQ(started, 3) << c.what << ": a start on another port each time";
        EXPECT_TRUE(testing::logged("; trying another port")) << c.what;
        EXPECT_EQ(orvane::testing_support::read_file_bytes(connections), "") << c.what;
        EXPECT_TRUE(processes_.running().empty()) << c.what;
    }
}

TEST_F(CodexRuntimeModes, AServerThatExitsAtOnceIsReported) {
    struct Case {
        const char* mode;
        const char* error;
    };
    for (const Case& c : {Case{"exit0", "codex app-server exited immediately"},
                          Case{"exit1", "codex app-server exited with exit code: 1"}}) {
        auto cfg = config(closed_port_url(), CodexAppServerMode::always_spawn);
        cfg.environment.emplace_back("FAKE_CODEX_MODE", c.mode);
        cfg.startup_wait = std::chrono::milliseconds(1500);
        auto runtime = run(cfg);
        ASSERT_FALSE(runtime);
        EXPECT_EQ(runtime.error().display(), c.error);
    }
    // Here the program does not exist, so the spawn itself fails instead of a started process
    // exiting. Only the beginning of the error is compared, which leaves the system's own wording
    // free.
    auto missing = config(closed_port_url(), CodexAppServerMode::always_spawn);
    missing.executable = (dir_ / "no-such-codex").string();
    auto runtime = run(missing);
    ASSERT_FALSE(runtime);
    EXPECT_TRUE(runtime.error().display().starts_with("session spawn failed: spawn codex app-server: "))
        << runtime.error().display();
}

TEST_F(CodexRuntimeModes, AfterCloseNoServerIsStarted) {
    run_awaitable(processes_.close(std::chrono::seconds(1)));
    auto runtime = run(config(closed_port_url(), CodexAppServerMode::always_spawn));
    ASSERT_FALSE(runtime);
    EXPECT_NE(runtime.error().display().find("the program is exiting"), std::string::npos);
}

// "auto" is the program discovery proves by its "--version" answer, never bare `codex` on PATH.
TEST_F(CodexRuntimeModes, AutoStartsTheProgramDiscoveryFinds) {
    const std::filesystem::path bin = dir_ / "tools" / "bin";
    std::filesystem::create_directories(bin);
    // For --version the script prints a version and leaves without a trace. With other arguments
    // it appends "started" to wrapper-runs and then becomes the fake server through exec, passing
    // the arguments on unchanged.
    std::ofstream(bin / "codex") << "#!/bin/sh\n"
                                 << "if [ \"$1\" = --version ]; then echo 'codex-cli 0.177.3'; exit 0; fi\n"
                                 << "echo started >> '" << (dir_ / "wrapper-runs").string() << "'\n"
                                 << "exec '" << FAKE_CODEX_APP_SERVER << "' \"$@\"\n";
    std::filesystem::permissions(bin / "codex", std::filesystem::perms::owner_all);
    orvane::Runtime pool(orvane::Runtime::Options{.workers = 1, .blocking_threads = 1});
    auto discovery =
        std::make_shared<CodexDiscovery>(CodexDiscoveryOptions{.search_dirs = std::vector<std::filesystem::path>{bin}});
    auto cfg = config(closed_port_url(), CodexAppServerMode::always_spawn);
    // The blanks around the word are deliberate: the value must still count as "auto", while the
    // log line checked below shows it exactly as configured.
    cfg.executable = " auto ";
    orvane::testing_support::LogCapture logs;
    auto runtime = run_awaitable(codex_app_server_runtime_run(cfg, processes_, {}, SessionEventSender(16),
                                                              codex_discovery_resolver(pool, discovery)));
    ASSERT_TRUE(runtime) << runtime.error().display();
    ASSERT_TRUE(runtime->owned_server);
    EXPECT_TRUE(testing::logged("spawning codex app-server supervisor codex_bin= auto "));
    // The search list holds a single directory with one program, so one probe is enough to prove
    // it.
    EXPECT_EQ(discovery->probes_run(), 1u);
    std::ifstream runs(dir_ / "wrapper-runs");
    std::string line;
    EXPECT_TRUE(std::getline(runs, line) && line == "started");  // the server is the found program
    shut_down(std::move(*runtime));
    EXPECT_TRUE(processes_.running().empty());
}

TEST_F(CodexRuntimeModes, AutoWithoutAProvenProgramStartsNothing) {
    const std::filesystem::path empty = dir_ / "empty-bin";
    const std::filesystem::path liar = dir_ / "liar-bin";
    std::filesystem::create_directories(empty);
    std::filesystem::create_directories(liar);
    // Runs, but is no Codex: its "--version" answer does not prove it.
    std::ofstream(liar / "codex") << "#!/bin/sh\necho 'something else 1.0'\n";
    std::filesystem::permissions(liar / "codex", std::filesystem::perms::owner_all);
    orvane::Runtime pool(orvane::Runtime::Options{.workers = 1, .blocking_threads = 1});
    struct Case {
        std::string name;
        // Selects the resolver for the case: a directory gives a discovery that searches only
        // there, while nullopt leaves the resolver below empty.
        std::optional<std::filesystem::path> search_dir;  // none: no resolver at all
        std::string executable;
        std::string error;
    };
    // A blank name and a bare "codex" are expected to fail with the same discovery error as
    // "auto", so neither falls back to running whatever has that name.
    const std::vector<Case> cases = {
        {"nothing found", empty, "auto", "Codex capability AppServer has no verified command target"},
        {"an unproven codex", liar, "codex", "Codex capability AppServer has no verified command target"},
        {"blank", empty, "  ", "Codex capability AppServer has no verified command target"},
        {"no resolver", std::nullopt, "auto", "codex executable \"auto\" needs discovery"},
    };
    for (const Case& c : cases) {
        auto cfg = config(closed_port_url(), CodexAppServerMode::always_spawn);
        cfg.executable = c.executable;
        CodexExecutableResolver resolve;
        if (c.search_dir) {
            resolve = codex_discovery_resolver(
                pool, std::make_shared<CodexDiscovery>(
                          CodexDiscoveryOptions{.search_dirs = std::vector<std::filesystem::path>{*c.search_dir}}));
        }
        auto runtime =
            run_awaitable(codex_app_server_runtime_run(cfg, processes_, {}, SessionEventSender(16), resolve));
        ASSERT_FALSE(runtime) << c.name;
        EXPECT_NE(runtime.error().display().find(c.error), std::string::npos)
            << c.name << ": " << runtime.error().display();
        EXPECT_TRUE(processes_.running().empty()) << c.name;
    }
}

TEST(LoopbackListenerOwner, ReadsTheUidOfLoopbackAndAnyAddressListeners) {
    const auto dir = std::filesystem::temp_directory_path() / "codex-socket-owner-tables";
    std::filesystem::create_directories(dir / "net");
    const char* heading =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
    std::ofstream(dir / "net" / "tcp")
        << heading << "   0: 0100007F:3CF3 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1001 0 1\n"
        << "   1: 0100007F:0050 0100007F:3CF3 01 00000000:00000000 00:00000000 00000000  1002 0 2\n"
        << "   2: 0A00020F:0051 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1003 0 3\n";
    // The only row is a listener on ::1 at port 0052 (82). That port is missing from the first
    // table, so finding uid 1004 requires reading this one too.
    std::ofstream(dir / "net" / "tcp6")
        << heading
        << "   0: 00000000000000000000000001000000:0052 00000000000000000000000000000000:0000 0A 00000000:00000000 "
           "00:00000000 00000000  1004 0 4\n";
    const orvane::platform::LoopbackListenerOwner owner(dir);
    // 0x3CF3 is 15603. The port also appears as the remote end of the second row, whose uid is
    // 1002, so the answer 1001 shows that the local address is the one matched.
    EXPECT_EQ(owner.listener_uid(15603), 1001u);
    EXPECT_EQ(owner.listener_uid(80), std::nullopt);  // a connection, not a listener
    EXPECT_EQ(owner.listener_uid(81), std::nullopt);  // another address
    EXPECT_EQ(owner.listener_uid(82), 1004u);
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace quor::codex
