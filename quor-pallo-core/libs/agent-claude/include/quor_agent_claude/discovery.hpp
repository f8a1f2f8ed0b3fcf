#pragma once

// Finding Claude Code on this machine: `claude` in the Node tool folders of the home directory,
// /usr/local/bin and the folders of PATH, each candidate proven by running it once with
// "--version" (at most 3 s; one that runs longer is killed with its process group and skipped),
// identified by a hash of its real path. The Claude desktop application has no Linux build, so
// its surface always answers "not installed". Nothing is cached: every call looks again. Every
// probe blocks: async callers use the `Runtime&` forms, which run on the blocking pool.
//
// The surfaces use the same records as Codex's discovery, so the program treats both connectors'
// answers alike.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quor_agent_codex/discovery.hpp"
#include "quor_pallo_core/agent_types.hpp"
#include "quor_pallo_core/hook_channel.hpp"

namespace orvane {
class Runtime;
}
namespace orvane::platform {
class ProcessSpawner;
}

namespace quor::claude {

namespace asio = boost::asio;

inline constexpr std::chrono::milliseconds kClaudeVersionDeadline{3'000};

using ClaudeTarget = codex::CodexTarget;
using ClaudeSurface = codex::SurfaceInventory;
using ClaudeCapabilityStatus = codex::AgentCapabilityStatus;

// ~/.local/bin, ~/.claude/local, ~/.bun/bin, ~/.volta/bin, ~/.npm-global/bin, /usr/local/bin;
// without repeats.
std::vector<std::filesystem::path> claude_known_cli_directories(const core::EnvLookup& env);
// The candidate's folder, the known folders, then the inherited PATH, joined with ":"; none when
// an entry holds ":".
std::optional<std::string> claude_verification_path_value(const std::filesystem::path& candidate,
                                                          const core::EnvLookup& env);
// "claude:<kind>:" and the 64-bit FNV-1a of "claude\0<kind>\0<path>" in 16 lower-case hex digits.
std::string claude_agent_target_id(std::string_view kind, std::string_view path);
// The first line of standard output (else of standard error), trimmed; none when empty.
std::optional<std::string> claude_version_line(std::string_view stdout_text, std::string_view stderr_text);

struct ClaudeDiscoveryOptions {
    std::optional<std::filesystem::path> explicit_cli_path;
    // Set: only these folders (provenance "search_path"); otherwise the known folders
    // ("known_location") and then PATH ("search_path").
    std::optional<std::vector<std::filesystem::path>> search_path;
    std::vector<std::filesystem::path> desktop_app_paths;  // empty on Linux
    core::EnvLookup env;                                   // the process environment when empty
    std::chrono::milliseconds version_deadline = kClaudeVersionDeadline;
};

class ClaudeDiscovery {
public:
    explicit ClaudeDiscovery(ClaudeDiscoveryOptions options = {},
                             std::shared_ptr<orvane::platform::ProcessSpawner> spawner = nullptr);

    core::AgentProvider provider() const { return core::AgentProvider::Kind::claude_code; }
    // The verified command-line installations, in candidate order, one per real path. Blocking.
    std::vector<ClaudeTarget> find_cli_installations() const;
    // The command-line surface, then the desktop surface. Blocking.
    std::vector<ClaudeSurface> surfaces() const;
    // The target with this id that offers the capability; "stale Claude target <id>" otherwise.
    // Blocking.
    std::expected<ClaudeTarget, core::ConnectorError> resolve_target(std::string_view target_id,
                                                                     const core::AgentCapability& capability) const;

    asio::awaitable<std::vector<ClaudeSurface>> surfaces(orvane::Runtime& runtime) const;
    asio::awaitable<std::expected<ClaudeTarget, core::ConnectorError>> resolve_target(
        orvane::Runtime& runtime, std::string target_id, core::AgentCapability capability) const;

private:
    std::optional<ClaudeTarget> verify(const std::filesystem::path& candidate, std::string provenance) const;

    ClaudeDiscoveryOptions options_;
    std::shared_ptr<orvane::platform::ProcessSpawner> spawner_;
};

}  // namespace quor::claude
