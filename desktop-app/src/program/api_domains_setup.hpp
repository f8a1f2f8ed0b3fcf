#pragma once

// The local API's domains whose work other modules own, provided on the router once:
//
//     install_api_domains(*surface.local_api, registry, runtime, {...});

#include <functional>
#include <memory>

#include "base/runtime.hpp"
#include "base/state_registry.hpp"
#include "settings_store/settings_store.hpp"

namespace orvane::agent_integration {
class AgentHookInstaller;
class AgentSurfaceDiscovery;
}  // namespace orvane::agent_integration
namespace orvane::agent_runtime {
class AgentSessionRepositories;
class AgentQuotaOverviewSource;
class ObservedAgentSessions;
}  // namespace orvane::agent_runtime
namespace orvane::voice_data {
class VoiceInboxStore;
class VoicePersonalizationRuntime;
}  // namespace orvane::voice_data

namespace orvane::app {

class LocalApiSetup;

struct ApiDomainNeighbours {
    std::shared_ptr<settings_store::SettingsStore> settings;
    // The coding agents' hooks and surfaces, as the integration switches reach them.
    std::shared_ptr<agent_integration::AgentHookInstaller> agent_hooks;
    std::shared_ptr<agent_integration::AgentSurfaceDiscovery> agent_surfaces;
    // The coding agents' session repositories.
    std::shared_ptr<agent_runtime::AgentSessionRepositories> agent_sessions;
    // The coding agents' quota overview.
    std::shared_ptr<agent_runtime::AgentQuotaOverviewSource> agent_quota;
    // The managed Codex app server follows Codex's switch; the kept quota is forgotten after a
    // switch. Either may be empty.
    std::function<asio::awaitable<void>(bool enabled)> set_codex_runtime_enabled;
    std::function<void()> invalidate_quota;
    // The sessions the hooks reported since start-up ("agentSessions.listObserved").
    std::shared_ptr<agent_runtime::ObservedAgentSessions> observed_agent_sessions;
    // The user's voice data.
    std::shared_ptr<voice_data::VoiceInboxStore> inbox;
    std::shared_ptr<voice_data::VoicePersonalizationRuntime> personalization;
};

void install_api_domains(LocalApiSetup& local_api, const StateRegistry& registry, Runtime& runtime,
                         ApiDomainNeighbours neighbours);

}  // namespace orvane::app
