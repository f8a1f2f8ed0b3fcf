// Recording a finished voice session over a real SQLite file, read back with the sqlite3 program,
// and the change event that follows the commit.
#include <gtest/gtest.h>

#include "voice_data/activity_domain.hpp"
#include "../support/domain_router.hpp"
#include "../support/declared_type_check.hpp"
#include "voice_data/activity_stats.hpp"
#include "voice_data/procedure_types.hpp"
#include "voice_data_support.hpp"
#include "surfaces/procedure_forms.hpp"

namespace orvane::voice_data {

using surfaces::PoolOpener;
namespace {

using CallAnswer = surfaces::testing::RoutedAnswer;
using surfaces::testing::DomainRouter;
using voice_data::testing::VoiceDataDb;
using voice_data::testing::VoiceDataRuntime;

// One finished desk per test: a real database file, the recording procedures routed under
// "activity", and a log of the windows announced. The lambdas given to the procedures capture
// this, so a desk has to stay where it was built. api is declared last and is therefore destroyed
// first, while the runtime, pool and log its procedures refer to still exist.
struct RecordingDesk {
    VoiceDataRuntime rt;
    VoiceDataDb db;
    std::vector<std::string> announced;
    std::unique_ptr<DomainRouter> api;

    RecordingDesk() {
        db.open();
        // The lambda reads db.pool each time it runs, so db.open() must have run before a
        // procedure asks for the pool.
        PoolOpener open = [this] { return surfaces::testing::hand_over_pool(db.pool); };
        api = std::make_unique<DomainRouter>(
            "activity",
            activity_recording_procedures(rt.runtime, open, std::make_shared<voice_data::ActivityStatsStore>(),
                                          [this](const std::string& window) { announced.push_back(window); }));
    }
    // Takes the input as raw JSON text, which lets a test send forms that no typed record could
    // hold, such as a negative count or an array that is too short.
    CallAnswer record(std::string_view input) {
        return api->call(rt.runtime.executor(), "activity.recordVoiceSession", input);
    }
};

TEST(VoiceSessionRecording, StoresTheSessionAndAddsItToItsDay) {
    RecordingDesk desk;
    // This first call also runs against a file without tables, so recording has to create its own
    // schema before it can insert.
    auto first = desk.record(
        R"({"startedAt":"2026-12-19T08:00:00+00:00","endedAt":"2026-12-19T08:00:03+00:00","durationMs":3000,"wordCount":7,"sourceWindow":"main","recognizedText":"hello there"})");
    ASSERT_EQ(first.status, 200) << first.body;
    EXPECT_EQ(first.body, "null");
    // The same day by its first ten characters, later in the day; no recognised text.
    auto second = desk.record(
        R"({"startedAt":"2026-12-19T23:59:59.5+00:00","endedAt":"2026-12-20T00:00:01+00:00","durationMs":1500,"wordCount":2,"sourceWindow":"companion"})");
    ASSERT_EQ(second.status, 200) << second.body;
    // The array form is positional: start, end, duration, words, window, text. The null in sixth
    // place means no recognised text, as leaving the member out does in the object form.
    auto other_day = desk.record(R"(["2026-12-20T01:00:00+00:00","2026-12-20T01:00:01+00:00",1000,1,"main",null])");
    ASSERT_EQ(other_day.status, 200) << other_day.body;

    // quote() tells NULL from empty text in the printed row. Both the omitted and the null text
    // come out as '', so the column holds an empty string rather than NULL.
    EXPECT_EQ(desk.db.cli("SELECT started_at, duration_ms, word_count, source_window, quote(recognized_text) FROM "
                          "voice_sessions ORDER BY id;"),
              "2026-12-19T08:00:00+00:00|3000|7|main|'hello there'\n"
              "2026-12-19T23:59:59.5+00:00|1500|2|companion|''\n"
              "2026-12-20T01:00:00+00:00|1000|1|main|''\n");
    // The 19th holds 7 + 2 = 9 words and 3000 + 1500 = 4500 ms. The second session ends on the
    // 20th but belongs wholly to the 19th, because only its start decides the day.
    EXPECT_EQ(desk.db.cli("SELECT date, session_count, total_words, total_duration_ms FROM daily_stats ORDER BY date;"),
              "2026-12-19|2|9|4500\n2026-12-20|1|1|1000\n");
    // One announcement per stored session, in the order of the calls, each naming the session's
    // own window; equal windows are not merged.
    EXPECT_EQ(desk.announced, (std::vector<std::string>{"main", "companion", "main"}));
}

// The dashboard over what was recorded through the same domain: today's row, the week's days, the
// totals of every day and the polish figures, in their snake_case forms.
TEST(VoiceSessionRecording, TheDashboardSumsTheRecordedDays) {
    RecordingDesk desk;
    // The days come from SQLite's date(), which counts in UTC. The cut at ten characters drops the
    // line end that the program prints.
    const std::string today = desk.db.cli("SELECT date('now');").substr(0, 10);
    const std::string yesterday = desk.db.cli("SELECT date('now', '-1 day');").substr(0, 10);
    const std::string long_ago = desk.db.cli("SELECT date('now', '-30 days');").substr(0, 10);
    // Today gets two sessions, 7 + 3 = 10 words; yesterday gets 5; the day thirty days back gets
    // 100, which only the overall totals may show. Newest days are recorded first, so an ascending
    // list cannot come from insertion order.
    for (const auto& [day, words] : {std::pair{today, 7}, {today, 3}, {yesterday, 5}, {long_ago, 100}}) {
        const std::string input = R"({"startedAt":")" + day + R"(T08:00:00+00:00","endedAt":")" + day +
                                  R"(T08:00:01+00:00","durationMs":1000,"wordCount":)" + std::to_string(words) +
                                  R"(,"sourceWindow":"main"})";
        ASSERT_EQ(desk.record(input).status, 200) << input;
    }
    // These rows are written past the domain, which works only because the recordings above have
    // already created polish_records. One is 'done' and one is 'error', so the polish figures show
    // which status counts.
    ASSERT_EQ(desk.db.cli("INSERT INTO polish_records (id, template_id, template_name, original_text, original_chars, "
                          "result_chars, status, started_at, ended_at, duration_ms) VALUES ('p1', 't1', 'Tidy', 'a', "
                          "4, 6, 'done', '" +
                          today + "T08:00:00+00:00', '" + today +
                          "T08:00:01+00:00', 250), ('p2', 't1', 'Tidy', 'b', 9, 0, 'error', '" + today +
                          "T09:00:00+00:00', '" + today + "T09:00:01+00:00', 10);"),
              "");

