#pragma once

// Claude Code's quota as the quota overview shows it: the rate-limit windows that the hook bridge,
// run as Claude's status line, leaves in the status-line cache, read back as they are (a cache of
// any age, with the time it carries). This build offers no setting for an estimate from Claude's
// local transcripts, so the probe has no such mode.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "quor_pallo_core/quota.hpp"
#include "quor_pallo_core/usage.hpp"

namespace quor::core {

struct ClaudeQuotaProbe {
    std::filesystem::path status_line_cache_path;
};

// The probe as the program builds it: the cache under the home.
Result<ClaudeQuotaProbe> claude_quota_probe(const EnvLookup& env = {});

// The snapshot, or "read Claude status line quota cache: …", "parse Claude status line quota
// cache: …", "Claude status line quota cache did not contain quota windows". Blocking (one small
// file).
Result<QuotaSnapshot> claude_quota_snapshot(const ClaudeQuotaProbe& probe);

}  // namespace quor::core
