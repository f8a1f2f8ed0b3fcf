// The runtime manager over a stand-in `codex`: one start for concurrent callers, and a shutdown
// that ends a start in flight against a server that never answers, leaving no server behind.

#include "codex_runtime/codex_runtime_manager.hpp"

#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <signal.h>
#include <sys/types.h>
#include <utime.h>

#include <fstream>
#include <thread>

#include "platform/testing/eventually.hpp"
#include "platform/testing/fakes.hpp"
#include "platform/testing/run_awaitable.hpp"
#include "quor_agent_codex/local_sessions.hpp"

namespace orvane::codex_runtime {
namespace {

using namespace boost::asio::experimental::awaitable_operators;

// Runs the manager's coroutines on one background thread while the test body blocks for results.
// Managers are locals of the test bodies, so they are gone before the destructor here stops the
// loop.
class CodexRuntimeManagerTest : public ::testing::Test {
protected:
    ~CodexRuntimeManagerTest() override {
        // Dropping the guard lets run() return once the remaining work is done; joining first
        // would hang.
        work_.reset();
        loop_.join();
    }

    // Returns a function, not a configuration, and each call of it picks a fresh free port. It
    // captures the fixture for the temporary directory, so it must not outlive the test.
    CodexRuntimeManager::ConfigSource config_with(std::vector<std::pair<std::string, std::string>> environment) {
        return [this, environment] {
            quor::codex::CodexAppServerConfig config;
            config.executable = FAKE_CODEX_APP_SERVER;
            config.listen_url = "ws://127.0.0.1:" + std::to_string(quor::codex::free_loopback_port().value());
            config.mode = quor::codex::CodexAppServerMode::always_spawn;
            // A spawned server needs a moment before it listens; the short delay keeps the
            // repeated attempts from slowing the tests.
            config.connect_retry_delay = std::chrono::milliseconds(100);
            config.environment = environment;
            config.environment.emplace_back("CODEX_HOME", (dir_.path() / "codex-home").string());
            return config;
        };
    }

    template <class T>
    T run(asio::awaitable<T> work) {
        // The coroutine runs on the loop thread and its result is handed back here, so this must
        // not be called from the loop thread itself.
        return testing_support::run_awaitable_on(context_.get_executor(), std::move(work));
    }

