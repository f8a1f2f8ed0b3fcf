#pragma once

// Claude Code's quota as the quota overview shows it, from one of two sources the probe's
// configuration fixes: the rate-limit windows that the hook bridge, run as Claude's status line,
// leaves in the status-line cache, read back as they are (a cache of any age, with the time it
// carries); or an estimate from the token usage in Claude's local transcripts, a five-hour and a
// weekly window. The program builds the probe with the estimate off.

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <vector>

#include "quor_pallo_core/quota.hpp"
#include "quor_pallo_core/unix_time.hpp"
#include "quor_pallo_core/usage.hpp"

namespace quor::core {

struct ClaudeQuotaProbe {
    std::optional<std::uint64_t> five_hour_token_limit;
    std::optional<std::uint64_t> weekly_token_limit;
    std::filesystem::path status_line_cache_path;
    // The Claude Code roots of usage_store_path_candidates, in their order.
    std::vector<UsageRoot> usage_roots;
    bool use_local_usage = false;
};

// The probe as the program builds it: the cache under the home, the limits from
// QUOR_PALLO_CLAUDE_SESSION_TOKEN_LIMIT (else QUOR_PALLO_CLAUDE_5H_TOKEN_LIMIT) and
// QUOR_PALLO_CLAUDE_WEEKLY_TOKEN_LIMIT, the estimate off.
Result<ClaudeQuotaProbe> claude_quota_probe(const EnvLookup& env = {});

// The first of `names` that is set to decimal digits (white space around them, an optional "+")
// of a non-zero unsigned 64-bit number.
std::optional<std::uint64_t> read_env_token_limit(const EnvLookup& env, std::initializer_list<std::string_view> names);

// The two windows over Claude Code's records ("5h", 18,000 s; "weekly", 604,800 s): each groups
// the timed records into blocks of its length from the first of each, and counts the tokens of the
// last block while it has not ended at `now_unix_seconds`. No windows without a timed record.
QuotaSnapshot claude_local_quota_estimate(const std::vector<UsageRecord>& records,
                                          std::optional<std::uint64_t> five_hour_limit,
                                          std::optional<std::uint64_t> weekly_limit, std::int64_t now_unix_seconds);

// The cache's snapshot, or "read Claude status line quota cache: …", "parse Claude status line
// quota cache: …", "Claude status line quota cache did not contain quota windows"; in the local
// mode the estimate of a fresh scan of the roots, or "claude local usage logs did not contain quota
// usage records". Blocking.
Result<QuotaSnapshot> claude_quota_snapshot(const ClaudeQuotaProbe& probe,
                                            std::int64_t now_unix_seconds = system_time_unix_seconds());

}  // namespace quor::core
