// The quota overview: each agent's entry from its probe's outcome, the 300-second cache with one
// refresh at a time, and the real peers: Claude Code's status-line cache as the real hook bridge
// writes it, and the real offline `codex app-server` refusing the rate limits without an account.

#include "agent_runtime/agent_quota.hpp"

#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdlib>
#include <fstream>

#include "agent_runtime/agent_runtime_facade.hpp"
#include "agent_runtime_doubles.hpp"
#include "platform/process.hpp"
#include "quor_agent_codex/discovery.hpp"

namespace orvane::agent_runtime {
namespace {

using namespace std::chrono_literals;
using namespace boost::asio::experimental::awaitable_operators;
using agent_integration::AgentQuotaProvider;
using agent_integration::AgentQuotaStatus;
using agent_integration::AgentQuotaUnavailableReason;
using quor::core::ConnectorError;
using testing::capability;
using testing::ScriptedConnector;
using testing::surface;

// Stands in for the source of quota snapshots. A hang takes precedence over a failure, and a
// failure over the ready snapshot, so a test sets only the member it needs.
class ScriptedSnapshots final : public AgentQuotaSnapshots {
public:
    asio::awaitable<QuotaSnapshotResult> snapshot(AgentProvider provider) override {
        ++asked;
        if (hang) {
            // A peer that does not answer. The wait is far longer than any deadline in the tests,
            // so only a cancellation can end it in time.
            asio::steady_timer forever(co_await asio::this_coro::executor, 1h);
            co_await forever.async_wait(asio::use_awaitable);
        }
        // Stays in force for each call until the test clears or replaces it.
        if (failure) co_return std::unexpected(*failure);
        quor::core::QuotaSnapshot snapshot;
        snapshot.provider = provider;
        snapshot.source = "status_line";
        quor::core::QuotaWindow window;
        window.id = "5h";
        window.title = "5h limit";
        window.kind = "session";
        // Used and remaining add up to 100, as they would in a real window.
        window.used_percent = 40;
        window.remaining_percent = 60;
        snapshot.windows.push_back(window);
        co_return snapshot;
    }
    std::optional<ConnectorError> failure;
    bool hang = false;
    int asked = 0;
};

// Runs the probe over a real facade with scripted connectors. Both start with a CLI surface that
// can query quota, so a test changes only what its outcome depends on.
class AgentQuotaProbeTest : public ::testing::Test {
protected:
    AgentQuotaProbeTest() {
        codex_->found = {surface("codex", "cli", {capability("query_quota", true)})};
        claude_->found = {surface("claude-code", "cli", {capability("query_quota", true)})};
    }
    // Blocks the test's thread until the work has ended on the runtime's workers.
    template <class T>
    T run(asio::awaitable<T> work) {
        return testing_support::run_awaitable_on(runtime_.executor(), std::move(work));
    }
    AgentQuotaProvider probe(std::string provider, std::chrono::milliseconds deadline = kAgentQuotaProbeDeadline) {
        return run(probe_agent_quota(facade_, *snapshots_, std::move(provider), true, deadline));
    }

