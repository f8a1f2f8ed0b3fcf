#include "program/api_domains_setup.hpp"

#include "agent_runtime/agent_integrations_domain.hpp"
#include "agent_runtime/agent_quota_domain.hpp"
#include "agent_runtime/agent_sessions_domain.hpp"
#include "api_domains/voice_domains.hpp"
#include "surfaces/procedures.hpp"
#include "program/local_api_setup.hpp"

namespace orvane::app {

void install_api_domains(LocalApiSetup& local_api, const StateRegistry& registry, Runtime& runtime,
                         ApiDomainNeighbours neighbours) {
    auto& router = *local_api.router;
    auto integrations = agent_runtime::agent_integration_procedures(
        runtime, {.settings = neighbours.settings,
                  .hooks = std::move(neighbours.agent_hooks),
                  .discovery = std::move(neighbours.agent_surfaces),
                  .set_codex_runtime_enabled = std::move(neighbours.set_codex_runtime_enabled),
                  .invalidate_quota = std::move(neighbours.invalidate_quota)});
    integrations.push_back(agent_runtime::agent_quota_overview_procedure(std::move(neighbours.agent_quota)));
    router.provide("agentIntegrations", std::move(integrations));
    router.provide("agentSessions", agent_runtime::agent_session_procedures(
                                        runtime, {.settings = neighbours.settings,
                                                  .repositories = std::move(neighbours.agent_sessions),
                                                  .active = agent_runtime::make_tracked_active_agent_sessions(registry),
                                                  .observed = std::move(neighbours.observed_agent_sessions)}));
    if (neighbours.inbox) router.provide("voiceInbox", api_domains::voice_inbox_procedures(runtime, neighbours.inbox));
    if (neighbours.personalization) {
        router.provide("voiceDictionary", api_domains::voice_dictionary_procedures(neighbours.personalization));
        router.provide("voiceMemory", api_domains::voice_memory_procedures(neighbours.personalization));
    }
}

}  // namespace orvane::app
