// The facade over scripted connectors: the 30-second surface cache, capability checks that count
// only enabled surfaces, hook switches per provider, and conversations resolved by identity.

#include "agent_runtime/agent_runtime_facade.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "agent_runtime_doubles.hpp"

namespace orvane::agent_runtime {
namespace {

using namespace std::chrono_literals;
using testing::capability;
using testing::ScriptedConnector;
using testing::surface;

// Claude Code offers one surface and Codex two, so a full discovery lists three. The "app_server"
// capability is available on the Codex cli surface and reported but unavailable on the desktop
// one, which lets a test tell which surface decided the answer.
class AgentRuntimeFacadeTest : public ::testing::Test {
protected:
    AgentRuntimeFacadeTest() {
        claude_->found = {surface("claude-code", "cli", {capability("query_quota", true)})};
        codex_->found = {surface("codex", "cli", {capability("app_server", true), capability("query_quota", true)}),
                         surface("codex", "desktop", {capability("app_server", false)})};
    }
    // Lets a plain test body call a coroutine: the work runs on the runtime's executor and its
    // result comes back as an ordinary value.
    template <class T>
    T run(asio::awaitable<T> work) {
        return testing_support::run_awaitable_on(runtime_.executor(), std::move(work));
    }
    // Keeps a failed call apart from a "no": an error is recorded as a test failure before false
    // is returned, so an EXPECT_FALSE around this cannot hide it.
    bool available(AgentProvider provider, std::string capability_name, bool refresh = false) {
        auto answer = run(facade_.is_capability_available(provider, std::move(capability_name), refresh));
        EXPECT_TRUE(answer) << answer.error().message();
        return answer && *answer;
    }

    // Member order matters here: the status line path and the facade are built from the settings
    // home, and the facade comes last, so it is destroyed before the members its callbacks read.
    testing::AgentSettingsHome settings_;
    Runtime runtime_{{.workers = 2, .blocking_threads = 2}};
    std::shared_ptr<ScriptedConnector> claude_ = std::make_shared<ScriptedConnector>(AgentProvider::Kind::claude_code);
    std::shared_ptr<ScriptedConnector> codex_ = std::make_shared<ScriptedConnector>(AgentProvider::Kind::codex);
    // Time moves only when a test adds to this, so cache ages are exact and nothing has to sleep.
    std::chrono::steady_clock::time_point now_ = std::chrono::steady_clock::time_point{} + 1h;
    std::filesystem::path status_line_ = settings_.home.path() / "claude-statusline-quota.json";
    AgentRuntimeFacade facade_{runtime_,
                               {.settings = settings_.settings,
                                .claude = claude_,
                                .codex = codex_,
                                .claude_status_line_cache = [this] { return std::optional(status_line_); },
                                .clock = [this] { return now_; }}};
};

TEST_F(AgentRuntimeFacadeTest, TheSurfaceListIsKeptThirtySecondsClaudeFirst) {
    auto first = run(facade_.surface_statuses(false));
    ASSERT_TRUE(first);
    ASSERT_EQ(first->size(), 3u);
    EXPECT_EQ((*first)[0].provider, "claude-code");
    EXPECT_EQ((*first)[1].provider, "codex");

    // At 29 s the first discovery still answers; one second later the age is exactly 30 s and
    // counts as expired, so the limit itself is already too old.
    now_ += 29s;
    ASSERT_TRUE(run(facade_.surface_statuses(false)));
    EXPECT_EQ(codex_->discoveries, 1) << "served from the cache";
    now_ += 1s;
    ASSERT_TRUE(run(facade_.surface_statuses(false)));
    EXPECT_EQ(codex_->discoveries, 2) << "30 s old: discovered again";
    ASSERT_TRUE(run(facade_.surface_statuses(true)));
    EXPECT_EQ(codex_->discoveries, 3) << "a refresh always discovers";

    // A failed discovery keeps the list it had: a later unforced call is still served.
    codex_->surface_failure = "discovery broke";
    // The count goes from 3 to 4 here because the connector counts failed attempts too. Ten
    // seconds later the list from the earlier forced call is still young enough to serve, so the
    // count stays at 4.
    auto failed = run(facade_.surface_statuses(true));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "discovery broke");
    now_ += 10s;
    EXPECT_TRUE(run(facade_.surface_statuses(false)));
    EXPECT_EQ(codex_->discoveries, 4);

