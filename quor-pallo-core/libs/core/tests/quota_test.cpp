/*
 * Checks the Claude quota code from both of its sources: the status line cache file and an
 * estimate made from transcript logs. A probe is built from an environment lookup and then handed
 * to claude_quota_snapshot together with the current time, which keeps the results independent of
 * the real clock. Each test has its own temporary directory, used as the home where a probe is
 * needed, so the user's files are not touched. Transcripts must be written before the snapshot
 * that should count them.
 */
#include "quor_pallo_core/quota.hpp"
#include "quor_pallo_core/claude_quota.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "env_lookup.hpp"
#include "platform/testing/fakes.hpp"

namespace {
using namespace quor::core;

TEST(QuotaCache, WritesExactLayoutAndReadsBack) {
    orvane::platform::fakes::TempDir dir;
    QuotaSnapshot s;
    s.provider = AgentProvider::Kind::claude_code;
    s.source = "status_line";
    s.updated_at_unix_seconds = 10;
    // Takes the used share and derives the rest: 20 used leaves 80 remaining.
    s.windows.push_back(quota_window_from_used_percent({"5h", "5h limit", "session"}, 20));
    s.windows.back().usage_known = true;
    // The directories a and b do not exist yet, so the write succeeds only if it creates them.
    const auto path = dir.path() / "a" / "b" / "q.json";
    ASSERT_TRUE(write_claude_statusline_cache(path, s).has_value());
    std::ifstream in(path);
    // Reads the raw characters without skipping white space, since the comparison below covers
    // indentation and line breaks.
    std::string text((std::istreambuf_iterator<char>(in)), {});
    // Fixes the member order, the two-space indent, the decimal form 20.0 and the absence of a
    // final line break. Window fields without a value, such as the reset time, are left out and
    // not written as null.
    EXPECT_EQ(text,
              "{\n  \"provider\": \"claude\",\n  \"source\": \"status_line\",\n"
              "  \"updated_at_unix_seconds\": 10,\n  \"windows\": [\n    {\n      \"id\": \"5h\",\n"
              "      \"title\": \"5h limit\",\n      \"kind\": \"session\",\n"
              "      \"used_percent\": 20.0,\n      \"remaining_percent\": 80.0,\n"
              "      \"usage_known\": true\n    }\n  ]\n}");
    auto back = read_claude_statusline_cache(path);
    ASSERT_TRUE(back.has_value()) << back.error().message();
    EXPECT_EQ(back->windows.size(), 1u);
    EXPECT_EQ(back->windows[0].remaining_percent, 80.0);
}

TEST(QuotaCache, ReaderFailures) {
    orvane::platform::fakes::TempDir dir;
    const auto path = dir.path() / "q.json";
    // Nothing has been written yet. Only the start of the message is compared, because the rest
    // depends on the underlying error.
    EXPECT_TRUE(
        read_claude_statusline_cache(path).error().message().starts_with("read Claude status line quota cache: "));
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // read below. The JSON is well formed but has no windows, which has its own message.
    std::ofstream(path) << R"({"provider":"claude","source":"status_line"})";
    EXPECT_EQ(read_claude_statusline_cache(path).error().message(),
              "Claude status line quota cache did not contain quota windows");
    // Opening the file again replaces the earlier text. A missing provider is reported as a parse
    // error.
    std::ofstream(path) << R"({"source":"status_line"})";
    EXPECT_TRUE(
        read_claude_statusline_cache(path).error().message().starts_with("parse Claude status line quota cache: "));
    // A share above the range is cut to 100, so the remaining part is 0 and not -30.
    auto clamp = quota_window_from_used_percent({}, 130);
    EXPECT_EQ(clamp.used_percent, 100.0);
    EXPECT_EQ(clamp.remaining_percent, 0.0);
}

// Appends and does not replace, so several calls can build up one log. It also creates the project
// directories, which a fresh home lacks.
void append_transcript(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::app) << text;
}

// Builds one usage record, ended by a line break. The time goes in as a JSON string even when it
// is a number, and the output is always 1 token, so a record counts as tokens + 1.
std::string claude_line_at(std::string_view uuid, std::uint64_t tokens, std::string_view time) {
    return R"({"uuid":")" + std::string(uuid) + R"(","timestamp":")" + std::string(time) +
           R"(","message":{"usage":{"input_tokens":)" + std::to_string(tokens) + R"(,"output_tokens":1}}})" + "\n";
}

