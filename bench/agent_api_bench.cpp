// The coding agents' polled procedures under 100 keep-alive clients at once, from warm caches:
// "agentSessions.listUnified" (the stores' listing kept 15 s, merged with the active sessions)
// and "agentIntegrations.getQuotaOverview" (kept 300 s, off agents marked from the settings file),
// against the local API's own "system.info" on the same server in the same run. Goal: each p99
// at most twice the no-op's.
#include <benchmark/benchmark.h>

#include <map>

#include "agent_integration/integration_config_watch.hpp"
#include "agent_integration/integration_settings.hpp"
#include "agent_runtime/agent_quota.hpp"
#include "agent_runtime/agent_runtime_facade.hpp"
#include "agent_runtime/agent_quota_domain.hpp"
#include "agent_runtime/agent_session_sources.hpp"
#include "agent_runtime/agent_sessions_domain.hpp"
#include "local_api/server.hpp"
#include "loopback_round.hpp"
#include "platform/loopback_socket_owner.hpp"
#include "platform/testing/fakes.hpp"
#include "platform/testing/run_awaitable.hpp"
#include "surfaces/procedures.hpp"

namespace {

using orvane::agent_runtime::AgentProvider;
// Passed to concurrent_round as the number of clients in each timed round; the warm-up call uses a
// single client instead.
constexpr int kAgentGoalClients = 100;
// Set by main before any benchmark runs and only read afterwards. When true, the call count given
// to each round drops from 100 to 3.
bool g_agent_api_smoke = false;

// An agent with a listing of 20 sessions and one enabled surface that offers everything.
class WarmAgentConnector final : public orvane::agent_runtime::AgentConnector {
public:
    // The listing is built once here so that list_sessions answers from memory. Both connectors
    // produce the same ids, session-0 to session-19, so the provider in the key is what tells
    // their sessions apart after a merge. updated_at rises by one per session, which gives a
    // strict order: session-19 is the newest.
    explicit WarmAgentConnector(AgentProvider provider) : provider_(provider) {
        for (int i = 0; i < 20; ++i) {
            quor::core::SessionSummary s;
            s.provider = provider;
            s.key.provider = provider;
            s.key.session_id = "session-" + std::to_string(i);
            s.title = "A session about the build " + std::to_string(i);
            s.working_dir = "/home/user/projects/app-" + std::to_string(i);
            s.updated_at = 1'700'000'000 + i;
            s.client_kind = 0;
            sessions_.push_back(std::move(s));
        }
    }
    AgentProvider provider() const override { return provider_; }
    // Reports the single surface "cli", the same one the WarmAgentApi constructor leaves enabled
    // in the settings. Any kind other than codex is named "claude-code", which fits the two kinds
    // constructed here.
    boost::asio::awaitable<orvane::Result<std::vector<orvane::agent_integration::AgentSurfaceStatus>>> surfaces()
        override {
        orvane::agent_integration::AgentSurfaceStatus cli{
            .provider = provider_.kind() == AgentProvider::Kind::codex ? "codex" : "claude-code",
            .surface = "cli",
            .display_name = "CLI",
            .installed = true};
        cli.capabilities.push_back({.capability = "query_quota", .available = true});
        co_return std::vector{cli};
    }
    boost::asio::awaitable<orvane::Result<void>> configure_hooks(bool) override { co_return orvane::Result<void>{}; }
    // Returns a copy, because sessions_ is a member and must stay intact for the next call. The
    // flag is ignored: a forced listing gives the same 20 sessions.
    boost::asio::awaitable<orvane::Result<std::vector<quor::core::SessionSummary>>> list_sessions(bool) override {
        co_return sessions_;
    }
    boost::asio::awaitable<orvane::Result<quor::core::SessionConversation>> read_conversation(std::string) override {
        co_return quor::core::SessionConversation{};
    }

private:
    AgentProvider provider_;
    std::vector<quor::core::SessionSummary> sessions_;
};

// The overview as the program answers it: the cache, then the off agents marked from the watched switches.
class WarmQuotaOverview final : public orvane::agent_runtime::AgentQuotaOverviewSource {
public:
    WarmQuotaOverview(orvane::Runtime& runtime, std::shared_ptr<orvane::agent_runtime::AgentQuotaCache> cache,
                      std::shared_ptr<orvane::settings_store::SettingsStore> settings)
        : runtime_(runtime),
          cache_(std::move(cache)),
          switches_(std::make_shared<orvane::agent_integration::IntegrationConfigWatch>(std::move(settings))) {}
    boost::asio::awaitable<orvane::Result<std::vector<orvane::agent_integration::AgentQuotaProvider>>> quota_overview(
        bool force) override {
        // The list is held by value, so marking works on this call's own providers and can move
        // them along.
        auto providers = co_await cache_->overview(force);
        // Fast path: when the watch already holds a configuration, the marking happens inline,
        // without a hop to a blocking thread. A warm call is expected to end here; otherwise the
        // load below goes through spawn_blocking so that it does not hold up the coroutine's
        // thread.
        if (auto kept = switches_->current()) co_return marked(*kept, std::move(providers));
        // The job owns what it needs: a shared pointer to the watch and the providers themselves,
        // not this object. It is mutable because it moves the providers out, so it can run
        // usefully only once.
        auto mark = [switches = switches_, providers = std::move(providers)]() mutable {
            return marked(*switches->load(), std::move(providers));
        };
        co_return co_await runtime_.spawn_blocking(std::move(mark));
    }

private:
    // Static so that the blocking job can call it without a pointer to the overview object. The
    // predicate borrows config, which therefore has to live until the marking returns.
    static std::vector<orvane::agent_integration::AgentQuotaProvider> marked(
        const orvane::agent_integration::AgentProviderIntegrationConfig& config,
        std::vector<orvane::agent_integration::AgentQuotaProvider> providers) {
        return orvane::agent_integration::mark_disabled_agent_quota_providers(
            [&config](std::string_view provider) {
                return orvane::agent_integration::is_agent_provider_enabled_in(config, provider);
            },
            std::move(providers));
    }

