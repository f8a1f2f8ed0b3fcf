/*
 * Wires the agent runtime together and offers it to the rest of the program. The constructor
 * builds the facade over the two agents' connectors, then the quota cache, session listing,
 * repositories and unified source on top of it, and starts observing Codex session events.
 * Installing afterwards hands procedures and a setup step to the surfaces, built from those same
 * shared objects. The small classes above adapt the facade and the quota cache to the interfaces
 * other parts ask for.
 */
#include "agent_runtime/module.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "agent_integration/hook_bridge_install.hpp"
#include "agent_integration/integration_config_watch.hpp"
#include "agent_integration/integration_settings.hpp"
#include "agent_runtime/agent_integrations_domain.hpp"
#include "agent_runtime/agent_quota.hpp"
#include "agent_runtime/agent_quota_domain.hpp"
#include "agent_runtime/agent_runtime_facade.hpp"
#include "agent_runtime/agent_session_sources.hpp"
#include "agent_runtime/agent_sessions_domain.hpp"
#include "agent_runtime/agent_switches.hpp"
#include "agent_runtime/codex_connector.hpp"
#include "agent_runtime/observed_sessions.hpp"
#include "base/error.hpp"
#include "codex_runtime/codex_runtime_manager.hpp"
#include "quor_agent_codex/discovery.hpp"
#include "quor_pallo_core/hook_channel.hpp"
#include "quor_pallo_core/quota.hpp"
#include "session_store/agent_session_listing.hpp"
#include "surfaces/procedures.hpp"
#include "surfaces/setup_steps.hpp"
#include "surfaces/surfaces.hpp"

namespace orvane::agent_runtime {

namespace {

// Off agents show as off whatever the kept overview holds: the switch is read at answer time.
class CachedAgentQuotaOverview final : public AgentQuotaOverviewSource {
public:
    // The store goes straight into the watch and is not kept apart, so the switches are read
    // through the watch alone.
    CachedAgentQuotaOverview(Runtime& runtime, std::shared_ptr<AgentQuotaCache> cache,
                             std::shared_ptr<settings_store::SettingsStore> settings)
        : runtime_(runtime),
          cache_(std::move(cache)),
          switches_(std::make_shared<agent_integration::IntegrationConfigWatch>(std::move(settings))) {}

    asio::awaitable<Result<std::vector<agent_integration::AgentQuotaProvider>>> quota_overview(
        bool force_refresh) override {
        // The overview is awaited before the switches are looked at, so an agent switched off
        // while a probe is running already shows as off in this answer.
        auto providers = co_await cache_->overview(force_refresh);
        // The switches from memory while the settings file is unchanged, else read on the blocking pool.
        if (auto kept = switches_->current()) co_return marked(*kept, std::move(providers));
        // The closure owns the list and its own pointer to the watch, so the blocking thread needs
        // nothing of this object. `providers` is moved only here or in the branch above that
        // returns, never twice; `mutable` is what lets the closure move the list out again.
        auto mark = [switches = switches_, providers = std::move(providers)]() mutable {
            return marked(*switches->load(), std::move(providers));
        };
        co_return co_await runtime_.spawn_blocking(std::move(mark));
    }

private:
    // Static, so that the closure on the blocking pool can call it without `this`. The inner
    // lambda refers to `config`, which therefore has to live until the call returns; both callers
    // hold it that long.
    static std::vector<agent_integration::AgentQuotaProvider> marked(
        const agent_integration::AgentProviderIntegrationConfig& config,
        std::vector<agent_integration::AgentQuotaProvider> providers) {
        return agent_integration::mark_disabled_agent_quota_providers(
            [&config](std::string_view provider) {
                return agent_integration::is_agent_provider_enabled_in(config, provider);
            },
            std::move(providers));
    }