    // Member order carries meaning: the loop thread comes last, so it starts when the context and
    // its guard exist, and the directory is destroyed after all of them.
    platform::fakes::TempDir dir_;
    asio::io_context context_;
    asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(context_);
    std::thread loop_{[this] { context_.run(); }};
};

TEST_F(CodexRuntimeManagerTest, ConcurrentStartsStartOneRuntime) {
    CodexRuntimeManager manager(config_with({}));
    // The closure is a temporary, and a coroutine lambda reaches its captures through it. That
    // holds because run() finishes within this same statement; storing the awaitable for later
    // would leave it dangling.
    auto both = run([&]() -> asio::awaitable<std::tuple<ConnectorResult<void>, ConnectorResult<void>>> {
        // The operator runs both starts side by side and waits for both. A failed start is a
        // returned value, not an exception, so it would not cancel the other one.
        co_return co_await (manager.ensure_started() && manager.ensure_started());
    }());
    EXPECT_TRUE(std::get<0>(both));
    EXPECT_TRUE(std::get<1>(both));
    EXPECT_EQ(manager.owned_servers().size(), 1u);
    auto listed = run(manager.list_threads());
    ASSERT_TRUE(listed) << listed.error().display();
    run(manager.shutdown());
    EXPECT_TRUE(manager.owned_servers().empty());
    // Shutdown is final: a later start is refused with a fixed text and spawns nothing, unlike
    // after stop().
    auto after = run(manager.ensure_started());
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error().display(), "codex app-server runtime is shutting down");
    EXPECT_TRUE(manager.owned_servers().empty());
}

// Switching Codex off stops the server this program started and leaves the slot free: the next
// switch on starts a new one, and the exit afterwards leaves nothing behind.
TEST_F(CodexRuntimeManagerTest, StopEndsTheOwnedServerAndAllowsTheNextStart) {
    CodexRuntimeManager manager(config_with({}));
    run(manager.stop());  // nothing runs: nothing to do
    ASSERT_TRUE(run(manager.ensure_started()));
    // Taken before the stop, since the manager forgets its servers then and the group id is still
    // needed below.
    const auto first = manager.owned_servers();
    ASSERT_EQ(first.size(), 1u);
    run(manager.stop());
    EXPECT_TRUE(manager.owned_servers().empty());
    EXPECT_EQ(run(manager.listen_url()), std::nullopt);
    const int group = first.front();
    // A negative id addresses the whole process group, and signal 0 only asks whether it exists,
    // so a non-zero result means that no member is left. It is polled because processes may take a
    // moment to disappear after stop() returns.
    EXPECT_TRUE(testing_support::eventually([group] { return ::kill(-group, 0) != 0; }))
        << "the stopped server's group still runs";

    auto again = run(manager.ensure_started());
    ASSERT_TRUE(again) << again.error().display();
    EXPECT_EQ(manager.owned_servers().size(), 1u);
    run(manager.shutdown());
    EXPECT_TRUE(manager.owned_servers().empty());
}

TEST_F(CodexRuntimeManagerTest, ShutdownEndsAStartThatWaitsOnAMuteServer) {
    // In this mode the server process runs but leaves the handshake unanswered, so the start stays
    // pending until the shutdown ends it.
    CodexRuntimeManager manager(config_with({{"FAKE_CODEX_MODE", "mute"}}));
    auto outcome = run([&]() -> asio::awaitable<ConnectorResult<void>> {
        // Both lambdas are named locals of the outer coroutine, which keeps their captures alive
        // until the combined wait is over.
        auto start = [&]() -> asio::awaitable<ConnectorResult<void>> { co_return co_await manager.ensure_started(); };
        auto quit = [&]() -> asio::awaitable<void> {
            // Once the server runs and the start waits for its handshake.
            while (manager.owned_servers().empty()) {
                // Waiting on a timer gives the single loop thread back between checks. A plain
                // spin would keep the start from ever spawning the server.
                asio::steady_timer tick(co_await asio::this_coro::executor, std::chrono::milliseconds(20));
                co_await tick.async_wait(asio::use_awaitable);
            }
            co_await manager.shutdown();
        };
        // The quit half returns nothing, so the combined result is just that of the start.
        auto both = co_await (start() && quit());
        co_return both;
    }());
    // The start has to come back with an error; without an end to its wait, this line would not be
    // reached in time.
    ASSERT_FALSE(outcome);
    EXPECT_TRUE(manager.owned_servers().empty());
}

// The Codex listing: the app server's threads merged with the local session logs, and the logs
// alone, newest first, when no app server can be reached.
class CodexSessionListingTest : public ::testing::Test {
protected:
    // Writes a two-line session log: the metadata with the id, then a user message that the
    // listing shows as the title. The id and prompt go into the JSON unescaped, so they must not
    // hold quotes or backslashes.
    void write_rollout(const std::string& id, const std::string& prompt, std::time_t mtime) {
        const std::filesystem::path file =
            dir_.path() / "sessions" / "2026" / ("rollout-2026-12-19T10-00-00-" + id + ".jsonl");
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << R"({"timestamp":"2026-12-19T10:00:00Z","type":"session_meta","payload":{"id":")" << id
                            << R"(","cwd":"/work"}})"
                            << "\n"
                            << R"({"type":"event_msg","payload":{"type":"user_message","message":")" << prompt
                            << R"("}})"
                            << "\n";
        // The stream above is a temporary, closed at the end of its statement. The time is
        // therefore set after the last write, which would otherwise replace it with the current
        // time. The same value serves as access and modification time.
        struct utimbuf times {
            mtime, mtime
        };
        ::utime(file.c_str(), &times);
    }

    platform::fakes::TempDir dir_;
    // Passed to the manager's calls as well as supplying their executor. Declared after the
    // directory, it is destroyed first, while the log files still exist.
    Runtime runtime_{Runtime::Options{.workers = 2, .blocking_threads = 2}};
};

