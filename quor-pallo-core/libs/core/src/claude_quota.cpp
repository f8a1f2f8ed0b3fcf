#include "quor_pallo_core/claude_quota.hpp"

namespace quor::core {

Result<ClaudeQuotaProbe> claude_quota_probe(const EnvLookup& env) {
    const EnvLookup lookup = env ? env : process_env();
    ClaudeQuotaProbe probe;
    probe.status_line_cache_path = ORVANE_TRY(claude_statusline_cache_path(lookup));
    return probe;
}

Result<QuotaSnapshot> claude_quota_snapshot(const ClaudeQuotaProbe& probe) {
    return read_claude_statusline_cache(probe.status_line_cache_path);
}

}  // namespace quor::core