// The program's probe: the cache under the home, both Claude roots, the limits from their
// variables, and the estimate off, so transcripts alone give no quota.
TEST(ClaudeQuotaProbe, TheProgramsProbeReadsTheCacheAndLeavesTheEstimateOff) {
    orvane::platform::fakes::TempDir dir;
    const std::string home = dir.path().string();
    // The padding and plus sign in " +5000 " are accepted, while a limit of 0 means that no limit
    // is set.
    auto probe = claude_quota_probe(quor::core::testing::env_of({{"HOME", home},
                                                                 {"QUOR_PALLO_CLAUDE_5H_TOKEN_LIMIT", " +5000 "},
                                                                 {"QUOR_PALLO_CLAUDE_WEEKLY_TOKEN_LIMIT", "0"}}));
    ASSERT_TRUE(probe) << probe.error().message();
    EXPECT_FALSE(probe->use_local_usage);
    EXPECT_EQ(probe->five_hour_token_limit, 5000u);
    EXPECT_EQ(probe->weekly_token_limit, std::nullopt);
    EXPECT_EQ(probe->status_line_cache_path, dir.path() / ".quor-hooks" / "claude-statusline-quota.json");
    std::vector<std::filesystem::path> roots;
    for (const auto& root : probe->usage_roots) roots.push_back(root.path);
    // The order matters to this comparison: the root under .config comes first.
    EXPECT_EQ(roots, (std::vector<std::filesystem::path>{dir.path() / ".config/claude/projects",
                                                         dir.path() / ".claude/projects"}));
    // This is a usable record under a searched root, so the failure below comes from the disabled
    // estimate and not from missing data.
    append_transcript(dir.path() / ".claude/projects/p/s1.jsonl", claude_line_at("a", 10, "1767225600"));
    auto snapshot = claude_quota_snapshot(*probe, 1767225600);
    ASSERT_FALSE(snapshot);
    EXPECT_TRUE(snapshot.error().message().starts_with("read Claude status line quota cache: "));

    // The session limit goes before the 5h one; a value that is not a non-zero number is passed.
    const std::pair<std::map<std::string, std::string>, std::optional<std::uint64_t>> limits[] = {
        {{{"QUOR_PALLO_CLAUDE_SESSION_TOKEN_LIMIT", "7"}, {"QUOR_PALLO_CLAUDE_5H_TOKEN_LIMIT", "9"}}, 7},
        {{{"QUOR_PALLO_CLAUDE_SESSION_TOKEN_LIMIT", "0"}, {"QUOR_PALLO_CLAUDE_5H_TOKEN_LIMIT", "9"}}, 9},
        {{{"QUOR_PALLO_CLAUDE_SESSION_TOKEN_LIMIT", "-3"}}, std::nullopt},
        {{{"QUOR_PALLO_CLAUDE_SESSION_TOKEN_LIMIT", "1e3"}}, std::nullopt},
        {{{"QUOR_PALLO_CLAUDE_SESSION_TOKEN_LIMIT", "99999999999999999999"}}, std::nullopt},
    };
    for (const auto& [vars, expected] : limits) {
        // The names are tried in the order given, so the session name has to stand first.
        EXPECT_EQ(read_env_token_limit(quor::core::testing::env_of(vars),
                                       {"QUOR_PALLO_CLAUDE_SESSION_TOKEN_LIMIT", "QUOR_PALLO_CLAUDE_5H_TOKEN_LIMIT"}),
                  expected);
    }
}

