/*
 * Produces the Claude quota snapshot, either from the status line cache or as an estimate from
 * local usage records. `claude_quota_probe` gathers token limits, the cache path and the usage
 * roots from the environment, and `claude_quota_snapshot` then picks one of the two sources by the
 * probe's `use_local_usage` flag. The estimate reduces records to time and token pairs, sorts
 * them, and runs the same pairs through `estimate_window` for a five-hour and a weekly window.
 */
#include "quor_pallo_core/claude_quota.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

#include "base/utf8.hpp"

namespace quor::core {

namespace {

// The room left is compared before adding, so the sum sticks at the maximum instead of wrapping
// round to a small count.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

struct TimedTokens {
    std::int64_t time = 0;
    std::uint64_t tokens = 0;
};

struct EstimateWindow {
    std::string_view id, title, kind;
    std::int64_t length_seconds = 0;
};

// Needs `pairs` non-empty and in ascending time. Only the last block's sum survives: with 18,000
// seconds and records at 0 (10 tokens), 17,999 (5) and 18,000 (7), the third opens a block ending
// at 36,000 with 7 tokens. At `now` 20,000 the window reports 7 used, resetting at 36,000.
QuotaWindow estimate_window(const EstimateWindow& shape, const std::vector<TimedTokens>& pairs,
                            std::optional<std::uint64_t> limit, std::int64_t now) {
    const auto block_end = [&shape](std::int64_t start) {
        // Signed overflow is undefined, so a start too near the maximum gets the maximum as its
        // end.
        return start > std::numeric_limits<std::int64_t>::max() - shape.length_seconds
                   ? std::numeric_limits<std::int64_t>::max()
                   : start + shape.length_seconds;
    };
    std::int64_t end = block_end(pairs.front().time);
    std::uint64_t sum = 0;
    for (const TimedTokens& pair : pairs) {
        // A block begins at the record that opens it, not where the previous one ended, so idle
        // gaps belong to no block.
        if (pair.time >= end) {
            end = block_end(pair.time);
            sum = 0;
        }
        sum = saturating_add(sum, pair.tokens);
    }
    // A block that ends exactly at `now` is already over: it counts zero tokens and gets no reset
    // time.
    const bool active = end > now;
    QuotaWindow window;
    window.id = std::string(shape.id);
    window.title = std::string(shape.title);
    window.kind = std::string(shape.kind);
    window.used_tokens = active ? sum : 0;
    window.limit_tokens = limit;
    window.window_minutes = static_cast<std::uint32_t>(shape.length_seconds / 60);
    if (active) window.resets_at_unix_seconds = end;
    window.usage_known = true;
    // Without a limit, or with zero as divisor, no percentage can be formed and the window carries
    // tokens alone.
    if (limit && *limit != 0) {
        window = quota_window_from_used_percent(
            std::move(window), static_cast<double>(*window.used_tokens) / static_cast<double>(*limit) * 100.0);
    }
    return window;
}

}  // namespace

// The first name with a usable value wins; an unusable one passes the turn to the next name. "
// +500 " gives 500, while "0", "-5", "5k" and a number beyond 64 bits are skipped.
std::optional<std::uint64_t> read_env_token_limit(const EnvLookup& env, std::initializer_list<std::string_view> names) {
    for (const std::string_view name : names) {
        const auto value = env(name);
        if (!value) continue;
        std::string_view digits = orvane::utf8::trim_white_space(*value);
        // `from_chars` accepts no leading plus, so one is taken off here.
        if (digits.starts_with('+')) digits.remove_prefix(1);
        if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        std::uint64_t limit = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), limit);
        if (error == std::errc() && end == digits.data() + digits.size() && limit != 0) return limit;
    }
    return std::nullopt;
}

Result<ClaudeQuotaProbe> claude_quota_probe(const EnvLookup& env) {
    const EnvLookup lookup = env ? env : process_env();
    ClaudeQuotaProbe probe;
    probe.five_hour_token_limit =
        read_env_token_limit(lookup, {"QUOR_PALLO_CLAUDE_SESSION_TOKEN_LIMIT", "QUOR_PALLO_CLAUDE_5H_TOKEN_LIMIT"});
    probe.weekly_token_limit = read_env_token_limit(lookup, {"QUOR_PALLO_CLAUDE_WEEKLY_TOKEN_LIMIT"});
    probe.status_line_cache_path = ORVANE_TRY(claude_statusline_cache_path(lookup));
    for (UsageRoot& root : usage_store_path_candidates(lookup))
        if (root.provider.kind() == AgentProvider::Kind::claude_code) probe.usage_roots.push_back(std::move(root));
    // While this stays false, `claude_quota_snapshot` reads only the cache; the limits and roots
    // gathered above count once a caller sets it.
    probe.use_local_usage = false;
    return probe;
}

QuotaSnapshot claude_local_quota_estimate(const std::vector<UsageRecord>& records,
                                          std::optional<std::uint64_t> five_hour_limit,
                                          std::optional<std::uint64_t> weekly_limit, std::int64_t now_unix_seconds) {
    QuotaSnapshot snapshot;
    snapshot.provider = AgentProvider::Kind::claude_code;
    snapshot.source = "local_usage_estimate";
    snapshot.updated_at_unix_seconds = now_unix_seconds;
    std::vector<TimedTokens> pairs;
    for (const UsageRecord& record : records) {
        if (record.provider.kind() != AgentProvider::Kind::claude_code || !record.timestamp) continue;
        const auto time = timestamp_unix_seconds(*record.timestamp);
        if (!time) continue;
        std::uint64_t tokens = record.total_tokens;
        // The parts are summed only when no total is recorded, so tokens are not counted twice.
        if (tokens == 0) {
            for (const std::uint64_t count :
                 {record.input_tokens, record.output_tokens, record.cache_creation_input_tokens,
                  record.cache_read_input_tokens, record.reasoning_tokens})
                tokens = saturating_add(tokens, count);
        }
        pairs.push_back({*time, tokens});
    }
    // `estimate_window` reads the first pair unconditionally, so no usable record means a snapshot
    // without windows, which `claude_quota_snapshot` turns into an error.
    if (pairs.empty()) return snapshot;
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const TimedTokens& a, const TimedTokens& b) { return a.time < b.time; });
    snapshot.windows.push_back(
        estimate_window({"5h", "5h limit estimate", "session", 18'000}, pairs, five_hour_limit, now_unix_seconds));
    snapshot.windows.push_back(
        estimate_window({"weekly", "Weekly limit estimate", "weekly", 604'800}, pairs, weekly_limit, now_unix_seconds));
    return snapshot;
}

Result<QuotaSnapshot> claude_quota_snapshot(const ClaudeQuotaProbe& probe, std::int64_t now_unix_seconds) {
    if (!probe.use_local_usage) return read_claude_statusline_cache(probe.status_line_cache_path);
    // A store of this call alone: every transcript is read from its start.
    InMemoryUsageStore store;
    scan_usage_roots(probe.usage_roots, store);
    QuotaSnapshot estimate = claude_local_quota_estimate(store.all_records(), probe.five_hour_token_limit,
                                                         probe.weekly_token_limit, now_unix_seconds);
    if (estimate.windows.empty()) return orvane::fail("claude local usage logs did not contain quota usage records");
    return estimate;
}

}  // namespace quor::core
