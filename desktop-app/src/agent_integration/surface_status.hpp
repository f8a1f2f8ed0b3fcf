#pragma once

// What the program knows of the coding agents on this computer: each surface of each agent (its
// command-line program, its desktop application) with what it can do, and the command-line
// program's status as the detect procedures report it. Also the two seams the integration
// switches act through: the discovery of the surfaces and the installation of an agent's hooks.

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "surfaces/type_declarations.hpp"

namespace orvane::agent_integration {

namespace asio = boost::asio;

struct CliStatus {
    bool installed = false;
    std::optional<std::string> path;  // written as null when none
    std::optional<std::string> version;
    friend bool operator==(const CliStatus&, const CliStatus&) = default;
};

struct AgentCapabilityStatus {
    std::string capability;  // "headless_process", "app_server", "configure_hooks", ...
    bool available = false;
    std::optional<std::string> preferred_target_id;
    std::optional<std::string> unavailable_reason;  // "not_installed", "unsupported", ...
    std::vector<std::string> affected_surfaces;
    friend bool operator==(const AgentCapabilityStatus&, const AgentCapabilityStatus&) = default;
};

struct AgentSurfaceStatus {
    std::string provider;  // as the connector names it
    std::string surface;   // "cli", "desktop", or the connector's own name
    std::string display_name;
    bool installed = false;
    bool enabled = false;
    std::optional<std::string> target_id;
    std::optional<std::string> version;
    std::optional<std::string> provenance;  // "explicit", "known_location", "search_path", ...
    std::vector<AgentCapabilityStatus> capabilities;
    friend bool operator==(const AgentSurfaceStatus&, const AgentSurfaceStatus&) = default;
};

// Compact JSON, members in declaration order, camelCase, absent optionals as null.
std::string write_cli_status(const CliStatus& status);
std::string write_agent_surface_statuses(const std::vector<AgentSurfaceStatus>& surfaces);

// The agents' surfaces as their connectors find them. A discovery is kept and reused while it is
// fresh; `force` asks the connectors again. A connector's failure fails the discovery with its text.
class AgentSurfaceDiscovery {
public:
    virtual ~AgentSurfaceDiscovery() = default;
    virtual asio::awaitable<Result<std::vector<AgentSurfaceStatus>>> discover_agent_surfaces(bool force) = 0;
    // Forgets the kept discovery, so the next one asks the connectors again.
    virtual asio::awaitable<void> clear_surface_cache() = 0;
};

// Brings an agent's hooks in line with a switch: on installs the hook bridge and the agent's hook
// and status-line entries, off removes them. `provider` is canonical ("claude-code", "codex").
class AgentHookInstaller {
public:
    virtual ~AgentHookInstaller() = default;
    virtual asio::awaitable<Result<void>> install_agent_hooks(std::string provider, bool enabled) = 0;
};

// What the detect procedures report for a canonical provider: its first command-line surface in
// the discovery's order, with the path left out; not installed when it has none.
CliStatus cli_status_of(const std::vector<AgentSurfaceStatus>& surfaces, std::string_view canonical_provider);

// The declared types of the detect and discover procedures' answers.
surfaces::ProcedureTypeBuilder declared_cli_status();
surfaces::ProcedureTypeBuilder declared_agent_surface_statuses();

}  // namespace orvane::agent_integration