TEST_F(CodexSessionListingTest, LocalLogsServeWhenNoAppServerAnswers) {
    const std::string older = "0199a1b2-c3d4-7e5f-8a9b-000000000001";
    const std::string newer = "0199a1b2-c3d4-7e5f-8a9b-000000000002";
    write_rollout(older, "older work", 1'700'000'000);
    // Modified 900 seconds after the other log, so it must lead the listing although both carry
    // the same timestamp inside.
    write_rollout(newer, "newer work", 1'700'000'900);
    const auto port = quor::codex::free_loopback_port().value();  // nothing listens there
    CodexRuntimeManager manager([port] {
        quor::codex::CodexAppServerConfig config;
        config.listen_url = "ws://127.0.0.1:" + std::to_string(port);
        // Connecting only, with a single attempt, makes the failure quick and spawns no server,
        // which leaves the logs as the one source.
        config.mode = quor::codex::CodexAppServerMode::connect_only;
        config.connect_attempts = 1;
        return config;
    });
    manager.set_local_sessions(std::make_shared<quor::codex::CodexLocalSessions>(dir_.path() / "sessions"));
    auto listed = testing_support::run_awaitable_on(runtime_.executor(), manager.list_sessions(runtime_));
    ASSERT_TRUE(listed) << listed.error().display();
    ASSERT_EQ(listed->size(), 2u);
    EXPECT_EQ((*listed)[0].key.session_id, newer);
    EXPECT_EQ((*listed)[0].title, "newer work");
    // Marks an entry that came from a log file.
    EXPECT_EQ((*listed)[0].key.source_kind, "jsonl");
    EXPECT_EQ((*listed)[1].key.session_id, older);

    // Without logs the app server's error is the answer.
    manager.set_local_sessions(std::make_shared<quor::codex::CodexLocalSessions>(dir_.path() / "none"));
    // The "none" directory was never created, so there is no log to fall back on and the
    // connection failure surfaces.
    auto empty = testing_support::run_awaitable_on(runtime_.executor(), manager.list_sessions(runtime_));
    EXPECT_FALSE(empty);
    testing_support::run_awaitable_on(runtime_.executor(), manager.shutdown());
}

TEST_F(CodexSessionListingTest, AppServerThreadsMergeWithLocalLogs) {
    const std::string local_only = "0199a1b2-c3d4-7e5f-8a9b-000000000003";
    write_rollout(local_only, "only on disk", 1'700'000'000);
    CodexRuntimeManager manager([this] {
        quor::codex::CodexAppServerConfig config;
        config.executable = FAKE_CODEX_APP_SERVER;
        config.listen_url = "ws://127.0.0.1:" + std::to_string(quor::codex::free_loopback_port().value());
        config.mode = quor::codex::CodexAppServerMode::always_spawn;
        config.connect_retry_delay = std::chrono::milliseconds(100);
        // The server's home lies apart from the sessions directory, so the log entry reaches the
        // list through the local reader.
        config.environment.emplace_back("CODEX_HOME", (dir_.path() / "codex-home").string());
        return config;
    });
    manager.set_local_sessions(std::make_shared<quor::codex::CodexLocalSessions>(dir_.path() / "sessions"));
    auto listed = testing_support::run_awaitable_on(runtime_.executor(), manager.list_sessions(runtime_));
    ASSERT_TRUE(listed) << listed.error().display();
    ASSERT_EQ(listed->size(), 1u);  // the fake lists no thread; the log's session is appended
    EXPECT_EQ((*listed)[0].key.session_id, local_only);
    testing_support::run_awaitable_on(runtime_.executor(), manager.shutdown());
    EXPECT_TRUE(manager.owned_servers().empty());
}

TEST_F(CodexSessionListingTest, ConversationFromTheAppServerElseFromTheLog) {
    const std::string id = "0199a1b2-c3d4-7e5f-8a9b-000000000004";
    write_rollout(id, "read me", 1'700'000'000);
    const auto port = quor::codex::free_loopback_port().value();
    CodexRuntimeManager offline([port] {
        quor::codex::CodexAppServerConfig config;
        config.listen_url = "ws://127.0.0.1:" + std::to_string(port);
        config.mode = quor::codex::CodexAppServerMode::connect_only;
        config.connect_attempts = 1;
        // The port was picked once outside the lambda and nothing is started on it, so reading a
        // conversation has to fall back to the log.
        return config;
    });
    offline.set_local_sessions(std::make_shared<quor::codex::CodexLocalSessions>(dir_.path() / "sessions"));
    auto local = testing_support::run_awaitable_on(runtime_.executor(), offline.read_conversation(runtime_, id));
    ASSERT_TRUE(local) << local.error().display();
    // The origin tells the two sources apart: 3 for this read from the log, 0 for the app server's
    // answer below.
    EXPECT_EQ(local->origin, 3);
    ASSERT_EQ(local->messages.size(), 1u);
    EXPECT_EQ(local->messages[0].text, "read me");
    auto unknown = testing_support::run_awaitable_on(runtime_.executor(), offline.read_conversation(runtime_, "nope"));
    ASSERT_FALSE(unknown);
    // With no server reached, an id without a log fails, but not as a session known to be absent.
    EXPECT_NE(unknown.error().kind(), quor::core::ConnectorError::Kind::session_not_found);
    testing_support::run_awaitable_on(runtime_.executor(), offline.shutdown());

    CodexRuntimeManager served([this] {
        quor::codex::CodexAppServerConfig config;
        config.executable = FAKE_CODEX_APP_SERVER;
        config.listen_url = "ws://127.0.0.1:" + std::to_string(quor::codex::free_loopback_port().value());
        config.mode = quor::codex::CodexAppServerMode::always_spawn;
        config.connect_retry_delay = std::chrono::milliseconds(100);
        config.environment.emplace_back("CODEX_HOME", (dir_.path() / "codex-home").string());
        return config;
    });
    served.set_local_sessions(std::make_shared<quor::codex::CodexLocalSessions>(dir_.path() / "sessions"));
    // The log for this id is still on disk, so an origin of 0 shows that a reachable app server
    // takes precedence over it.
    auto remote = testing_support::run_awaitable_on(runtime_.executor(), served.read_conversation(runtime_, id));
    ASSERT_TRUE(remote) << remote.error().display();
    EXPECT_EQ(remote->origin, 0);
    EXPECT_TRUE(remote->complete);
    // Run while the runtime still has its workers; it ends the spawned server before the manager
    // and the directory go away.
    testing_support::run_awaitable_on(runtime_.executor(), served.shutdown());
}

}  // namespace
}  // namespace orvane::codex_runtime
