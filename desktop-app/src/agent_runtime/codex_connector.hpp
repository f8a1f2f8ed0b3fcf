#pragma once

// Codex as the integration reaches it: its surfaces from the program discovery, its hooks through
// the one writer of its hooks file, its sessions and conversations through the managed app-server
// runtime (which starts it on first use).

#include <memory>

#include "agent_runtime/agent_connector.hpp"
#include "base/runtime.hpp"

namespace quor::codex {
class CodexDiscovery;
struct SurfaceInventory;
}  // namespace quor::codex
namespace orvane::codex_runtime {
class CodexRuntimeManager;
}

namespace orvane::agent_runtime {

std::shared_ptr<AgentConnector> make_codex_agent_connector(Runtime& runtime,
                                                           std::shared_ptr<quor::codex::CodexDiscovery> discovery,
                                                           std::shared_ptr<codex_runtime::CodexRuntimeManager> manager);

// A discovery's surfaces in the integration's form (capability and surface kinds as texts): Codex's,
// and any connector whose discovery answers the same inventory records.
std::vector<agent_integration::AgentSurfaceStatus> agent_surface_statuses_from(
    const std::vector<quor::codex::SurfaceInventory>& inventories);

}  // namespace orvane::agent_runtime