    // Declared first, since the status-line path and the facade below are built from it; the
    // facade comes last because it takes the others.
    testing::AgentSettingsHome settings_;
    Runtime runtime_{{.workers = 2, .blocking_threads = 2}};
    std::shared_ptr<ScriptedConnector> claude_ = std::make_shared<ScriptedConnector>(AgentProvider::Kind::claude_code);
    std::shared_ptr<ScriptedConnector> codex_ = std::make_shared<ScriptedConnector>(AgentProvider::Kind::codex);
    std::shared_ptr<ScriptedSnapshots> snapshots_ = std::make_shared<ScriptedSnapshots>();
    std::filesystem::path status_line_ = settings_.home.path() / "claude-statusline-quota.json";
    // The callback reads status_line_ at each call and not once, so a test can point it at another
    // file after the facade is built.
    AgentRuntimeFacade facade_{
        runtime_,
        {.settings = settings_.settings, .claude = claude_, .codex = codex_, .claude_status_line_cache = [this] {
             return std::optional(status_line_);
         }}};
};

TEST_F(AgentQuotaProbeTest, EachOutcomeGivesItsEntry) {
    struct Case {
        std::string name;
        std::string provider;
        bool enabled;
        bool query_quota;
        bool cache_file;
        std::optional<ConnectorError> failure;
        AgentQuotaStatus status;
        std::optional<AgentQuotaUnavailableReason> reason;
        std::optional<std::string> message = std::nullopt;
    };
    using R = AgentQuotaUnavailableReason;
    const ConnectorError other(ConnectorError::Kind::other, "codex rpc error: {}");
    const ConnectorError no_quota(ConnectorError::Kind::quota_unavailable);
    const ConnectorError no_sign_in(ConnectorError::Kind::quota_unavailable, "no account is signed in");
    // Four things decide the entry: the switch, the query_quota capability, the kind of connector
    // error and, for Claude Code, whether its cache file exists. The same "other" error means
    // snapshot_missing when that file is absent and probe_failed when it is there. Both
    // quota_unavailable errors give the same reason, and only the one with text of its own gives a
    // message.
    const Case cases[] = {
        {"off", "codex", false, true, false, std::nullopt, AgentQuotaStatus::disabled, std::nullopt},
        {"no surface queries quota", "codex", true, false, false, std::nullopt, AgentQuotaStatus::unavailable,
         R::not_installed},
        {"api-key account", "codex", true, true, false, no_quota, AgentQuotaStatus::unavailable,
         R::unsupported_authentication},
        // No sign-in at all: the entry says so in the connector's words.
        {"no sign-in", "codex", true, true, false, no_sign_in, AgentQuotaStatus::unavailable,
         R::unsupported_authentication, "quota unavailable: no account is signed in"},
        {"probe failed", "codex", true, true, false, other, AgentQuotaStatus::unavailable, R::probe_failed},
        {"status line never ran", "claude-code", true, true, false, other, AgentQuotaStatus::unavailable,
         R::snapshot_missing},
        {"status line cache unreadable", "claude-code", true, true, true, other, AgentQuotaStatus::unavailable,
         R::probe_failed},
        {"ready", "claude-code", true, true, true, std::nullopt, AgentQuotaStatus::ready, std::nullopt},
    };
    for (const auto& c : cases) {
        settings_.enable_surfaces(c.enabled ? std::vector<std::pair<std::string, std::string>>{{c.provider, "cli"}}
                                            : std::vector<std::pair<std::string, std::string>>{});
        // A reference, so the line below changes the fixture's own connector, the one the facade
        // holds.
        auto& connector = c.provider == "codex" ? codex_ : claude_;
        connector->found = {surface(c.provider, "cli", {capability("query_quota", c.query_quota)})};
        // The fixture is shared by all cases. A file left from an earlier one would turn
        // snapshot_missing into probe_failed, so it is removed first and written again only where
        // the case asks for it.
        std::filesystem::remove(status_line_);
        if (c.cache_file) std::ofstream(status_line_) << "{}";
        snapshots_->failure = c.failure;
        const auto entry = probe(c.provider);
        EXPECT_EQ(entry.status, c.status) << c.name;
        EXPECT_EQ(entry.unavailable_reason, c.reason) << c.name;
        EXPECT_EQ(entry.enabled, c.enabled) << c.name;
        // A disabled entry carries a fixed message, which is why the table leaves it out for the
        // "off" case.
        EXPECT_EQ(entry.message, c.enabled ? c.message : std::optional<std::string>("Agent provider is disabled"))
            << c.name;
        if (c.status == AgentQuotaStatus::ready) {
            EXPECT_EQ(entry.windows.size(), 1u) << c.name;
        }
    }
}

TEST_F(AgentQuotaProbeTest, AProbePastItsDeadlineFailsAndDoesNotHoldOn) {
    settings_.enable_surfaces({{"codex", "cli"}});
    snapshots_->hang = true;
    // The snapshot would take an hour and the deadline is 50 ms, so the probe has to give up on it
    // and still return an entry instead of throwing.
    const auto entry = probe("codex", 50ms);
    EXPECT_EQ(entry.status, AgentQuotaStatus::unavailable);
    EXPECT_EQ(entry.unavailable_reason, AgentQuotaUnavailableReason::probe_failed);
    // A connector that cannot list its surfaces ends in the same reason as a snapshot that comes
    // too late.
    codex_->surface_failure = "discovery broke";
    EXPECT_EQ(run(probe_agent_quota(facade_, *snapshots_, "codex", true)).unavailable_reason,
              AgentQuotaUnavailableReason::probe_failed);
    EXPECT_EQ(probe("gemini").status, AgentQuotaStatus::disabled) << "the switch is read before the kind";
}

// ---- the cache ---------------------------------------------------------------------------------

class AgentQuotaCacheTest : public ::testing::Test {
protected:
    template <class T>
    T run(asio::awaitable<T> work) {
        return testing_support::run_awaitable_on(runtime_.executor(), std::move(work));
    }
    // The scripted outcome if the test has set one for this provider, otherwise a ready entry with
    // one window.
    AgentQuotaProvider entry_for(const std::string& provider) {
        if (outcomes_.contains(provider)) return outcomes_.at(provider);
        AgentQuotaProvider ready = agent_integration::new_agent_quota_provider_entry(
            provider, true, AgentQuotaStatus::ready, std::nullopt, std::nullopt);
        ready.windows.push_back({.id = "5h", .title = "5h limit", .kind = "session"});
        return ready;
    }

