#pragma once

// One discovered coding-agent surface as the local API's surface listing reports it to the pages.

#include <optional>
#include <string>
#include <vector>

#include "quor_agent_codex/discovery.hpp"

namespace quor::codex {

struct AgentSurfaceStatus {
    std::string provider;  // "claude-code", "codex", else "unknown"
    std::string surface;   // "cli", "desktop" or the custom text
    std::string display_name;
    bool installed = false;
    bool enabled = false;  // filled by the caller from the integration settings
    std::optional<std::string> target_id;
    std::optional<std::string> version;
    std::optional<std::string> provenance;
    std::vector<AgentCapabilityStatus> capabilities;
};

// The first target stands for the surface; the display name defaults to "<provider> <surface>".
AgentSurfaceStatus agent_surface_status(const SurfaceInventory& inventory);
// {"provider", "surface", "displayName", "installed", "enabled", "targetId", "version",
// "provenance", "capabilities": [{"capability", "available", "preferredTargetId",
// "unavailableReason", "affectedSurfaces"}]}; absent values are null.
Json agent_surface_status_json(const AgentSurfaceStatus& status);

}  // namespace quor::codex