    // The connector is still set to fail, so an error now proves that the facade went back to it
    // instead of answering from a kept list.
    run(facade_.clear_surface_cache());
    EXPECT_FALSE(run(facade_.surface_statuses(false))) << "a cleared cache discovers again";
}

// The clock stands still and no refresh is asked for, yet the answer changes after each save: the
// switches have to be looked up per call and not frozen together with the cached surface list.
TEST_F(AgentRuntimeFacadeTest, ACapabilityCountsOnlyOnAnEnabledSurfaceThatOffersIt) {
    EXPECT_FALSE(available(AgentProvider::Kind::codex, "app_server")) << "every surface off";
    settings_.enable_surfaces({{"codex", "desktop"}});
    EXPECT_FALSE(available(AgentProvider::Kind::codex, "app_server")) << "only the cli surface offers it";
    // This save starts from the defaults again, so the desktop switch set above is not carried
    // over.
    settings_.enable_surfaces({{"codex", "cli"}});
    EXPECT_TRUE(available(AgentProvider::Kind::codex, "app_server"));
    EXPECT_FALSE(available(AgentProvider::Kind::claude_code, "query_quota")) << "Claude Code's surfaces are off";
    EXPECT_FALSE(available(AgentProvider::Kind::codex, "resume_session")) << "not reported";
    // An agent without a connector here gets a plain "no" and not an error, since the helper would
    // report an error as a failure.
    EXPECT_FALSE(available(AgentProvider(AgentProvider::Kind::open_code), "app_server"));
}

TEST_F(AgentRuntimeFacadeTest, HooksGoToTheProvidersOwnConnector) {
    ASSERT_TRUE(run(facade_.configure_hooks(AgentProvider::Kind::claude_code, true)));
    ASSERT_TRUE(run(facade_.configure_hooks(AgentProvider::Kind::codex, false)));
    // Comparing the whole vector checks the flag and also that the connector was called exactly
    // once.
    EXPECT_EQ(claude_->hook_switches, std::vector<bool>{true});
    EXPECT_EQ(codex_->hook_switches, std::vector<bool>{false});
    auto other = run(facade_.configure_hooks(AgentProvider(AgentProvider::Kind::open_code), true));
    ASSERT_FALSE(other);
    EXPECT_TRUE(other.error().message().starts_with("Unsupported hook provider: ")) << other.error().message();
}

// The caller may give an alias, but the connector has to be asked by the session's own id:
// "rollout-1" is found among the aliases of "thread-1", and "thread-1" is what the connector
// records.
TEST_F(AgentRuntimeFacadeTest, AConversationIsReadUnderTheResolvedId) {
    codex_->sessions = {testing::listed_session(AgentProvider::Kind::codex, "thread-1", {{0, "rollout-1"}}),
                        testing::listed_session(AgentProvider::Kind::codex, "thread-2", {{1, "dup"}}),
                        testing::listed_session(AgentProvider::Kind::codex, "thread-3", {{1, "dup"}})};
    auto read = run(facade_.session_conversation(AgentProvider::Kind::codex, "rollout-1"));
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(codex_->reads, std::vector<std::string>{"thread-1"});
    // Both "thread-2" and "thread-3" carry the alias "dup", so the lookup reports the clash and
    // does not pick the first match.
    EXPECT_EQ(run(facade_.session_conversation(AgentProvider::Kind::codex, "dup")).error().message(),
              "Agent session identity dup is ambiguous");
    EXPECT_EQ(run(facade_.session_conversation(AgentProvider::Kind::codex, "nope")).error().message(),
              "Agent session identity nope was not found");
    EXPECT_EQ(run(facade_.session_conversation(AgentProvider(AgentProvider::Kind::open_code), "x")).error().message(),
              "Unsupported Agent provider: opencode");
    // A listing that fails must surface with its own message; reporting "not found" would claim
    // that the sessions had been searched.
    claude_->listing_failure = "Claude session repository is unavailable";
    EXPECT_EQ(run(facade_.session_conversation(AgentProvider::Kind::claude_code, "x")).error().message(),
              "Claude session repository is unavailable");
}

TEST_F(AgentRuntimeFacadeTest, TheStatusLineCacheCountsForClaudeCodeOnly) {
    EXPECT_FALSE(run(facade_.has_claude_status_line_cache(AgentProvider::Kind::claude_code)));
    // The temporary stream closes at the end of this statement, so the file is complete on disk
    // before the next check.
    std::ofstream(status_line_) << "{}";
    EXPECT_TRUE(run(facade_.has_claude_status_line_cache(AgentProvider::Kind::claude_code)));
    // The file exists by now, so this "no" comes from the provider and not from a missing file.
    EXPECT_FALSE(run(facade_.has_claude_status_line_cache(AgentProvider::Kind::codex)));
}

}  // namespace
}  // namespace orvane::agent_runtime