    Runtime runtime_{{.workers = 2, .blocking_threads = 2}};
    // A clock moved by hand, so the tests can pass five minutes without sleeping.
    std::chrono::steady_clock::time_point now_ = std::chrono::steady_clock::time_point{} + 1h;
    std::map<std::string, AgentQuotaProvider> outcomes_;
    // Called inside each probe, while the refresh is still running.
    std::function<void()> during_probe_;
    bool claude_cache_exists_ = false;
    // Atomic, since two probes may run on the two workers at once.
    std::atomic<int> probes_{0};
    // Declared last because its callbacks read the members above, and so destroyed before them.
    // The callbacks are, in order, the probe, the check for Claude Code's cache file and the
    // clock.
    AgentQuotaCache cache_{[this](std::string provider, bool) -> asio::awaitable<AgentQuotaProvider> {
                               ++probes_;
                               // Keeps the refresh open for a moment, so that other callers can
                               // arrive while it runs.
                               asio::steady_timer pause(co_await asio::this_coro::executor, 20ms);
                               co_await pause.async_wait(asio::use_awaitable);
                               if (during_probe_) during_probe_();
                               co_return entry_for(provider);
                           },
                           [this]() -> asio::awaitable<bool> { co_return claude_cache_exists_; },
                           [this] { return now_; }};
};

TEST_F(AgentQuotaCacheTest, ABurstProbesOnceAndTheOverviewIsKeptFiveMinutes) {
    auto burst = run([this]() -> asio::awaitable<std::size_t> {
        // Creating the awaitables starts nothing. They run together only in the co_await below,
        // which waits for all three and needs them moved in, as an awaitable cannot be copied.
        auto a = cache_.overview(false);
        auto b = cache_.overview(false);
        auto c = cache_.overview(false);
        auto [x, y, z] = co_await (std::move(a) && std::move(b) && std::move(c));
        co_return x.size() + y.size() + z.size();
    }());
    // Three callers with two entries each make 6, and yet only one refresh ran: the callers that
    // waited took its result.
    EXPECT_EQ(burst, 6u);
    EXPECT_EQ(cache_.refreshes(), 1u);
    const auto overview = run(cache_.overview(false));
    ASSERT_EQ(overview.size(), 2u);
    EXPECT_EQ(overview[0].provider, "codex");
    EXPECT_EQ(overview[1].provider, "claude-code");

    // An overview aged 299 seconds is still served. One second more makes it exactly 300 and it is
    // probed again, so the limit itself no longer counts as fresh. A forced call refreshes at any
    // age.
    now_ += 299s;
    run(cache_.overview(false));
    EXPECT_EQ(cache_.refreshes(), 1u);
    now_ += 1s;
    run(cache_.overview(false));
    EXPECT_EQ(cache_.refreshes(), 2u);
    run(cache_.overview(true));
    EXPECT_EQ(cache_.refreshes(), 3u);
}

TEST_F(AgentQuotaCacheTest, AnInvalidationDuringARefreshIsNotUndoneByIt) {
    // The invalidation comes from within the running refresh, so it must not wait for that refresh
    // to end: the refresh could then never finish.
    during_probe_ = [this] { cache_.invalidate(); };
    EXPECT_EQ(run(cache_.overview(false)).size(), 2u) << "the caller is still answered";
    during_probe_ = nullptr;
    // The clock has not moved, so a kept overview would have been served here. The count of 2
    // shows that the first result went to its caller but not into the cache.
    run(cache_.overview(false));
    EXPECT_EQ(cache_.refreshes(), 2u) << "the refresh that raced the invalidation was not kept";
    cache_.invalidate();
    run(cache_.overview(false));
    EXPECT_EQ(cache_.refreshes(), 3u);
}

TEST_F(AgentQuotaCacheTest, ANewClaudeStatusLineShowsWithoutWaitingOutTheCache) {
    outcomes_["claude-code"] =
        agent_integration::new_agent_quota_provider_entry("claude-code", true, AgentQuotaStatus::unavailable,
                                                          AgentQuotaUnavailableReason::snapshot_missing, std::nullopt);
    // A missing snapshot alone does not bypass the cache: as long as the file is absent, the
    // second call is served without a probe.
    run(cache_.overview(false));
    run(cache_.overview(false));
    EXPECT_EQ(cache_.refreshes(), 1u);
    // The file appears while the clock stands still. The cached entry still says snapshot_missing,
    // and that contradiction is what sets off the refresh before the 300 seconds are over.
    claude_cache_exists_ = true;
    outcomes_.erase("claude-code");
    const auto overview = run(cache_.overview(false));
    EXPECT_EQ(cache_.refreshes(), 2u);
    // Index 1 is Claude Code, as Codex comes first in the overview.
    EXPECT_EQ(overview[1].status, AgentQuotaStatus::ready);
}

TEST_F(AgentQuotaCacheTest, AFailedForcedRefreshShowsTheLastGoodFiguresOnce) {
    // Gives the cache a good Codex entry to fall back on.
    run(cache_.overview(false));
    outcomes_["codex"] = agent_integration::new_agent_quota_provider_entry(
        "codex", true, AgentQuotaStatus::unavailable, AgentQuotaUnavailableReason::probe_failed, std::nullopt);
    now_ += 1s;
    // The probe fails, but the entry of the refresh before was ready, so that one is shown. In the
    // second forced refresh the shown entry is itself carried over and may not be used again, so
    // the failure comes through.
    auto carried = run(cache_.overview(true));
    EXPECT_EQ(carried[0].status, AgentQuotaStatus::ready);
    now_ += 1s;
    auto again = run(cache_.overview(true));
    EXPECT_EQ(again[0].status, AgentQuotaStatus::unavailable) << "carried over at most once in a row";
}

// A refresh whose probes never answer lets go at its deadline: both entries failed, the lock free.
TEST(AgentQuotaCacheDeadline, AHungRefreshEndsAtItsDeadline) {
    Runtime runtime{{.workers = 2, .blocking_threads = 2}};
    std::atomic<int> probes{0};
    AgentQuotaCache cache(
        [&probes](std::string provider, bool) -> asio::awaitable<AgentQuotaProvider> {
            // The first refresh probes both providers, taking the counter values 0 and 1, and both
            // hang. From the value 2 on, probes answer at once, so the second refresh can succeed.
            if (probes++ < 2) {
                asio::steady_timer forever(co_await asio::this_coro::executor, 1h);
                co_await forever.async_wait(asio::use_awaitable);
            }
            co_return agent_integration::new_agent_quota_provider_entry(provider, true, AgentQuotaStatus::ready,
                                                                        std::nullopt, std::nullopt);
        },
        {}, {}, 100ms);
    auto hung = testing_support::run_awaitable_on(runtime.executor(), cache.overview(false));
    ASSERT_EQ(hung.size(), 2u);
    EXPECT_EQ(hung[0].unavailable_reason, AgentQuotaUnavailableReason::probe_failed);
    EXPECT_EQ(hung[1].unavailable_reason, AgentQuotaUnavailableReason::probe_failed);
    // Forced, so it has to probe whether or not the failed overview was kept. It could not get
    // that far if the hung refresh still held the lock.
    auto next = testing_support::run_awaitable_on(runtime.executor(), cache.overview(true));
    EXPECT_EQ(next[0].status, AgentQuotaStatus::ready) << "the lock was let go";
}

// ---- the real peers ----------------------------------------------------------------------------

// An environment variable set for one test.
class ScopedVariable {
public:
    // Only the pointer to the name is kept, so the name must outlive the object, as a string
    // literal does. The old value is copied before setenv can invalidate it.
    ScopedVariable(const char* name, const std::string& value) : name_(name) {
        if (const char* was = std::getenv(name)) previous_ = was;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedVariable() {
        if (previous_)
            ::setenv(name_, previous_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> previous_;
};

TEST_F(AgentQuotaProbeTest, ClaudeCodesStatusLineAsTheRealBridgeLeavesIt) {
    const auto home = settings_.home.path() / "user";
    std::filesystem::create_directories(home);
    // Runs the bridge as a separate process and feeds it a status line on its standard input, so
    // the file read below is in the bridge's own format and not one written by the test.
    platform::ProcessRequest request{.program = QUOR_HOOK_BRIDGE_EXE,
                                     .args = {"--provider", "claude", "--status-line"}};
    request.stdin_text =
        R"({"session_id":"s","model":{"id":"claude-opus","display_name":"Opus"},"rate_limits":{"five_hour":{"used_percentage":42,"resets_at":1700000000},"seven_day":{"used_percentage":10,"resets_at":1700500000}}})";
    // The override reaches the child process only. It sends the bridge's cache file to the
    // temporary home and not to that of the user running the test.
    request.env_overrides = {{"HOME", home.string()}, {"QUOR_PALLO_HOOK_REPORT", "0"}};
    auto outcome = platform::make_process_spawner()->run(request);
    ASSERT_TRUE(outcome && outcome->succeeded());

    // Now the same home for this process, where the real snapshot source runs.
    ScopedVariable scoped_home("HOME", home.string());
    settings_.enable_surfaces({{"claude-code", "cli"}});
    // The facade's callback picks up the new path, since it reads the member at each call.
    status_line_ = home / ".quor-hooks" / "claude-statusline-quota.json";
    auto real = make_agent_quota_snapshots(runtime_, std::make_shared<quor::codex::CodexDiscovery>());
    const auto entry = run(probe_agent_quota(facade_, *real, "claude-code", true));
    ASSERT_EQ(entry.status, AgentQuotaStatus::ready);
    EXPECT_EQ(entry.source, "status_line");
    ASSERT_EQ(entry.windows.size(), 2u);
    // The input's five_hour window becomes "5h", and its 42 percent used leaves 100 - 42 = 58
    // remaining. The seven_day window becomes "weekly" and keeps its reset time unchanged.
    EXPECT_EQ(entry.windows[0].id, "5h");
    EXPECT_EQ(entry.windows[0].remaining_percent, 58.0);
    EXPECT_EQ(entry.windows[1].id, "weekly");
    EXPECT_EQ(entry.windows[1].resets_at_unix_seconds, 1'700'500'000);
}

// The real Codex with no account signed in refuses its rate limits for that: the entry says so,
// for the user to sign in, rather than that the quota could not be read.
TEST_F(AgentQuotaProbeTest, TheRealCodexWithoutAnAccountSaysToSignIn) {
    if (!std::filesystem::exists(CODEX_PEER_BIN)) GTEST_SKIP() << "the Codex peer is not installed";
    // A new, empty Codex home, so an account signed in on the machine running the test is not
    // found.
    ScopedVariable scoped_home("CODEX_HOME", (settings_.home.path() / "codex-home").string());
    std::filesystem::create_directories(settings_.home.path() / "codex-home");
    settings_.enable_surfaces({{"codex", "cli"}});
    // The explicit path names the program to start, so the test runs the same one it has just
    // checked for.
    auto discovery = std::make_shared<quor::codex::CodexDiscovery>(
        quor::codex::CodexDiscoveryOptions{.explicit_path = std::filesystem::path(CODEX_PEER_BIN)});
    auto real = make_agent_quota_snapshots(runtime_, discovery);
    const auto entry = run(probe_agent_quota(facade_, *real, "codex", true));
    EXPECT_EQ(entry.status, AgentQuotaStatus::unavailable);
    // An API-key account gives this reason as well, so the message checked below is what tells the
    // user that a sign-in is needed.
    EXPECT_EQ(entry.unavailable_reason, AgentQuotaUnavailableReason::unsupported_authentication);
    ASSERT_TRUE(entry.message.has_value());
    EXPECT_NE(entry.message->find("no Codex account is signed in"), std::string::npos) << *entry.message;
}

}  // namespace
}  // namespace orvane::agent_runtime
