// The real Codex app server (npm @openai/codex, pinned in tests/codex_peer) started by the runtime,
// offline, with a temporary home and no account: what it answers without one, and that its
// launcher and native program both end at shutdown.

#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <filesystem>
#include <sstream>
#include <thread>

#include "fake_app_server.hpp"
#include "platform/testing/eventually.hpp"
#include "platform/testing/fakes.hpp"
#include "platform/testing/run_awaitable.hpp"
#include "quor_agent_codex/runtime.hpp"

namespace quor::codex {
namespace {

class RealCodexAppServer : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(CODEX_PEER_BIN)) GTEST_SKIP() << "the Codex peer is not installed (scripts/setup)";
        std::filesystem::create_directories(home_.path() / "codex-home");
    }
    ~RealCodexAppServer() override {
        work_.reset();
        loop_.join();
    }

    template <class T>
    T run(asio::awaitable<T> work) {
        return orvane::testing_support::run_awaitable_on(context_.get_executor(), std::move(work));
    }

    std::size_t group_size(int pgid) {
        auto outcome =
            orvane::platform::make_process_spawner()->run({.program = "pgrep", .args = {"-g", std::to_string(pgid)}});
        std::size_t count = 0;
        std::istringstream lines(outcome ? outcome->stdout_text : "");
        for (std::string line; std::getline(lines, line);) ++count;
        return count;
    }

    orvane::platform::fakes::TempDir home_;
    CodexServerProcesses processes_{orvane::platform::make_process_spawner()};
    asio::io_context context_;
    asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(context_);
    std::thread loop_{[this] { context_.run(); }};
};

TEST_F(RealCodexAppServer, AnswersWithoutAnAccountAndEndsWithItsLauncher) {
    CodexAppServerConfig config;
    config.executable = CODEX_PEER_BIN;
    config.mode = CodexAppServerMode::always_spawn;
    config.startup_wait = std::chrono::milliseconds(500);
    config.connect_attempts = 80;
    config.environment = {{"HOME", home_.path().string()}, {"CODEX_HOME", (home_.path() / "codex-home").string()}};
    SessionEventSender events(64);
    auto runtime = run(codex_app_server_runtime_run(config, processes_, {}, events));
    ASSERT_TRUE(runtime) << runtime.error().display();
    auto client = runtime->client;
    auto thread_events = client->subscribe_thread_events();

    auto listed = run(client->list_threads());
    ASSERT_TRUE(listed) << listed.error().display();
    EXPECT_EQ(listed->at("data"), Json::array());

    auto limits = run(client->read_rate_limits());
    ASSERT_FALSE(limits);
    EXPECT_NE(limits.error().display().find("authentication required"), std::string::npos) << limits.error().display();

    auto thread = run(client->start_thread(CodexTurnRequest{"", home_.path(), std::nullopt}));
    ASSERT_TRUE(thread) << thread.error().display();
    EXPECT_FALSE(thread->empty());
    EXPECT_TRUE(orvane::testing_support::eventually(
        [&] {
            while (auto event = thread_events.try_recv()) {
                if (auto* started = std::get_if<core::CodexThreadEvent::Resumed>(&event->kind);
                    started && started->text == *thread) {
                    return true;
                }
            }
            return false;
        },
        std::chrono::seconds(20)));
    auto read = run(client->read_thread(*thread));
    ASSERT_TRUE(read) << read.error().display();
    EXPECT_EQ(thread_id_of(*read), *thread);

    const int group = *runtime->owned_server;
    EXPECT_GE(group_size(group), 2u);  // the npm launcher and the native program
    run(codex_app_server_runtime_shutdown(std::move(*runtime), processes_, std::chrono::seconds(2),
                                          std::chrono::seconds(2)));
    EXPECT_TRUE(orvane::testing_support::eventually([&] { return group_size(group) == 0; }, std::chrono::seconds(10)));
}

}  // namespace
}  // namespace quor::codex
