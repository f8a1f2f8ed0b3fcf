#include "quor_pallo_core/claude_quota.hpp"

#include <charconv>

namespace quor::core {

namespace {

std::optional<std::uint64_t> claude_token_limit(const EnvLookup& env, std::string_view name) {
    auto text = env(name);
    if (!text || text->empty()) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (error != std::errc() || end != text->data() + text->size()) return std::nullopt;
    return value;
}

}  // namespace

Result<ClaudeQuotaProbe> claude_quota_probe(const EnvLookup& env) {
    const EnvLookup lookup = env ? env : process_env();
    ClaudeQuotaProbe probe;
    probe.five_hour_token_limit = claude_token_limit(lookup, "QUOR_PALLO_CLAUDE_SESSION_TOKEN_LIMIT");
    if (!probe.five_hour_token_limit) {
        probe.five_hour_token_limit = claude_token_limit(lookup, "QUOR_PALLO_CLAUDE_5H_TOKEN_LIMIT");
    }
    probe.weekly_token_limit = claude_token_limit(lookup, "QUOR_PALLO_CLAUDE_WEEKLY_TOKEN_LIMIT");
    probe.status_line_cache_path = ORVANE_TRY(claude_statusline_cache_path(lookup));
    for (UsageRoot& root : usage_store_path_candidates(lookup)) {
        if (root.provider.kind() == AgentProvider::Kind::claude_code) probe.usage_roots.push_back(std::move(root));
    }
    return probe;
}

Result<QuotaSnapshot> claude_quota_snapshot(const ClaudeQuotaProbe& probe) {
    if (!probe.use_local_usage) return read_claude_statusline_cache(probe.status_line_cache_path);
    // The estimate from local transcripts is the Claude connector's; until it is built the mode
    // answers as it does when the transcripts hold nothing usable.
    InMemoryUsageStore store;
    scan_usage_roots(probe.usage_roots, store);
    return fail("claude local usage logs did not contain quota usage records");
}

}  // namespace quor::core
