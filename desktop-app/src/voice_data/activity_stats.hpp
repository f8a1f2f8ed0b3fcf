#pragma once

// Voice activity in the application database: one row per finished voice session with daily
// totals, one row per polish run, and the dashboard that sums them. Every call blocks: run it on
// the blocking pool. The tables are created once per database the process opens.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/json/record.hpp"
#include "database/pool.hpp"
#include "voice_input/voice_forms.hpp"

namespace orvane::voice_data {

struct DailyStat {
    std::string date;
    std::int64_t session_count = 0;
    std::int64_t total_words = 0;
    std::int64_t total_duration_ms = 0;
    friend bool operator==(const DailyStat&, const DailyStat&) = default;
};
BOOST_DESCRIBE_STRUCT(DailyStat, (), (date, session_count, total_words, total_duration_ms))
json::RecordSpec json_spec(const DailyStat*);

struct TotalStats {
    std::int64_t total_sessions = 0;
    std::int64_t total_words = 0;
    std::int64_t total_duration_ms = 0;
};
BOOST_DESCRIBE_STRUCT(TotalStats, (), (total_sessions, total_words, total_duration_ms))
json::RecordSpec json_spec(const TotalStats*);

struct PolishDailyStat {
    std::string date;
    std::int64_t record_count = 0;
    std::int64_t original_chars = 0;
    std::int64_t result_chars = 0;
    std::int64_t duration_ms = 0;
};
BOOST_DESCRIBE_STRUCT(PolishDailyStat, (), (date, record_count, original_chars, result_chars, duration_ms))
json::RecordSpec json_spec(const PolishDailyStat*);

struct PolishTotals {
    std::int64_t record_count = 0;
    std::int64_t template_count = 0;
    std::int64_t original_chars = 0;
    std::int64_t result_chars = 0;
    std::int64_t duration_ms = 0;
};
BOOST_DESCRIBE_STRUCT(PolishTotals, (), (record_count, template_count, original_chars, result_chars, duration_ms))
json::RecordSpec json_spec(const PolishTotals*);

struct PolishTemplateStat {
    std::string template_name;
    std::int64_t record_count = 0;
    std::int64_t result_chars = 0;
};
BOOST_DESCRIBE_STRUCT(PolishTemplateStat, (), (template_name, record_count, result_chars))
json::RecordSpec json_spec(const PolishTemplateStat*);

struct PolishDashboardState {
    std::vector<PolishDailyStat> daily;
    PolishTotals totals;
    std::vector<PolishTemplateStat> templates;
};
BOOST_DESCRIBE_STRUCT(PolishDashboardState, (), (daily, totals, templates))
json::RecordSpec json_spec(const PolishDashboardState*);

struct DashboardSnapshot {
    std::vector<DailyStat> daily_stats;
    std::optional<DailyStat> today_stats;
    TotalStats total_stats;
    PolishDashboardState polish_stats;
};
BOOST_DESCRIBE_STRUCT(DashboardSnapshot, (), (daily_stats, today_stats, total_stats, polish_stats))
json::RecordSpec json_spec(const DashboardSnapshot*);

// One polish run, as its table keeps it.
struct PolishActivityRow {
    std::string id;
    std::string template_id;
    std::string template_name;
    std::optional<std::string> llm_provider;
    std::optional<std::string> llm_model;
    std::string original_text;
    std::optional<std::string> result_text;
    std::int64_t original_chars = 0;
    std::int64_t result_chars = 0;
    std::string status;  // "done" or "error"
    std::optional<std::string> error;
    std::string started_at;
    std::string ended_at;
    std::int64_t duration_ms = 0;
};

// True for "YYYY-MM-DDTHH:MM:SS[.fraction](Z|±HH:MM)" naming a real calendar day and time.
bool is_rfc3339_date_time(std::string_view text);

// Refuses what a caller must not record: negative durations or counts, or a start that is not
// an RFC 3339 time (whose first 10 characters would be no day).
Result<void> check_voice_session_input(const voice_input::RecordVoiceSessionInput& input);

// The statistics tables over one database, created the first time a caller of this process meets
// that database (a reset opens a new one).
class ActivityStatsStore {
public:
    Result<void> ensure_stats_schema(const std::shared_ptr<database::DbPool>& pool);
    // The session and its day in one transaction; `announce` is called with the source window after
    // the commit (its failure is the caller's to ignore).
    Result<void> record_voice_session(const std::shared_ptr<database::DbPool>& pool,
                                      const voice_input::RecordVoiceSessionInput& input,
                                      const std::function<void(const std::string&)>& announce);
    Result<DashboardSnapshot> load_dashboard_snapshot(const std::shared_ptr<database::DbPool>& pool);
    Result<void> record_polish_activity(const std::shared_ptr<database::DbPool>& pool, const PolishActivityRow& row);

private:
    static Result<DashboardSnapshot> read_dashboard_snapshot(database::Connection& connection);

    std::mutex mutex_;
    std::weak_ptr<database::DbPool> ensured_;
};

}  // namespace orvane::voice_data
