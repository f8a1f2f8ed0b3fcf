/*
 * Turns the stored integration record and its single entries into JSON text and back. The
 * BOOST_DESCRIBE_STRUCT lines name the members, the json_spec overloads add the naming rule, and
 * the read and write functions hand both to the shared JSON layer. Decoding does not check ids or
 * spellings; normalisation in the settings code does that.
 */
#include "agent_integration/integration_forms.hpp"

#include "base/json/record.hpp"
#include "surfaces/declared_types.hpp"

namespace orvane::agent_integration {

// A member added to the struct must be added to this list too, since reflection sees just what is
// named here.
BOOST_DESCRIBE_STRUCT(AgentProviderIntegration, (), (provider, display_name, enabled, description))
inline json::RecordSpec json_spec(const AgentProviderIntegration*) {
    // The unnamed pointer merely selects the overload by type and is never read. Camel case turns
    // display_name into displayName.
    return json::RecordSpec("AgentProviderIntegration").camel_case();
}
BOOST_DESCRIBE_STRUCT(AgentSurfaceIntegration, (), (provider, surface, display_name, enabled, description))
inline json::RecordSpec json_spec(const AgentSurfaceIntegration*) {
    return json::RecordSpec("AgentSurfaceIntegration").camel_case();
}
BOOST_DESCRIBE_STRUCT(TerminalApiIntegration, (), (integration_id, display_name, enabled, description))
inline json::RecordSpec json_spec(const TerminalApiIntegration*) {
    return json::RecordSpec("TerminalApiIntegration").camel_case();
}
BOOST_DESCRIBE_STRUCT(AgentProviderIntegrationConfig, (), (providers, surfaces, terminal_integrations))
inline json::RecordSpec json_spec(const AgentProviderIntegrationConfig*) {
    // Older records may lack these two lists, so both are marked as defaulted. An empty surfaces
    // list is what normalisation takes as the older form.
    return json::RecordSpec("AgentProviderIntegrationConfig")
        .camel_case()
        .field("surfaces", {.defaulted = true})
        .field("terminal_integrations", {.defaulted = true});
}

Result<AgentProviderIntegrationConfig> read_agent_provider_integration_config(std::string_view text) {
    return json::from_text<AgentProviderIntegrationConfig>(text);
}
Result<AgentProviderIntegration> read_agent_provider_integration(std::string_view text) {
    return json::from_text<AgentProviderIntegration>(text);
}
Result<AgentSurfaceIntegration> read_agent_surface_integration(std::string_view text) {
    return json::from_text<AgentSurfaceIntegration>(text);
}
std::string write_agent_provider_integration_config(const AgentProviderIntegrationConfig& config) {
    return json::to_text(config);
}

surfaces::ProcedureTypeBuilder declared_integration_config() {
    return surfaces::declared_type<AgentProviderIntegrationConfig>();
}

}  // namespace orvane::agent_integration
