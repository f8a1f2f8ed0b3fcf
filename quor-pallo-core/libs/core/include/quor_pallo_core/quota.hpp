#pragma once

// Quota snapshots with their stored JSON form, and the status-line quota cache file through which
// the bridge hands Claude Code's rate-limit windows to the desktop program.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "quor_pallo_core/agent.hpp"
#include "quor_pallo_core/hook_channel.hpp"

namespace quor::core {

// Open enumerations held as their names: a known name or any other text, which reads as itself.
// In JSON a string is one, and so is a known name as the one key of an object whose value is
// null (`{"weekly": null}`); anything else is an error.
struct QuotaSource : std::string {
    // "local_credentials", "local_cli", "status_line", "local_usage_estimate", "web_api",
    // "manual", or a custom text
    using std::string::string;
    using std::string::operator=;
    QuotaSource() = default;
    QuotaSource(std::string text) : std::string(std::move(text)) {}  // NOLINT: a name is a text
};

struct QuotaWindowKind : std::string {
    // "session", "weekly", "daily", "monthly", "model_specific", "credits", or a custom text
    using std::string::string;
    using std::string::operator=;
    QuotaWindowKind() = default;
    QuotaWindowKind(std::string text) : std::string(std::move(text)) {}  // NOLINT: as above
};

struct QuotaWindow {
    std::string id;
    std::string title;
    QuotaWindowKind kind;
    std::optional<double> used_percent;
    std::optional<double> remaining_percent;
    std::optional<std::uint64_t> used_tokens;
    std::optional<std::uint64_t> limit_tokens;
    std::optional<std::uint32_t> window_minutes;
    std::optional<std::int64_t> resets_at_unix_seconds;
    std::optional<std::string> model;
    // False only where a producer says its figures are not known: a new window, and a stored one
    // without the member, count as known.
    bool usage_known = true;
};

struct QuotaAccountIdentity {
    std::optional<std::string> email;
    std::optional<std::string> plan;
    std::optional<std::string> organization;
};

struct QuotaCredits {
    std::optional<double> remaining;
    std::optional<std::string> balance;
    bool has_credits = false;
    bool unlimited = false;
    std::optional<std::uint32_t> rate_limit_resets_available;
};

struct QuotaSourceError {
    QuotaSource source;
    std::string message;
};

struct QuotaSnapshot {
    AgentProvider provider;
    QuotaSource source;
    std::optional<std::int64_t> updated_at_unix_seconds;
    std::optional<QuotaAccountIdentity> identity;
    std::optional<QuotaCredits> credits;
    std::vector<QuotaWindow> windows;
    std::vector<QuotaSourceError> errors;
};

// Sets used and remaining share from a used percentage, both clamped to 0..100.
QuotaWindow quota_window_from_used_percent(QuotaWindow window, double used);

std::string write_quota_snapshot_json(const QuotaSnapshot& snapshot);  // compact
Result<QuotaSnapshot> read_quota_snapshot_json(std::string_view text);

// ".quor-hooks/claude-statusline-quota.json" in the home directory; "no home dir" without one.
Result<std::filesystem::path> claude_statusline_cache_path(const EnvLookup& env);
std::string encode_quota_snapshot(const QuotaSnapshot& snapshot);  // two-space indented JSON
Result<void> write_claude_statusline_cache(const std::filesystem::path& path, const QuotaSnapshot& snapshot);
Result<QuotaSnapshot> read_claude_statusline_cache(const std::filesystem::path& path);

}  // namespace quor::core