    auto answer = desk.api->call(desk.rt.runtime.executor(), "activity.getDashboardSnapshot", "null");
    ASSERT_EQ(answer.status, 200) << answer.body;
    const auto snapshot = json::parse_tree(answer.body);
    SCOPED_TRACE(answer.body);
    // Two sessions of 1000 ms make 2000 ms. The whole object is compared, so an extra or renamed
    // member would fail here too.
    EXPECT_EQ(
        snapshot.at("todayStats"),
        json::parse_tree(R"({"date":")" + today + R"(","session_count":2,"total_words":10,"total_duration_ms":2000})"));
    // Only yesterday and today are listed, oldest first; the day thirty days back lies outside the
    // window.
    ASSERT_EQ(snapshot.at("dailyStats").size(), 2u);
    EXPECT_EQ(snapshot.at("dailyStats")[0].at("date"), yesterday);
    EXPECT_EQ(snapshot.at("dailyStats")[1].at("total_words"), 10);
    // 7 + 3 + 5 + 100 = 115: the totals are not limited to the days listed above.
    EXPECT_EQ(snapshot.at("totalStats").at("totalWords"), 115);
    // The record with status 'error' is left out, so one of the two rows remains.
    EXPECT_EQ(snapshot.at("polishStats").at("totals").at("record_count"), 1);
    EXPECT_EQ(snapshot.at("polishStats").at("templates")[0].at("template_name"), "Tidy");

