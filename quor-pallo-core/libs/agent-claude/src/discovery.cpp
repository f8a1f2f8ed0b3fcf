#include "quor_agent_claude/discovery.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "base/logging.hpp"
#include "base/runtime.hpp"
#include "base/utf8.hpp"
#include "quor_pallo_core/agent.hpp"
#include "platform/process.hpp"

namespace quor::claude {

namespace fs = std::filesystem;
using Capability = core::AgentCapability;

namespace {

constexpr std::string_view kClaudeDiscoveryLog = "quor_agent_claude::discovery";

std::vector<Capability> claude_cli_capability_set() {
    return {Capability::Kind::headless_process, Capability::Kind::configure_hooks, Capability::Kind::observe_sessions,
            Capability::Kind::query_quota, Capability::Kind::resume_session};
}

std::vector<Capability> claude_all_capabilities() {
    return {Capability::Kind::headless_process, Capability::Kind::app_server,  Capability::Kind::configure_hooks,
            Capability::Kind::observe_sessions, Capability::Kind::query_quota, Capability::Kind::desktop_navigation,
            Capability::Kind::resume_session};
}

void push_unique_dir(std::vector<fs::path>& dirs, fs::path dir) {
    const fs::path normal = dir.lexically_normal();
    for (const fs::path& known : dirs) {
        if (known.lexically_normal() == normal) return;
    }
    dirs.push_back(std::move(dir));
}

std::vector<fs::path> claude_path_dirs(const core::EnvLookup& env) {
    std::vector<fs::path> dirs;
    auto path = env("PATH");
    if (!path) return dirs;
    std::string_view rest = *path;
    while (true) {
        const std::size_t colon = rest.find(':');
        std::string_view entry = rest.substr(0, colon);
        if (!entry.empty()) push_unique_dir(dirs, fs::path(entry));
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return dirs;
}

// ConfigureHooks concerns both surfaces: hooks in the user's settings reach the desktop app too.
ClaudeCapabilityStatus finished_status(ClaudeCapabilityStatus status) {
    if (status.capability == Capability(Capability::Kind::configure_hooks)) {
        status.affected_surfaces = {core::AgentSurfaceKind{core::AgentSurfaceKind::Kind::cli, {}},
                                    core::AgentSurfaceKind{core::AgentSurfaceKind::Kind::desktop, {}}};
    }
    return status;
}

}  // namespace

std::vector<fs::path> claude_known_cli_directories(const core::EnvLookup& env) {
    std::vector<fs::path> dirs;
    if (auto home = env("HOME"); home && !home->empty()) {
        const fs::path base(*home);
        for (const char* relative : {".local/bin", ".claude/local", ".bun/bin", ".volta/bin", ".npm-global/bin"}) {
            push_unique_dir(dirs, base / relative);
        }
    }
    push_unique_dir(dirs, "/usr/local/bin");
    return dirs;
}

std::optional<std::string> claude_verification_path_value(const fs::path& candidate, const core::EnvLookup& env) {
    std::vector<fs::path> dirs;
    if (candidate.has_parent_path()) push_unique_dir(dirs, candidate.parent_path());
    for (fs::path& dir : claude_known_cli_directories(env)) push_unique_dir(dirs, std::move(dir));
    // The npm launcher is a Node script started through `env node`: the inherited PATH finds Node.
    for (fs::path& dir : claude_path_dirs(env)) push_unique_dir(dirs, std::move(dir));
    return codex::joined_search_path(dirs);
}

std::string claude_agent_target_id(std::string_view kind, std::string_view path) {
    return core::agent_target_id("claude", kind, orvane::utf8::replace_invalid(path));
}

std::optional<std::string> claude_version_line(std::string_view stdout_text, std::string_view stderr_text) {
    const std::string_view chosen = stdout_text.empty() ? stderr_text : stdout_text;
    const std::string text = orvane::utf8::replace_invalid(chosen);
    std::string_view line = text;
    if (const std::size_t end = line.find('\n'); end != std::string_view::npos) line = line.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string trimmed = orvane::utf8::trimmed(line);
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

ClaudeDiscovery::ClaudeDiscovery(ClaudeDiscoveryOptions options,
                                 std::shared_ptr<orvane::platform::ProcessSpawner> spawner)
    : options_(std::move(options)),
      spawner_(spawner ? std::move(spawner)
                       : std::shared_ptr<orvane::platform::ProcessSpawner>(orvane::platform::make_process_spawner())) {
    if (!options_.env) options_.env = core::process_env();
}

std::optional<ClaudeTarget> ClaudeDiscovery::verify(const fs::path& candidate, std::string provenance) const {
    struct stat st {};
    if (::stat(candidate.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    orvane::platform::ProcessRequest request;
    request.program = candidate.string();
    request.args = {"--version"};
    // The spawner kills the child's whole process group at the deadline.
    request.deadline = options_.version_deadline;
    request.max_output_bytes = 64 * 1024;
    if (auto path = claude_verification_path_value(candidate, options_.env)) request.env_overrides["PATH"] = *path;
    auto outcome = spawner_->run(request);
    if (!outcome) {
        ORVANE_LOG_DEBUG(kClaudeDiscoveryLog, "Claude executable verification failed path={} error={}",
                         candidate.string(), outcome.error().message());
        return std::nullopt;
    }
    if (outcome->timed_out) {
        ORVANE_LOG_WARN(kClaudeDiscoveryLog, "Claude executable verification timed out path={} timeout_ms={}",
                        candidate.string(), options_.version_deadline.count());
        return std::nullopt;
    }
    if (outcome->exit_code != 0) {
        ORVANE_LOG_DEBUG(kClaudeDiscoveryLog, "Claude executable verification exited unsuccessfully path={} status={}",
                         candidate.string(),
                         outcome->exit_code ? "exit code: " + std::to_string(*outcome->exit_code)
                                            : "signal: " + std::to_string(outcome->term_signal.value_or(0)));
        return std::nullopt;
    }
    ClaudeTarget target;
    target.capabilities = claude_cli_capability_set();
    target.version = claude_version_line(outcome->stdout_text, outcome->stderr_text);
    target.provenance = std::move(provenance);
    target.path = candidate;
    return target;
}

std::vector<ClaudeTarget> ClaudeDiscovery::find_cli_installations() const {
    std::vector<std::pair<fs::path, std::string>> candidates;
    if (options_.explicit_cli_path) candidates.emplace_back(*options_.explicit_cli_path, "explicit");
    if (options_.search_path) {
        for (const fs::path& dir : *options_.search_path) candidates.emplace_back(dir / "claude", "search_path");
    } else {
        for (const fs::path& dir : claude_known_cli_directories(options_.env)) {
            candidates.emplace_back(dir / "claude", "known_location");
        }
        for (const fs::path& dir : claude_path_dirs(options_.env))
            candidates.emplace_back(dir / "claude", "search_path");
    }
    std::vector<ClaudeTarget> targets;
    std::vector<std::string> seen;
    for (auto& [candidate, provenance] : candidates) {
        std::error_code ec;
        const fs::path canonical = fs::canonical(candidate, ec);
        const std::string key = ec ? candidate.string() : canonical.string();
        // Already proven under another folder: the same file, once.
        if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
        const bool is_explicit = provenance == "explicit";
        auto target = verify(candidate, std::move(provenance));
        if (!target) continue;
        if (!is_explicit && key.find(".app/Contents/") != std::string::npos) continue;
        seen.push_back(key);
        target->id = claude_agent_target_id("cli", key);
        targets.push_back(std::move(*target));
    }
    return targets;
}

std::vector<ClaudeSurface> ClaudeDiscovery::surfaces() const {
    ClaudeSurface cli;
    cli.targets = find_cli_installations();
    cli.installed = !cli.targets.empty();
    cli.display_name = "Claude Code CLI";
    cli.surface.kind = core::AgentSurfaceKind::Kind::cli;
    cli.provider = provider();
    for (const Capability& capability : claude_cli_capability_set()) {
        ClaudeCapabilityStatus status{capability};
        if (cli.installed) {
            status.available = true;
            status.preferred_target_id = cli.targets.front().id;
        } else {
            status.unavailable_reason = "not_installed";
        }
        cli.capability_statuses.push_back(finished_status(std::move(status)));
    }

    ClaudeSurface desktop;
    desktop.display_name = "Claude Desktop";
    desktop.surface.kind = core::AgentSurfaceKind::Kind::desktop;
    desktop.provider = provider();
    for (const fs::path& dir : options_.desktop_app_paths) {
        std::error_code ec;
        if (!fs::is_directory(dir, ec)) continue;
        ClaudeTarget target;
        target.id = claude_agent_target_id("desktop", dir.string());
        target.capabilities = {Capability::Kind::desktop_navigation, Capability::Kind::observe_sessions,
                               Capability::Kind::configure_hooks};
        target.provenance = "desktop_bundle";
        target.path = dir;
        desktop.targets.push_back(std::move(target));
        break;
    }
    desktop.installed = !desktop.targets.empty();
    for (const Capability& capability : claude_all_capabilities()) {
        ClaudeCapabilityStatus status{capability};
        if (!desktop.installed) {
            status.unavailable_reason = "not_installed";
        } else if (core::capability_list_contains(desktop.targets.front().capabilities, capability)) {
            status.available = true;
            status.preferred_target_id = desktop.targets.front().id;
        } else {
            status.unavailable_reason = "unsupported";
        }
        desktop.capability_statuses.push_back(finished_status(std::move(status)));
    }
    return {std::move(cli), std::move(desktop)};
}

std::expected<ClaudeTarget, core::ConnectorError> ClaudeDiscovery::resolve_target(
    std::string_view target_id, const core::AgentCapability& capability) const {
    for (ClaudeSurface& surface : surfaces()) {
        for (ClaudeTarget& target : surface.targets) {
            if (target.id == target_id && core::capability_list_contains(target.capabilities, capability)) {
                return std::move(target);
            }
        }
    }
    return std::unexpected(
        core::ConnectorError(core::ConnectorError::Kind::other, "stale Claude target " + std::string(target_id)));
}

asio::awaitable<std::vector<ClaudeSurface>> ClaudeDiscovery::surfaces(orvane::Runtime& runtime) const {
    auto job = [this] { return surfaces(); };
    co_return co_await runtime.spawn_blocking(std::move(job));
}

asio::awaitable<std::expected<ClaudeTarget, core::ConnectorError>> ClaudeDiscovery::resolve_target(
    orvane::Runtime& runtime, std::string target_id, core::AgentCapability capability) const {
    auto job = [this, target_id = std::move(target_id), capability = std::move(capability)] {
        return resolve_target(target_id, capability);
    };
    co_return co_await runtime.spawn_blocking(std::move(job));
}

}  // namespace quor::claude
