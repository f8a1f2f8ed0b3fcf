#pragma once

// The coding agents in both programs: the facade over Claude Code's and Codex's connectors, the
// quota overview with its cache, the sessions the hooks reported since start-up (fed from the
// hook daemon through the forwarding object and from the managed Codex runtime's events), the
// agents' session listing the hook adoption and the pet read, and the start-up step that starts
// the managed Codex app server when Codex is on.
//
//     auto agents = install_agent_runtime(registry, runtime, settings, make_claude_agent_connector(claude, runtime));
//     install_api_domains(..., {.agent_hooks = agents.hooks, ...});
//     surface.setup.start_codex_runtime_when_enabled = agents.start_codex_runtime_when_enabled;

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>

#include "base/error.hpp"
#include "base/runtime.hpp"
#include "base/state_registry.hpp"
#include "settings_store/settings_store.hpp"

namespace orvane::agent_runtime {
class AgentConnector;
class AgentRuntimeFacade;
class AgentQuotaCache;
class ObservedAgentSessions;
class AgentSessionRepositories;
class AgentQuotaOverviewSource;
}  // namespace orvane::agent_runtime
namespace orvane::agent_integration {
class AgentHookInstaller;
class AgentSurfaceDiscovery;
}  // namespace orvane::agent_integration

namespace orvane::app {

struct AgentRuntimeAssembly {
    std::shared_ptr<agent_runtime::AgentRuntimeFacade> facade;
    std::shared_ptr<agent_integration::AgentHookInstaller> hooks;
    std::shared_ptr<agent_integration::AgentSurfaceDiscovery> surfaces;  // the facade
    std::shared_ptr<agent_runtime::AgentSessionRepositories> sessions;
    std::shared_ptr<agent_runtime::AgentQuotaOverviewSource> quota;
    std::shared_ptr<agent_runtime::ObservedAgentSessions> observed;
    std::function<asio::awaitable<void>(bool enabled)> set_codex_runtime_enabled;
    std::function<void()> invalidate_quota;
    std::function<Result<void>()> start_codex_runtime_when_enabled;
};

// Registers AgentRuntimeFacade, AgentQuotaCache and the agents' session listing, and starts
// following the managed Codex runtime's session events into ObservedAgentSessions (registered
// with the managed state). `claude` is Claude Code's connector.
AgentRuntimeAssembly install_agent_runtime(StateRegistry& registry, Runtime& runtime,
                                           std::shared_ptr<settings_store::SettingsStore> settings,
                                           std::shared_ptr<agent_runtime::AgentConnector> claude);

}  // namespace orvane::app
