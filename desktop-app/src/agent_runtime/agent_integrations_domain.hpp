#pragma once

// The "agentIntegrations" domain on the router: the stored integration settings read and
// switched (providers, their surfaces, terminal integrations), the agents' command-line programs
// detected, and their surfaces discovered.
//
// The switches read, change and save the whole stored record, with an agent's hooks brought in
// line in between; one lock holds that whole cycle, so two switches at once both land. A save
// that fails puts the hooks back as they were.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/runtime.hpp"
#include "surfaces/procedures.hpp"
#include "settings_store/settings_store.hpp"

namespace orvane::agent_integration {
class AgentHookInstaller;
class AgentSurfaceDiscovery;
}  // namespace orvane::agent_integration

namespace orvane::agent_runtime {

struct DetectCliInput {
    bool force = false;
};
struct DetectProviderInput {
    std::string provider;
    bool force = false;
};
struct SetProviderEnabledInput {
    std::string provider;
    bool enabled = false;
};
struct SetSurfaceEnabledInput {
    std::string provider;
    std::string surface;
    bool enabled = false;
};
struct SetTerminalEnabledInput {
    std::string integration_id;
    bool enabled = false;
};

struct AgentIntegrationNeighbours {
    std::shared_ptr<settings_store::SettingsStore> settings;
    std::shared_ptr<agent_integration::AgentHookInstaller> hooks;
    std::shared_ptr<agent_integration::AgentSurfaceDiscovery> discovery;
    // Switches the managed Codex runtime with Codex, awaited after the save; may be empty. Its
    // failures are its own.
    std::function<asio::awaitable<void>(bool enabled)> set_codex_runtime_enabled;
    // Forgets the cached quota overview; may be empty.
    std::function<void()> invalidate_quota;
    // Called after every switch that was saved (provider, surface or terminal), whoever asked for
    // it, so the pages read the settings again; may be empty.
    std::function<void()> changed;
};

std::vector<surfaces::ProcedureSpec> agent_integration_procedures(Runtime& runtime,
                                                                  AgentIntegrationNeighbours neighbours);
// The descriptions of the domain's declared types, the quota overview's included.
std::vector<surfaces::ProcedureTypesSpec> agent_integration_types();

}  // namespace orvane::agent_runtime
