#pragma once

// Claude Code's quota as the quota overview shows it: the rate-limit windows that the hook bridge,
// run as Claude's status line, leaves in the status-line cache, read back as they are (a cache of
// any age, with the time it carries). The local-usage estimate from Claude's transcripts is a
// mode of the same probe that stays off.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "quor_pallo_core/quota.hpp"
#include "quor_pallo_core/usage.hpp"

namespace quor::core {

struct ClaudeQuotaProbe {
    std::optional<std::uint64_t> five_hour_token_limit;  // QUOR_PALLO_CLAUDE_SESSION_TOKEN_LIMIT, else _5H_
    std::optional<std::uint64_t> weekly_token_limit;     // QUOR_PALLO_CLAUDE_WEEKLY_TOKEN_LIMIT
    std::filesystem::path status_line_cache_path;
    std::vector<UsageRoot> usage_roots;  // Claude's projects folders
    bool use_local_usage = false;
};

// The probe as the program builds it: the cache under the home, the local-usage mode off.
Result<ClaudeQuotaProbe> claude_quota_probe(const EnvLookup& env = {});

// The snapshot, or "read Claude status line quota cache: …", "parse Claude status line quota
// cache: …", "Claude status line quota cache did not contain quota windows"; in the local mode,
// "claude local usage logs did not contain quota usage records" when no transcript gives a timed
// record. Blocking (one small file).
Result<QuotaSnapshot> claude_quota_snapshot(const ClaudeQuotaProbe& probe);

}  // namespace quor::core