    orvane::Runtime& runtime_;
    std::shared_ptr<orvane::agent_runtime::AgentQuotaCache> cache_;
    std::shared_ptr<orvane::agent_integration::IntegrationConfigWatch> switches_;
};

// Member order matters, since destruction runs in reverse: running goes first, then the router and
// its procedures, then the settings and their folder, and last the runtime, which the procedures
// refer to.
struct WarmAgentApi {
    orvane::Runtime runtime{orvane::Runtime::Options{}};
    orvane::platform::fakes::TempDir dir;
    // Kept in the temporary folder, so the benchmark neither reads nor changes the user's own
    // settings. dir has to be declared above, because its path is used here.
    std::shared_ptr<orvane::settings_store::SettingsStore> settings =
        std::make_shared<orvane::settings_store::SettingsStore>(
            std::make_shared<orvane::platform::fakes::FakeAppDirectories>(dir.path()));
    orvane::StateRegistry registry;
    std::shared_ptr<orvane::surfaces::ProcedureRouter> router = std::make_shared<orvane::surfaces::ProcedureRouter>();
    std::optional<orvane::local_api::RunningLocalApi> running;

    WarmAgentApi() {
        // The switches are saved before the facade, the quota source and the server are made, so
        // the first request already sees them. Only surfaces named "cli" end up enabled.
        auto config = orvane::agent_integration::default_agent_provider_integration_config();
        for (auto& surface : config.surfaces) surface.enabled = surface.surface == "cli";
        (void)orvane::agent_integration::save_agent_provider_integration_config(*settings, config);
        auto facade = std::make_shared<orvane::agent_runtime::AgentRuntimeFacade>(
            runtime, orvane::agent_runtime::AgentRuntimeParts{
                         .settings = settings,
                         .claude = std::make_shared<WarmAgentConnector>(AgentProvider::Kind::claude_code),
                         .codex = std::make_shared<WarmAgentConnector>(AgentProvider::Kind::codex)});
        // The fetch builds its entry in memory, with two windows at 60 and 90 percent remaining,
        // so even a cache miss involves no network.
        auto cache = std::make_shared<orvane::agent_runtime::AgentQuotaCache>(
            [](std::string provider, bool) -> boost::asio::awaitable<orvane::agent_integration::AgentQuotaProvider> {
                auto entry = orvane::agent_integration::new_agent_quota_provider_entry(
                    provider, true, orvane::agent_integration::AgentQuotaStatus::ready, std::nullopt, std::nullopt);
                entry.windows.push_back({.id = "5h", .title = "5h limit", .kind = "session", .remaining_percent = 60});
                entry.windows.push_back(
                    {.id = "weekly", .title = "Weekly limit", .kind = "weekly", .remaining_percent = 90});
                co_return entry;
            },
            []() -> boost::asio::awaitable<bool> { co_return true; });
        auto repositories = std::make_shared<orvane::agent_runtime::FacadeAgentSessionRepositories>(runtime, facade);
        router->provide("system", orvane::surfaces::system_procedures());
        router->provide("agentSessions",
                        orvane::agent_runtime::agent_session_procedures(
                            runtime, {.settings = settings,
                                      .repositories = repositories,
                                      .active = orvane::agent_runtime::make_tracked_active_agent_sessions(registry),
                                      .observed = std::make_shared<orvane::agent_runtime::ObservedAgentSessions>()}));
        std::vector<orvane::surfaces::ProcedureSpec> integrations;
        // The namespace gets just this one procedure, as the benchmark calls nothing else in it.
        integrations.push_back(orvane::agent_runtime::agent_quota_overview_procedure(
            std::make_shared<WarmQuotaOverview>(runtime, cache, settings)));
        router->provide("agentIntegrations", std::move(integrations));
        // Port 0 lets the system choose a free port, so runs cannot collide on a fixed one;
        // callers take the real number from running->port.
        auto started = orvane::local_api::start_local_api_server(
            runtime, 0, {router, orvane::platform::make_loopback_socket_owner(), orvane::net::HttpServerLimits{}});
        // A failed start leaves running empty, and the benchmark checks that before using the
        // port.
        if (started) running.emplace(std::move(*started));
    }
};

// Args: the procedure (0 system.info, 1 agentSessions.listUnified, 2 agentIntegrations.getQuotaOverview).
void BM_AgentApiWarmConcurrentClients(benchmark::State& state) {
    // Each invocation builds its own server and caches, so they start cold and the warm-up below
    // is needed every time.
    WarmAgentApi api;
    if (!api.running) return state.SkipWithError("the local API did not start");
    // Static, so the references bound below stay valid throughout. at() throws for an unknown key,
    // so each registered Arg needs an entry here.
    static const std::map<std::int64_t, std::pair<std::string, std::string>> targets = {
        {0, {"/rpc/system/info", ""}},
        {1, {"/rpc/agentSessions/listUnified", R"({"json":{"forceRefresh":false},"meta":[]})"}},
        {2, {"/rpc/agentIntegrations/getQuotaOverview", R"({"json":{"forceRefresh":false},"meta":[]})"}},
    };
    const auto& [target, body] = targets.at(state.range(0));
    // Warm: the first call fills the caches.
    auto warm = orvane::bench::concurrent_round(api.running->port, target, 1, 1, body);
    // An empty list of times is how concurrent_round's failure shows here; the timed rounds are
    // checked the same way.
    if (warm.first.empty()) return state.SkipWithError("the warm-up call failed");
    const int calls = g_agent_api_smoke ? 3 : 100;
    std::vector<double> all;
    for (auto _ : state) {
        auto [round, wall] = orvane::bench::concurrent_round(api.running->port, target, calls, kAgentGoalClients, body);
        if (round.empty()) return state.SkipWithError("a call failed");
        // Samples of all rounds are pooled, so the percentiles are taken once over every call
        // instead of being averaged from per-round percentiles.
        all.insert(all.end(), round.begin(), round.end());
        // The wall time of the round, in seconds, is what the library reports, because the
        // benchmark is registered with UseManualTime.
        state.SetIterationTime(wall);
    }
    state.counters["p50_ms"] = orvane::bench::percentile_of(all, 0.50);
    state.counters["p99_ms"] = orvane::bench::percentile_of(all, 0.99);
    state.counters["calls"] = static_cast<double>(all.size());
    api.running->server->stop();
}
// The iteration count is fixed at three, so the minimum-time flag does not change it; main reads
// that flag itself to shorten the rounds.
BENCHMARK(BM_AgentApiWarmConcurrentClients)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    constexpr std::string_view flag = "--benchmark_min_time=";
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Must run before Initialize, which removes the flags it recognises from argv. strtod
        // stops at a unit suffix: "0.01s" gives 0.01 and turns the short mode on, "0.5s" gives 0.5
        // and leaves it off. If the flag is repeated, the last one decides. The view reaches the
        // end of the argument, so its data is null-terminated as strtod requires.
        if (arg.starts_with(flag)) g_agent_api_smoke = std::strtod(arg.substr(flag.size()).data(), nullptr) < 0.1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