    Runtime& runtime_;
    std::shared_ptr<AgentQuotaCache> cache_;
    std::shared_ptr<agent_integration::IntegrationConfigWatch> switches_;
};

// The agents' sessions as the hook adoption and the pet's active-session views list them.
class FacadeSessionListing final : public session_store::AgentSessionListing {
public:
    explicit FacadeSessionListing(std::shared_ptr<AgentRuntimeFacade> facade) : facade_(std::move(facade)) {}
    // Asks the settings store the facade uses and keeps no answer in this class.
    bool provider_enabled(std::string_view provider_id) override {
        return agent_integration::is_agent_provider_enabled(*facade_->settings(), provider_id);
    }
    asio::awaitable<Result<std::vector<session_store::KnownSession>>> list(
        quor::core::AgentProvider provider) override {
        // An error of the facade leaves the function here and is passed on, so a caller can tell a
        // failed listing from an empty one.
        ORVANE_CO_TRY(auto listed, co_await facade_->list_provider_sessions(provider, true));
        std::vector<session_store::KnownSession> known;
        for (auto& summary : listed) {
            // The texts as the pages show them.
            RecentAgentSession shown = recent_agent_session_from_summary(agent_session_summary_from(summary));
            // The id, provider and process come from the raw summary; title, folder, client kind
            // and model come from its page form. `shown` has to be built before this line, since
            // the id is moved out of `summary` here.
            known.push_back(session_store::KnownSession{std::move(summary.key.session_id), summary.provider,
                                                        std::move(shown.title), std::move(shown.working_dir),
                                                        std::move(shown.client_kind), summary.local_process_id,
                                                        std::move(shown.model)});
        }
        co_return known;
    }

private:
    std::shared_ptr<AgentRuntimeFacade> facade_;
};

// A path that cannot be worked out becomes "none" and its reason is dropped. The facade is given
// this function instead of a path, so the environment is read when it is called, not when the
// module is built.
std::optional<std::filesystem::path> claude_status_line_cache_file() {
    auto path = quor::core::claude_statusline_cache_path(quor::core::process_env());
    if (!path) return std::nullopt;
    return std::move(*path);
}

}  // namespace

// The order matters: the quota cache, the listing, the repositories and the unified source each
// take a copy of `facade_`, so it must be set before them. `needs` is already moved from in the
// body; read `needs_` instead.
AgentRuntimeModule::AgentRuntimeModule(AgentRuntimeNeeds needs) : needs_(std::move(needs)) {
    Runtime& runtime = needs_.runtime;
    auto manager = needs_.codex_runtime;
    // One discovery serves both the Codex connector and the quota snapshots below, so the two look
    // at the same found programs.
    auto discovery = std::make_shared<quor::codex::CodexDiscovery>();
    facade_ = std::make_shared<AgentRuntimeFacade>(
        runtime, AgentRuntimeParts{.settings = needs_.settings,
                                   .claude = needs_.claude,
                                   .codex = make_codex_agent_connector(runtime, discovery, manager),
                                   .claude_status_line_cache = claude_status_line_cache_file,
                                   .clock = {}});
    auto snapshots = make_agent_quota_snapshots(runtime, discovery);
    // Neither function is a coroutine itself. The first hands back the probe's awaitable, made
    // from the dereferenced pointers, so the captured pointers must stay alive while a probe runs.
    // The facade is not given the cache, so the two do not keep each other alive.
    quota_cache_ = std::make_shared<AgentQuotaCache>(
        [facade = facade_, snapshots](std::string provider, bool force) {
            return probe_agent_quota(*facade, *snapshots, std::move(provider), force);
        },
        [facade = facade_]() {
            return facade->has_claude_status_line_cache(quor::core::AgentProvider::Kind::claude_code);
        });
    session_listing_ = std::make_shared<FacadeSessionListing>(facade_);
    repositories_ = std::make_shared<FacadeAgentSessionRepositories>(runtime, facade_);
    // `switches` is left null here and in the procedures' neighbours below, so each makes its own
    // watch from the same settings.
    unified_sessions_ = make_unified_agent_session_source(runtime, {.settings = needs_.settings,
                                                                    .repositories = repositories_,
                                                                    .active = needs_.active_sessions,
                                                                    .observed = needs_.observed});
    // Spawned by the constructor, so observing does not depend on `install` being called. It feeds
    // the same `observed` object that the unified source and the session procedures read; nobody
    // waits for the task or learns of its end.
    asio::co_spawn(runtime.executor(), observe_codex_session_events(manager, needs_.observed, needs_.observed_changed),
                   asio::detached);
}

// The closures made here capture shared pointers and the runtime, not `this`, so they do not
// depend on the module object staying alive. The runtime is captured by reference and must outlive
// them all.
void AgentRuntimeModule::install(surfaces::Surfaces& surfaces) {
    Runtime& runtime = needs_.runtime;
    auto manager = needs_.codex_runtime;
    auto integrations = agent_integration_procedures(
        runtime, {.settings = needs_.settings,
                  .hooks = make_agent_hook_installer(
                      facade_, [&runtime] { return agent_integration::ensure_hook_bridge_installed(runtime); }),
                  .discovery = facade_,
                  .set_codex_runtime_enabled =
                      [facade = facade_, manager](bool enabled) {
                          return set_codex_runtime_enabled(*facade, *manager, enabled);
                      },
                  .invalidate_quota = [cache = quota_cache_] { cache->invalidate(); },
                  .changed = needs_.integrations_changed});
    // Added before the list is moved into `provide` below, so the quota overview is served under
    // "agentIntegrations" with the others. Its cache is the one `invalidate_quota` clears, so an
    // invalidation reaches this procedure too.
    integrations.push_back(agent_quota_overview_procedure(
        std::make_shared<CachedAgentQuotaOverview>(runtime, quota_cache_, needs_.settings)));
    surfaces.local_api.provide("agentIntegrations", std::move(integrations));
    surfaces.local_api.describe("agentIntegrations", agent_integration_types());
    surfaces.local_api.provide("agentSessions", agent_session_procedures(runtime, {.settings = needs_.settings,
                                                                                   .repositories = repositories_,
                                                                                   .active = needs_.active_sessions,
                                                                                   .observed = needs_.observed}));
    surfaces.local_api.describe("agentSessions", agent_session_types());
    // Only stored here; the app server is touched when the setup runs the step. It reports success
    // even if the start fails later, because the spawned task only logs that. The captured
    // pointers are copied into each call, so the step can be run again.
    surfaces.setup.start_codex_runtime_when_enabled = [&runtime, facade = facade_, manager]() -> Result<void> {
        spawn_codex_runtime_startup(runtime, facade, manager);
        return {};
    };
}

}  // namespace orvane::agent_runtime