// The local mode over fixture transcripts under both roots: the five-hour window counts the
// last block (the first record of a block opens it for 5 h) while it lasts, the weekly window
// all of one week; percentages only where a limit is set.
TEST(ClaudeQuotaProbe, TheLocalModeEstimatesBothWindowsFromTheTranscripts) {
    orvane::platform::fakes::TempDir dir;
    auto probe = claude_quota_probe(quor::core::testing::env_of({{"HOME", dir.path().string()}})).value();
    probe.use_local_usage = true;
    // Only the five-hour limit is set, so one window can show a percentage and the other cannot.
    probe.five_hour_token_limit = 200;
    constexpr std::int64_t t0 = 1'767'225'600;  // 2026-01-01T00:00:00Z
    // No transcript exists yet. The message names the usage logs and not the cache, which shows
    // which source was asked.
    auto none = claude_quota_snapshot(probe, t0);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message(), "claude local usage logs did not contain quota usage records");

    // Block one: t0 (10+1) and t0+1h (20+1); block two opens at t0+6h (30+1, as a date text) and
    // takes t0+7h (in milliseconds, 40+1). A line without a time counts for nothing.
    append_transcript(dir.path() / ".claude/projects/p/s1.jsonl",
                      claude_line_at("a", 10, std::to_string(t0)) + claude_line_at("b", 20, std::to_string(t0 + 3600)));
    // The second file lies under the other root, so the totals below are right only if both roots
    // are read. Record e would add 500 tokens if its missing time were ignored.
    append_transcript(dir.path() / ".config/claude/projects/q/s2.jsonl",
                      claude_line_at("c", 30, "2026-01-01T06:00:00Z") +
                          claude_line_at("d", 40, std::to_string((t0 + 7 * 3600) * 1000)) +
                          R"({"uuid":"e","message":{"usage":{"input_tokens":500}}})" + "\n");
    struct Case {
        std::int64_t now;
        std::uint64_t used_5h;
        std::optional<std::int64_t> resets_5h;
        std::uint64_t used_week;
    };
    // Block two holds 31 + 41 = 72 tokens and ends at t0+6h+5h = t0+11h. At that very second it no
    // longer counts, so usage is 0 and there is no reset time. The week adds up all four timed
    // records: 11 + 21 + 31 + 41 = 104.
    const Case cases[] = {
        {t0 + 8 * 3600, 72, t0 + 11 * 3600, 104}, {t0 + 11 * 3600, 0, std::nullopt, 104},  // the block has ended
    };
    for (const auto& c : cases) {
        auto snapshot = claude_quota_snapshot(probe, c.now);
        ASSERT_TRUE(snapshot) << snapshot.error().message();
        EXPECT_EQ(snapshot->source, "local_usage_estimate");
        EXPECT_EQ(snapshot->provider.kind(), AgentProvider::Kind::claude_code);
        EXPECT_EQ(snapshot->updated_at_unix_seconds, c.now);
        // Guards the two index accesses below. Both windows are reported even after the block has
        // ended.
        ASSERT_EQ(snapshot->windows.size(), 2u);
        const QuotaWindow& five = snapshot->windows[0];
        const QuotaWindow& week = snapshot->windows[1];
        EXPECT_EQ(five.id, "5h");
        EXPECT_EQ(five.title, "5h limit estimate");
        EXPECT_EQ(five.kind, "session");
        EXPECT_EQ(five.window_minutes, 300u);
        EXPECT_EQ(five.used_tokens, c.used_5h) << c.now;
        EXPECT_EQ(five.resets_at_unix_seconds, c.resets_5h) << c.now;
        EXPECT_EQ(five.limit_tokens, 200u);
        // With a limit of 200, the percentage is tokens / 200 * 100, which is tokens / 2: 72 gives
        // 36.
        EXPECT_EQ(five.used_percent, static_cast<double>(c.used_5h) / 2.0) << c.now;
        // Zero after the end of a block is a known value, not missing data.
        EXPECT_TRUE(five.usage_known);
        EXPECT_EQ(week.id, "weekly");
        EXPECT_EQ(week.title, "Weekly limit estimate");
        EXPECT_EQ(week.kind, "weekly");
        EXPECT_EQ(week.window_minutes, 10080u);
        EXPECT_EQ(week.used_tokens, c.used_week);
        // 604,800 seconds are seven days, so the week ends at the same moment for both values of
        // now.
        EXPECT_EQ(week.resets_at_unix_seconds, t0 + 604'800);
        EXPECT_EQ(week.limit_tokens, std::nullopt);
        // Without a limit there is nothing to divide by, so the percentage stays empty while the
        // token count is still given.
        EXPECT_EQ(week.used_percent, std::nullopt);
    }
}

}  // namespace
