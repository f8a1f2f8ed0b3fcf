/*
 * Drives the activity store directly, without the procedure layer, and checks its results through
 * the returned snapshot and through the sqlite3 program. Two builders supply valid sessions and
 * polish rows, so each test spells out only the values it is about. Recording and loading both
 * work on a database without tables; a test that inserts rows by hand has to call
 * ensure_stats_schema first. Dates in the window test are computed by SQLite relative to now, so
 * the edges hold on whatever day it runs.
 */
#include "voice_data/activity_stats.hpp"

#include <gtest/gtest.h>

#include "voice_data_support.hpp"

namespace orvane::voice_data {
namespace {

using testing::VoiceDataDb;

// Builds a session of no stated recognised text whose end equals its start; the duration is
// independent of the two times.
voice_input::RecordVoiceSessionInput session(std::string started, std::uint64_t duration, std::uint64_t words,
                                             std::string window = "main") {
    voice_input::RecordVoiceSessionInput input;
    input.started_at = std::move(started);
    // Copied from the member, since the parameter has just been moved from.
    input.ended_at = input.started_at;
    input.duration_ms = duration;
    input.word_count = words;
    input.source_window = std::move(window);
    return input;
}

// Every row has the template id "clean", so in a test that varies only the name, it is the name
// that keeps templates apart in the figures.
PolishActivityRow polish_row(std::string id, std::string status, std::string started, std::string name = "Clean") {
    PolishActivityRow row;
    row.id = std::move(id);
    row.template_id = "clean";
    row.template_name = std::move(name);
    row.original_text = "abc";
    row.original_chars = 3;
    row.result_text = "abcd";
    row.result_chars = 4;
    row.status = std::move(status);
    row.started_at = std::move(started);
    row.ended_at = row.started_at;
    row.duration_ms = 10;
    return row;
}

TEST(ActivityStats, EmptyDatabaseGivesAnEmptyDashboard) {
    VoiceDataDb db;
    db.open();
    ActivityStatsStore store;
    // Nothing has created the tables yet; the load does so itself, as the schema check below
    // confirms.
    auto snapshot = store.load_dashboard_snapshot(db.pool);
    ASSERT_TRUE(snapshot) << snapshot.error().message();
    // The exact text fixes the member order and the empty forms: a missing today is null, lists
    // are [] and sums are 0 rather than null.
    EXPECT_EQ(json::to_text(*snapshot),
              R"({"dailyStats":[],"todayStats":null,"totalStats":{"totalSessions":0,"totalWords":0,)"
              R"("totalDurationMs":0},"polishStats":{"daily":[],"totals":{"record_count":0,"template_count":0,)"
              R"("original_chars":0,"result_chars":0,"duration_ms":0},"templates":[]}})");
    const std::string schema = db.cli(".schema");
    for (const char* name :
         {"voice_sessions", "idx_sessions_date", "idx_sessions_source", "daily_stats", "polish_records",
          "idx_polish_records_started", "idx_polish_records_template", "idx_polish_records_status"})
        EXPECT_NE(schema.find(name), std::string::npos) << name;
}

TEST(ActivityStats, SessionsOfOneDayShareTheirRowAndAnnounceTheirWindow) {
    VoiceDataDb db;
    db.open();
    ActivityStatsStore store;
    std::vector<std::string> announced;
    auto announce = [&](const std::string& window) { announced.push_back(window); };
    ASSERT_TRUE(store.record_voice_session(db.pool, session("2026-03-01T08:00:00.500+00:00", 1000, 5), announce));
    // 23:00 at +08:00 is 15:00 UTC, so this start has the date 2026-03-01 in both readings and
    // joins the first session's row.
    ASSERT_TRUE(store.record_voice_session(db.pool, session("2026-03-01T23:00:00+08:00", 500, 2, "floater"), announce));
    // One row for two sessions: 5 + 2 = 7 words and 1000 + 500 = 1500 ms.
    EXPECT_EQ(db.cli("SELECT * FROM daily_stats;"), "2026-03-01|2|7|1500\n");
    // A session without recognised text stores an empty string: IS NULL gives 0 and nothing
    // follows the bar.
    EXPECT_EQ(db.cli("SELECT recognized_text IS NULL, recognized_text FROM voice_sessions LIMIT 1;"), "0|\n");
    EXPECT_EQ(announced, (std::vector<std::string>{"main", "floater"}));
}

TEST(ActivityStats, RefusesWhatIsNoSession) {
    VoiceDataDb db;
    db.open();
    ActivityStatsStore store;
    int announced = 0;
    auto announce = [&](const std::string&) { ++announced; };
    // The starts cover a day that does not exist, plain words, a date without a time and an hour
    // past 23. The counts are 2^63, the first value a signed 64-bit column cannot hold, and the
    // largest unsigned value.
    const std::pair<voice_input::RecordVoiceSessionInput, std::string> refused[] = {
        {session("2026-02-30T00:00:00Z", 1, 1), "startedAt"},
        {session("yesterday", 1, 1), "startedAt"},
        {session("2026-03-01", 1, 1), "startedAt"},
        {session("2026-03-01T25:00:00Z", 1, 1), "startedAt"},
        {session("2026-03-01T00:00:00Z", std::uint64_t{1} << 63, 1), "durationMs"},
        {session("2026-03-01T00:00:00Z", 1, ~std::uint64_t{0}), "wordCount"},
    };
    for (const auto& [input, field] : refused) {
        auto recorded = store.record_voice_session(db.pool, input, announce);
        ASSERT_FALSE(recorded) << input.started_at;  // refused before the tables are even made
        EXPECT_NE(recorded.error().message().find(field), std::string::npos) << recorded.error().message();
    }
    EXPECT_EQ(announced, 0);
    // The refusals left no tables behind, so they are created here; otherwise the count would fail
    // instead of giving 0.
    ASSERT_TRUE(store.ensure_stats_schema(db.pool));
    EXPECT_EQ(db.cli("SELECT COUNT(1) FROM voice_sessions;"), "0\n");
    // Valid extremes: a leap day, second 60, nine fraction digits and a negative offset with half
    // an hour.
    EXPECT_TRUE(is_rfc3339_date_time("2024-02-29T23:59:60.123456789-05:30"));
}

TEST(ActivityStats, WindowEdgesFollowTheUtcDate) {
    VoiceDataDb db;
    db.open();
    ActivityStatsStore store;
    ASSERT_TRUE(store.ensure_stats_schema(db.pool));
    // Each row sits on one side of an edge. Days at -6 and -7 test the daily list; polish rows at
    // -13 and -14 days test the polish list. Row a has no duration, c is an error, and d has a
    // start that is no date.
    db.cli(
        "INSERT INTO daily_stats VALUES (date('now','-6 days'), 1, 1, 1), (date('now','-7 days'), 2, 2, 2), "
        "(date('now'), 3, 3, 3), (date('now','+1 days'), 4, 4, 4);"
        "INSERT INTO polish_records (id, template_id, template_name, original_text, original_chars, result_chars, "
        "status, started_at, duration_ms) VALUES ('a', 't1', '', 'x', 1, 2, 'done', datetime('now','-13 days'), "
        "NULL), ('b', 't1', '', 'x', 1, 2, 'done', datetime('now','-14 days'), 5), ('c', 't2', 'N', 'x', 1, 2, "
        "'error', datetime('now'), 5), ('d', 't3', 'N', 'x', 1, 2, 'done', 'not a date', 5);");
    auto snapshot = store.load_dashboard_snapshot(db.pool);
    ASSERT_TRUE(snapshot) << snapshot.error().message();
    ASSERT_EQ(snapshot->daily_stats.size(), 3u);
    // The session counts mark the rows: 1 is the day six days back, 3 is today and 4 is tomorrow.
    // The row with 2 is outside the list.
    EXPECT_EQ(snapshot->daily_stats[0].session_count, 1);
    EXPECT_EQ(snapshot->daily_stats[2].session_count, 4);  // a later day is listed too
    ASSERT_TRUE(snapshot->today_stats);
    EXPECT_EQ(snapshot->today_stats->session_count, 3);
    // 1 + 2 + 3 + 4 = 10, so the totals include the day that the list leaves out.
    EXPECT_EQ(snapshot->total_stats.total_sessions, 10);
    ASSERT_EQ(snapshot->polish_stats.daily.size(), 1u);
    // Only row a falls in the polish window, and its NULL duration is summed as 0.
    EXPECT_EQ(snapshot->polish_stats.daily[0].duration_ms, 0);
    // Rows a, b and d are done. Neither age nor an unreadable start keeps a row out of the totals,
    // and their templates are t1 and t3.
    EXPECT_EQ(snapshot->polish_stats.totals.record_count, 3);
    EXPECT_EQ(snapshot->polish_stats.totals.template_count, 2);
    ASSERT_EQ(snapshot->polish_stats.templates.size(), 2u);
    // t1 leads with two records against one for t3. Its stored name is empty, so the template id
    // is shown instead.
    EXPECT_EQ(snapshot->polish_stats.templates[0].template_name, "t1");
}

TEST(ActivityStats, PolishRecordsCountWhenDoneAndAtMostEightTemplates) {
    VoiceDataDb db;
    db.open();
    ActivityStatsStore store;
    ASSERT_TRUE(store.record_polish_activity(db.pool, polish_row("e", "error", "2026-01-01T00:00:00+00:00")));
    // Template Ti gets i + 1 records, so the counts run from 1 to 9 and sum to 45. With room for
    // eight, T0 is the one dropped.
    for (int i = 0; i < 9; ++i) {
        for (int n = 0; n <= i; ++n) {
            ASSERT_TRUE(store.record_polish_activity(
                db.pool, polish_row("r" + std::to_string(i) + "-" + std::to_string(n), "done",
                                    "2026-01-01T00:00:00+00:00", "T" + std::to_string(i))));
        }
    }
    // The id "e" is already held by the error row. A second insert fails rather than replacing it,
    // so the total stays at 45.
    auto again = store.record_polish_activity(db.pool, polish_row("e", "done", "2026-01-01T00:00:00+00:00"));
    ASSERT_FALSE(again);
    // The first 22 characters are the store's own prefix; the database's wording after them is
    // left open.
    EXPECT_EQ(again.error().message().substr(0, 22), "insert polish record: ");
    auto snapshot = store.load_dashboard_snapshot(db.pool);
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->polish_stats.totals.record_count, 45);
    ASSERT_EQ(snapshot->polish_stats.templates.size(), 8u);
    EXPECT_EQ(snapshot->polish_stats.templates[0].template_name, "T8");
    EXPECT_EQ(snapshot->polish_stats.templates[0].record_count, 9);
    // The result text is stored for a record that ended in an error as well.
    EXPECT_EQ(db.cli("SELECT result_text IS NULL FROM polish_records WHERE id = 'e';"), "0\n");
}

}  // namespace
}  // namespace orvane::voice_data
