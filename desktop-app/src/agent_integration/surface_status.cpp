/*
 * Turns agent surface statuses and command-line statuses into JSON text, declares the types of the
 * procedures' answers, and picks one provider's command-line status out of a discovered list. The
 * struct descriptions stand ahead of the functions that write and declare those same structs. No
 * state is kept between calls.
 */
#include "agent_integration/surface_status.hpp"

#include "agent_integration/integration_settings.hpp"
#include "base/json/record.hpp"
#include "surfaces/declared_types.hpp"

namespace orvane::agent_integration {

// Boost.Describe knows just the members listed here, so a field added to the struct has to be
// added to this list as well.
BOOST_DESCRIBE_STRUCT(CliStatus, (), (installed, path, version))
inline json::RecordSpec json_spec(const CliStatus*) { return json::RecordSpec("CliStatus").camel_case(); }
BOOST_DESCRIBE_STRUCT(AgentCapabilityStatus, (),
                      (capability, available, preferred_target_id, unavailable_reason, affected_surfaces))
inline json::RecordSpec json_spec(const AgentCapabilityStatus*) {
    return json::RecordSpec("AgentCapabilityStatus").camel_case();
}
BOOST_DESCRIBE_STRUCT(AgentSurfaceStatus, (),
                      (provider, surface, display_name, installed, enabled, target_id, version, provenance,
                       capabilities))
inline json::RecordSpec json_spec(const AgentSurfaceStatus*) {
    return json::RecordSpec("AgentSurfaceStatus").camel_case();
}

std::string write_cli_status(const CliStatus& status) { return json::to_text(status); }
std::string write_agent_surface_statuses(const std::vector<AgentSurfaceStatus>& surfaces) {
    return json::to_text(surfaces);
}

CliStatus cli_status_of(const std::vector<AgentSurfaceStatus>& surfaces, std::string_view canonical_provider) {
    for (const auto& surface : surfaces) {
        // Names are compared in normalized form, since a surface carries the connector's own
        // spelling. A name that normalizes to nothing differs from the wanted provider and is
        // passed over.
        if (normalize_coding_agent_provider_id(surface.provider) != canonical_provider) continue;
        if (normalize_agent_surface_kind(surface.surface) != "cli") continue;
        return CliStatus{surface.installed, std::nullopt, surface.version};
    }
    return CliStatus{};
}

surfaces::ProcedureTypeBuilder declared_cli_status() { return surfaces::declared_type<CliStatus>(); }
surfaces::ProcedureTypeBuilder declared_agent_surface_statuses() {
    return surfaces::declared_list_of<AgentSurfaceStatus>();
}

}  // namespace orvane::agent_integration
