#pragma once

// The coding agents as the program installs them: the facade over Claude Code's and Codex's
// connectors, the quota overview with its cache, the agents' session listing the hook adoption
// and the pet read, the local API's "agentIntegrations" and "agentSessions" domains, and the
// start-up step that starts the managed Codex app server when Codex is on. Made, it follows the
// managed Codex runtime's session events into the observed sessions.
//
//     agent_runtime::AgentRuntimeModule agents({.runtime = runtime, .settings = settings, ...});
//     registry.manage<agent_runtime::AgentRuntimeFacade>(agents.facade());
//     agents.install(surface_tables);

#include <functional>
#include <memory>

#include "base/runtime.hpp"
#include "settings_store/settings_store.hpp"

namespace orvane::codex_runtime {
class CodexRuntimeManager;
}
namespace orvane::session_store {
class AgentSessionListing;
}
namespace orvane::surfaces {
struct Surfaces;
}

namespace orvane::agent_runtime {

class AgentConnector;
class AgentRuntimeFacade;
class AgentQuotaCache;
class ObservedAgentSessions;
class ActiveAgentSessionSource;
class AgentSessionRepositories;
class AgentQuotaOverviewSource;
class UnifiedAgentSessionSource;

struct AgentRuntimeNeeds {
    Runtime& runtime;
    std::shared_ptr<settings_store::SettingsStore> settings;
    // Claude Code's connector.
    std::shared_ptr<AgentConnector> claude;
    // The one managed Codex app-server runtime.
    std::shared_ptr<codex_runtime::CodexRuntimeManager> codex_runtime;
    // The sessions the hooks reported since start-up.
    std::shared_ptr<ObservedAgentSessions> observed;
    // The sessions running now, as the hook daemon tracks them.
    std::shared_ptr<ActiveAgentSessionSource> active_sessions;
    // Tell the pages that the observed sessions changed, and that the integration settings did
    // (whoever switched them: a page or another client of the local API); either may be empty.
    std::function<void()> observed_changed;
    std::function<void()> integrations_changed;
};

class AgentRuntimeModule {
public:
    explicit AgentRuntimeModule(AgentRuntimeNeeds needs);

    // Provides the "agentIntegrations" and "agentSessions" domains and the Codex start-up step.
    void install(surfaces::Surfaces& surfaces);

    // What the rest of the program shares.
    const std::shared_ptr<AgentRuntimeFacade>& facade() const { return facade_; }
    const std::shared_ptr<AgentQuotaCache>& quota_cache() const { return quota_cache_; }
    const std::shared_ptr<session_store::AgentSessionListing>& session_listing() const { return session_listing_; }
    // The sessions the "agentSessions" domain lists as unified, over the same repositories.
    const std::shared_ptr<UnifiedAgentSessionSource>& unified_sessions() const { return unified_sessions_; }

private:
    AgentRuntimeNeeds needs_;
    std::shared_ptr<AgentRuntimeFacade> facade_;
    std::shared_ptr<AgentQuotaCache> quota_cache_;
    std::shared_ptr<session_store::AgentSessionListing> session_listing_;
    std::shared_ptr<AgentSessionRepositories> repositories_;
    std::shared_ptr<UnifiedAgentSessionSource> unified_sessions_;
};

}  // namespace orvane::agent_runtime
