#pragma once

// The stored choice of which coding agents, agent surfaces and terminal integrations are on
// (setting "agent_provider_integration_config"), in its JSON form.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "surfaces/type_declarations.hpp"

namespace orvane::agent_integration {

struct AgentProviderIntegration {
    std::string provider;
    std::string display_name;
    bool enabled = false;
    std::string description;
};

struct AgentSurfaceIntegration {
    std::string provider;
    std::string surface;
    std::string display_name;
    bool enabled = false;
    std::string description;
};

struct TerminalApiIntegration {
    std::string integration_id;
    std::string display_name;
    bool enabled = false;
    std::string description;
};

struct AgentProviderIntegrationConfig {
    std::vector<AgentProviderIntegration> providers;
    std::vector<AgentSurfaceIntegration> surfaces;
    std::vector<TerminalApiIntegration> terminal_integrations;
};

Result<AgentProviderIntegrationConfig> read_agent_provider_integration_config(std::string_view json_text);
Result<AgentProviderIntegration> read_agent_provider_integration(std::string_view json_text);
Result<AgentSurfaceIntegration> read_agent_surface_integration(std::string_view json_text);
std::string write_agent_provider_integration_config(const AgentProviderIntegrationConfig& config);

// The record's declared type, as the "agentIntegrations" switches answer it.
surfaces::ProcedureTypeBuilder declared_integration_config();

}  // namespace orvane::agent_integration
