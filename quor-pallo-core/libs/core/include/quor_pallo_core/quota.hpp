#pragma once

// Quota snapshots and the status-line quota cache file through which the bridge hands Claude
// Code's rate-limit windows to the desktop program.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "quor_pallo_core/agent.hpp"
#include "quor_pallo_core/hook_channel.hpp"

namespace quor::core {

struct QuotaWindow {
    std::string id;
    std::string title;
    std::string kind;  // "session", "weekly", ... or a custom text
    std::optional<double> used_percent;
    std::optional<double> remaining_percent;
    std::optional<std::uint64_t> used_tokens;
    std::optional<std::uint64_t> limit_tokens;
    std::optional<std::uint32_t> window_minutes;
    std::optional<std::int64_t> resets_at_unix_seconds;
    std::optional<std::string> model;
    bool usage_known = false;
};

struct QuotaSnapshot {
    AgentProvider provider;
    std::string source;  // "status_line", ... or a custom text
    std::optional<std::int64_t> updated_at_unix_seconds;
    std::vector<QuotaWindow> windows;
};

// Sets used and remaining share from a used percentage, both clamped to 0..100.
QuotaWindow quota_window_from_used_percent(QuotaWindow window, double used);

// ".quor-hooks/claude-statusline-quota.json" in the home directory; "no home dir" without one.
Result<std::filesystem::path> claude_statusline_cache_path(const EnvLookup& env);
std::string encode_quota_snapshot(const QuotaSnapshot& snapshot);  // two-space indented JSON
Result<void> write_claude_statusline_cache(const std::filesystem::path& path,
                                           const QuotaSnapshot& snapshot);
Result<QuotaSnapshot> read_claude_statusline_cache(const std::filesystem::path& path);

}  // namespace quor::core