    // What the domain answered and took is what its declared types describe.
    desk.api->router().describe("activity", activity_types());
    const auto* snapshot_entry = desk.api->router().find("activity.getDashboardSnapshot");
    const auto* record_entry = desk.api->router().find("activity.recordVoiceSession");
    // The snapshot's own record comes first, then the records it reaches, by name. A new nested
    // record has to be added here.
    EXPECT_EQ(snapshot_entry->output_type->collection(),
              (std::vector<std::string>{"DashboardSnapshot", "DailyStat", "PolishDailyStat", "PolishDashboardState",
                                        "PolishTemplateStat", "PolishTotals", "TotalStats"}));
    EXPECT_EQ(testing_support::declared_type_verdict(*snapshot_entry->output_type, {snapshot}), "ok");
    // A number is given for endedAt while startedAt is text, and the declared input type accepts
    // the pair.
    EXPECT_EQ(testing_support::declared_type_verdict(
                  *record_entry->input_type,
                  {json::parse_tree(R"({"startedAt":"2026-12-19T08:00:00+00:00","endedAt":1766131200000,)"
                                    R"("durationMs":1,"wordCount":1,"sourceWindow":"main"})")}),
              "ok");
    // This input lacks three required members and has a negative duration. Only the refusal is
    // checked, not which defect is reported.
    EXPECT_NE(testing_support::declared_type_verdict(*record_entry->input_type,
                                                     {json::parse_tree(R"({"startedAt":"x","durationMs":-1})")}),
              "ok");
    // Compared as a whole object, so an added keyword such as a minimum would count as a
    // difference.
    const nlohmann::json as_double = {{"type", "number"}, {"format", "double"}};
    const auto& session_fields = record_entry->input_type->definitions().at("RecordVoiceSessionInput").at("properties");
    EXPECT_EQ(session_fields.at("durationMs"), as_double);
    EXPECT_EQ(session_fields.at("wordCount"), as_double);
    // Every count of the dashboard records is described as a double too; they are written as
    // integers (above).
    const auto& dashboard = snapshot_entry->output_type->definitions();
    const std::pair<const char*, std::vector<const char*>> counts[] = {
        {"DailyStat", {"session_count", "total_words", "total_duration_ms"}},
        {"TotalStats", {"totalSessions", "totalWords", "totalDurationMs"}},
        {"PolishDailyStat", {"record_count", "original_chars", "result_chars", "duration_ms"}},
        {"PolishTotals", {"record_count", "template_count", "original_chars", "result_chars", "duration_ms"}},
        {"PolishTemplateStat", {"record_count", "result_chars"}},
    };
    // All members are checked on one source line, so the record and member names in the message
    // are what identify a failure.
    for (const auto& [record, members] : counts)
        for (const char* member : members)
            EXPECT_EQ(dashboard.at(record).at("properties").at(member), as_double) << record << "." << member;

    // It takes no input.
    EXPECT_EQ(desk.api->call(desk.rt.runtime.executor(), "activity.getDashboardSnapshot", R"({"day":1})").status, 400);
}

