#pragma once

// Finding the user's Codex command-line program: bare `codex` on PATH and in the Node tool
// folders of the home directory, each candidate proven by its "--version" answer (at most 3 s,
// killed with what it started when it runs longer), identified by a hash of its real path. The
// npm launcher (a link to a Node script) counts as found. Answers that would repeat are cached
// by (real path, size, modification time), so a second look costs no process; a probe that did
// not start, could not be waited for or timed out is tried again. Every probe blocks: callers on
// the async runtime go through the `Runtime&` overloads, which run on the blocking pool.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/runtime.hpp"
#include "platform/process.hpp"
#include "quor_agent_codex/client.hpp"
#include "quor_pallo_core/agent_types.hpp"
#include "quor_pallo_core/hook_channel.hpp"

namespace quor::codex {

inline constexpr std::chrono::milliseconds kCodexVersionDeadline{3'000};

struct CodexTarget {
    std::string id;  // "codex:cli:<16 hex digits>"
    std::vector<core::AgentCapability> capabilities;
    std::optional<std::string> version;  // the version line as printed
    std::string provenance;              // "explicit", "known_location", "search_path", "desktop_bundle"
    std::filesystem::path path;          // the path that was run
};

struct AgentCapabilityStatus {
    core::AgentCapability capability;
    bool available = false;
    std::optional<std::string> preferred_target_id;
    std::optional<std::string> unavailable_reason;  // "not_installed", "verification_failed"
    std::vector<core::AgentSurfaceKind> affected_surfaces;
};

struct SurfaceInventory {
    std::vector<CodexTarget> targets;
    std::vector<AgentCapabilityStatus> capability_statuses;
    std::string display_name;  // "Codex CLI", "Codex Desktop"
    core::AgentSurfaceKind surface;
    core::AgentProvider provider = core::AgentProvider::Kind::codex;
    bool installed = false;
};

// The Codex desktop app's package. No Linux build of it exists, so the Linux backend answers
// "not installed".
struct CodexDesktopInstall {
    std::string package_family;
    std::filesystem::path install_dir;
    std::optional<std::string> version;
};
class CodexDesktopLookup {
public:
    virtual ~CodexDesktopLookup() = default;
    virtual std::optional<CodexDesktopInstall> find() = 0;
};
std::shared_ptr<CodexDesktopLookup> codex_desktop_lookup_unavailable();

// A Codex version: "0.47.0-alpha.3+build5" gives 0.47.0 with the pre-release (alpha, 3).
struct CodexVersion {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::vector<std::string> pre_release;
};
// From the first white-space-separated piece that starts with a digit.
std::optional<CodexVersion> parse_codex_version(std::string_view text);
// <0 when `a` is older, 0 equal, >0 newer (pre-releases are older than their release).
int compare_codex_versions(const CodexVersion& a, const CodexVersion& b);
// Whether `a` comes first: a parsed version before none, newer before older, then by path.
bool codex_target_before(const CodexTarget& a, const CodexTarget& b);

// The first line of the answer (standard output, else standard error) when it reads "codex-cli
// <…digit…>" or "codex <…digit…>" (ASCII case ignored), trimmed.
std::optional<std::string> codex_version_line(std::string_view stdout_text, std::string_view stderr_text);
// "codex:<kind>:" and the 64-bit FNV-1a of "codex\0<kind>\0<key>" in 16 hexadecimal digits.
std::string codex_target_id(std::string_view kind, std::string_view key);

// ~/.local/bin, ~/.npm-global/bin, the npm prefix's bin (NPM_CONFIG_PREFIX or ~/.npmrc), the nvm
// node versions' bin folders (newest name first), ~/.volta/bin, ~/.bun/bin, ~/.asdf/shims,
// ~/.local/share/mise/shims, ~/.local/share/pnpm, /usr/local/bin; without duplicates.
std::vector<std::filesystem::path> codex_search_tool_dirs(const core::EnvLookup& env);
// The executable's folder, then the tool folders, then the inherited PATH, joined with ":"; none
// when an entry holds ":".
// `dirs` as one PATH value, in their order; none when a folder's name holds ':' (it would split).
std::optional<std::string> joined_search_path(const std::vector<std::filesystem::path>& dirs);
std::optional<std::string> codex_launch_path_env(const std::filesystem::path& executable, const core::EnvLookup& env);

struct CodexDiscoveryOptions {
    std::optional<std::filesystem::path> explicit_path;
    // Set: only these folders (provenance "search_path"); otherwise PATH and the tool folders.
    std::optional<std::vector<std::filesystem::path>> search_dirs;
    core::EnvLookup env;  // the process environment when empty
    std::chrono::milliseconds version_deadline = kCodexVersionDeadline;
};

class CodexDiscovery {
public:
    explicit CodexDiscovery(CodexDiscoveryOptions options = {},
                            std::shared_ptr<orvane::platform::ProcessSpawner> spawner = nullptr,
                            std::shared_ptr<CodexDesktopLookup> desktop = nullptr);

    // The verified command-line targets, in search order, one per real path. Blocking.
    std::vector<CodexTarget> cli_targets();
    // The first target offering the capability; "Codex capability <Name> has no verified command
    // target" otherwise. Blocking.
    ConnectorResult<std::filesystem::path> find_command_target(const core::AgentCapability& capability);
    // The CLI surface, then the desktop surface. Blocking.
    std::vector<SurfaceInventory> surfaces();
    // The target with this id that offers the capability, from a fresh look at the surfaces (CLI
    // first); "stale Codex target <id>" when it is gone or no longer offers it. Blocking.
    ConnectorResult<CodexTarget> resolve_target(std::string_view target_id, const core::AgentCapability& capability);
    // The same on the blocking pool.
    asio::awaitable<std::vector<SurfaceInventory>> surfaces(orvane::Runtime& runtime);
    asio::awaitable<ConnectorResult<CodexTarget>> resolve_target(orvane::Runtime& runtime, std::string target_id,
                                                                 core::AgentCapability capability);
    asio::awaitable<ConnectorResult<std::filesystem::path>> find_command_target(orvane::Runtime& runtime,
                                                                                core::AgentCapability capability);
    // How many "--version" processes ran; for the cache's tests.
    std::size_t probes_run() const;

private:
    std::optional<CodexTarget> probe(const std::filesystem::path& path);

    CodexDiscoveryOptions options_;
    std::shared_ptr<orvane::platform::ProcessSpawner> spawner_;
    std::shared_ptr<CodexDesktopLookup> desktop_;
    mutable std::mutex mutex_;
    // (real path, size, modification ns) -> the probe's answer
    std::map<std::tuple<std::string, std::uintmax_t, std::int64_t>, std::optional<CodexTarget>> cache_;
    std::size_t probes_run_ = 0;
};

// "auto", "codex" or blank: discovery; anything else is the command itself, trimmed. Blocking.
ConnectorResult<std::string> codex_resolve_executable(std::string_view configured,
                                                      const core::AgentCapability& capability,
                                                      CodexDiscovery& discovery);

}  // namespace quor::codex
