/*
 * Condenses a surface inventory into a flat status record and writes such a record as JSON. The
 * first step makes the choices, such as fallback names and which target to report; the second only
 * serialises what it is given.
 */
#include "quor_agent_codex/surface_status.hpp"

#include <nlohmann/json.hpp>

namespace quor::codex {

namespace {

// Keeps the key in the output with a null value when there is no text, instead of leaving it out.
Json optional_text_json(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

}  // namespace

AgentSurfaceStatus agent_surface_status(const SurfaceInventory& inventory) {
    AgentSurfaceStatus status;
    switch (inventory.provider.kind()) {
        case core::AgentProvider::Kind::codex: status.provider = "codex"; break;
        case core::AgentProvider::Kind::claude_code: status.provider = "claude-code"; break;
        default: status.provider = "unknown"; break;
    }
    status.surface = std::string(inventory.surface.text());
    // The fallback uses the provider's own text, not status.provider, so a provider reported as
    // "unknown" above is still named by what as_str returns.
    status.display_name = !inventory.display_name.empty()
                              ? inventory.display_name
                              : std::string(inventory.provider.as_str()) + " " + status.surface;
    status.installed = inventory.installed;
    // Only the first target is reported, so the order of the list matters. Without targets these
    // three fields keep their initial values.
    if (!inventory.targets.empty()) {
        const CodexTarget& first = inventory.targets.front();
        status.target_id = first.id;
        status.version = first.version;
        status.provenance = first.provenance.empty() ? std::string("unknown") : first.provenance;
    }
    status.capabilities = inventory.capability_statuses;
    return status;
}

Json agent_surface_status_json(const AgentSurfaceStatus& status) {
    // Created as an array explicitly, because a default Json is null and an empty list should
    // still be written as [].
    Json capabilities = Json::array();
    for (const AgentCapabilityStatus& capability : status.capabilities) {
        Json affected = Json::array();
        for (const core::AgentSurfaceKind& surface : capability.affected_surfaces)
            affected.push_back(std::string(surface.text()));
        capabilities.push_back({{"capability", std::string(capability.capability.text())},
                                {"available", capability.available},
                                {"preferredTargetId", optional_text_json(capability.preferred_target_id)},
                                {"unavailableReason", optional_text_json(capability.unavailable_reason)},
                                {"affectedSurfaces", std::move(affected)}});
    }
    return {{"provider", status.provider},
            {"surface", status.surface},
            {"displayName", status.display_name},
            {"installed", status.installed},
            {"enabled", status.enabled},
            {"targetId", optional_text_json(status.target_id)},
            {"version", optional_text_json(status.version)},
            {"provenance", optional_text_json(status.provenance)},
            {"capabilities", std::move(capabilities)}};
}

}  // namespace quor::codex