// A failed day upsert takes the session row with it, and nobody is told of a change.
TEST(VoiceSessionRecording, AFailedWriteKeepsNothingAndAnnouncesNothing) {
    RecordingDesk desk;
    // This session creates the tables, which the trigger below needs, and leaves one good row to
    // count afterwards.
    ASSERT_EQ(
        desk.record(
                R"({"startedAt":"2026-12-18T10:00:00+00:00","endedAt":"2026-12-18T10:00:01+00:00","durationMs":1,"wordCount":1,"sourceWindow":"main"})")
            .status,
        200);
    // Drops the announcement of the good session, so the final check speaks only of the refused
    // one.
    desk.announced.clear();
    // RAISE(ABORT) undoes only the statement that hit the trigger and leaves the transaction open.
    // The session row therefore disappears only if the store itself rolls back.
    ASSERT_EQ(desk.db.cli("CREATE TRIGGER refuse_days BEFORE INSERT ON daily_stats BEGIN SELECT RAISE(ABORT, "
                          "'days are closed'); END;"),
              "");
    auto refused = desk.record(
        R"({"startedAt":"2026-12-19T08:00:00+00:00","endedAt":"2026-12-19T08:00:03+00:00","durationMs":3000,"wordCount":7,"sourceWindow":"main"})");
    EXPECT_EQ(refused.status, 500);
    // The step that failed is put before the trigger's own message.
    EXPECT_EQ(refused.body, "upsert daily stats: days are closed");
    // The one row is the session of the 18th; a count of 2 would mean the refused session had been
    // kept without its day.
    EXPECT_EQ(desk.db.cli("SELECT COUNT(*) FROM voice_sessions;"), "1\n");
    EXPECT_TRUE(desk.announced.empty());
}

// The input form: its texts, and what the landed record refuses (its counts are unsigned).
TEST(VoiceSessionRecording, RejectedInputsNeverReachTheDatabase) {
    RecordingDesk desk;
    struct Case {
        std::string_view input;
        std::string_view message;
    };
    // The cases run from decoding to checking. With {} all members are missing and the first one
    // declared is named. The last three decode but are refused as sessions: endedAt is "b" in
    // each, yet the message names startedAt or durationMs. 18446744073709551615 is the largest
    // unsigned 64-bit value, so it passes the decoder and is refused as out of range.
    const std::vector<Case> cases = {
        {"{}", "Bad request: missing field `startedAt`"},
        {R"({"startedAt":"a","endedAt":"b","durationMs":1,"wordCount":1})",
         "Bad request: missing field `sourceWindow`"},
        {R"({"startedAt":"a","endedAt":"b","durationMs":-1,"wordCount":1,"sourceWindow":"m"})",
         "Bad request: invalid value: integer `-1`, expected u64"},
        {R"({"startedAt":"a","endedAt":"b","durationMs":1,"wordCount":"1","sourceWindow":"m"})",
         R"(Bad request: invalid type: string "1", expected u64)"},
        {R"({"startedAt":"a","endedAt":"b","durationMs":1,"wordCount":3.5,"sourceWindow":"m"})",
         "Bad request: invalid type: floating point `3.5`, expected u64"},
        {R"(["a","b",1,1])", "Bad request: invalid length 4, expected struct RecordVoiceSessionInput with 6 elements"},
        {R"("a")", R"(Bad request: invalid type: string "a", expected struct RecordVoiceSessionInput)"},
        {R"({"startedAt":"yesterday","endedAt":"b","durationMs":1,"wordCount":1,"sourceWindow":"m"})",
         "Bad request: invalid voice session: startedAt is not an RFC 3339 time: yesterday"},
        {R"({"startedAt":"2026-02-30T08:00:00Z","endedAt":"b","durationMs":1,"wordCount":1,"sourceWindow":"m"})",
         "Bad request: invalid voice session: startedAt is not an RFC 3339 time: 2026-02-30T08:00:00Z"},
        {R"({"startedAt":"2026-12-19T08:00:00Z","endedAt":"b","durationMs":18446744073709551615,"wordCount":1,)"
         R"("sourceWindow":"m"})",
         "Bad request: invalid voice session: durationMs is out of range"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        auto answer = desk.record(c.input);
        EXPECT_EQ(answer.status, 400);
        EXPECT_EQ(answer.body, c.message);
    }
    // A single check after the loop is enough, as the log is never cleared between cases.
    EXPECT_TRUE(desk.announced.empty());
}

}  // namespace
}  // namespace orvane::voice_data
