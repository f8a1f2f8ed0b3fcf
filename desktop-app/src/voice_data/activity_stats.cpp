/*
 * Keeps voice sessions, their daily totals and polish runs in SQLite, and reads them back as one
 * dashboard snapshot. Each public operation of the store first makes sure the tables exist, then
 * takes a connection of its own for the work. Sessions update daily_stats as they are written, so
 * the voice figures come from that small table, while the polish figures are summed from
 * polish_records on each load. The store shares just a mutex and a weak reference to the last
 * prepared pool between calls.
 */
#include "voice_data/activity_stats.hpp"

#include <chrono>
#include <limits>

#include "voice_data/sql_steps.hpp"
#include "voice_data/text_rules.hpp"

namespace orvane::voice_data {

using json::RecordSpec;

// The unnamed pointer only selects the overload by type; no object is read. There is no
// camel_case() here, unlike in TotalStats, so the two naming styles meet inside one snapshot and a
// page depends on both.
json::RecordSpec json_spec(const DailyStat*) {
    return RecordSpec("DailyStat")
        .field("session_count", {.schema_as_double = true})
        .field("total_words", {.schema_as_double = true})
        .field("total_duration_ms", {.schema_as_double = true});
}
json::RecordSpec json_spec(const TotalStats*) {
    return RecordSpec("TotalStats")
        .camel_case()
        .field("total_sessions", {.schema_as_double = true})
        .field("total_words", {.schema_as_double = true})
        .field("total_duration_ms", {.schema_as_double = true});
}
json::RecordSpec json_spec(const PolishDailyStat*) {
    return RecordSpec("PolishDailyStat")
        .field("record_count", {.schema_as_double = true})
        .field("original_chars", {.schema_as_double = true})
        .field("result_chars", {.schema_as_double = true})
        .field("duration_ms", {.schema_as_double = true});
}
json::RecordSpec json_spec(const PolishTotals*) {
    return RecordSpec("PolishTotals")
        .field("record_count", {.schema_as_double = true})
        .field("template_count", {.schema_as_double = true})
        .field("original_chars", {.schema_as_double = true})
        .field("result_chars", {.schema_as_double = true})
        .field("duration_ms", {.schema_as_double = true});
}
json::RecordSpec json_spec(const PolishTemplateStat*) {
    return RecordSpec("PolishTemplateStat")
        .field("record_count", {.schema_as_double = true})
        .field("result_chars", {.schema_as_double = true});
}
json::RecordSpec json_spec(const PolishDashboardState*) { return RecordSpec("PolishDashboardState"); }
json::RecordSpec json_spec(const DashboardSnapshot*) { return RecordSpec("DashboardSnapshot").camel_case(); }

namespace {

// IF NOT EXISTS makes the list harmless to run again, but it also leaves an existing table as it
// is: a column added to this text does not reach a database that already has the table. The
// primary key on date is what the ON CONFLICT(date) upsert relies on.
constexpr std::string_view kStatsSchema[] = {
    "CREATE TABLE IF NOT EXISTS voice_sessions (id INTEGER PRIMARY KEY AUTOINCREMENT, started_at TEXT NOT NULL, "
    "ended_at TEXT NOT NULL, duration_ms INTEGER NOT NULL, word_count INTEGER, source_window TEXT NOT NULL, "
    "recognized_text TEXT)",
    "CREATE INDEX IF NOT EXISTS idx_sessions_date ON voice_sessions(started_at)",
    "CREATE INDEX IF NOT EXISTS idx_sessions_source ON voice_sessions(source_window)",
    "CREATE TABLE IF NOT EXISTS daily_stats (date TEXT PRIMARY KEY, session_count INTEGER DEFAULT 0, total_words "
    "INTEGER DEFAULT 0, total_duration_ms INTEGER DEFAULT 0)",
};
// original_chars, result_chars and status are NOT NULL, while the provider, model, result and
// error may be missing. created_at is filled by its default, since the insert does not name it.
constexpr std::string_view kActivitySchema[] = {
    "CREATE TABLE IF NOT EXISTS polish_records (id TEXT PRIMARY KEY, template_id TEXT NOT NULL, template_name TEXT "
    "NOT NULL, llm_provider TEXT, llm_model TEXT, original_text TEXT NOT NULL, result_text TEXT, original_chars "
    "INTEGER NOT NULL DEFAULT 0, result_chars INTEGER NOT NULL DEFAULT 0, status TEXT NOT NULL, error TEXT, "
    "started_at TEXT NOT NULL, ended_at TEXT, duration_ms INTEGER, created_at TEXT NOT NULL DEFAULT "
    "CURRENT_TIMESTAMP)",
    "CREATE INDEX IF NOT EXISTS idx_polish_records_started ON polish_records(started_at)",
    "CREATE INDEX IF NOT EXISTS idx_polish_records_template ON polish_records(template_id, started_at)",
    "CREATE INDEX IF NOT EXISTS idx_polish_records_status ON polish_records(status, started_at)",
};

// A missing text becomes an empty SqlValue and so stays distinct from an empty string.
SqlValue optional_text(const std::optional<std::string>& text) { return text ? SqlValue{*text} : SqlValue{}; }

// A counter read from a row; a NULL or a value of another type (only rows written by other
// means hold one) counts as 0.
std::int64_t counter(const database::Statement& row, int index) {
    return row.column_kind(index) == database::Statement::ColumnKind::integer ? row.column_int(index) : 0;
}

// Runs one query and calls read for each row. The same statement object is passed each time and
// moves on with the next step, so read must copy what it wants to keep. Zero rows is a success in
// which read is not called; `what` prefixes a step error to tell which query failed.
template <class Read>
Result<void> each_row(database::Connection& db, std::string_view sql, std::initializer_list<SqlValue> values,
                      std::string_view what, Read read) {
    auto statement = ORVANE_TRY(bound_statement(db, sql, values, what));
    while (true) {
        // A step has three outcomes: an error, false when the rows have run out, and true when a
        // row is ready.
        auto row = statement->step();
        if (!row) return fail(std::string(what) + ": " + row.error().message());
        if (!*row) return {};
        read(*statement);
    }
}

// Relies on the column order date, session count, words, duration; both queries that use it must
// select in that order.
DailyStat daily_from(const database::Statement& row) {
    return {row.column_text(0).value_or(""), counter(row, 1), counter(row, 2), counter(row, 3)};
}

// Reads exactly count ASCII digits, so signs and spaces fail. The length test comes first and
// keeps the loop inside the text. For "2024" out goes 2, 20, 202, 2024; after a false return it
// must not be used.
bool digits(std::string_view text, std::size_t from, std::size_t count, int& out) {
    if (from + count > text.size()) return false;
    out = 0;
    for (std::size_t i = from; i < from + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        out = out * 10 + (text[i] - '0');
    }
    return true;
}

}  // namespace

bool is_rfc3339_date_time(std::string_view text) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // The order of the tests matters: the size is checked before any fixed position is read. The
    // minimum of 20 is 19 characters of date and time plus at least one for the zone.
    if (!digits(text, 0, 4, year) || text.size() < 20 || text[4] != '-' || !digits(text, 5, 2, month) ||
        text[7] != '-' || !digits(text, 8, 2, day) || (text[10] != 'T' && text[10] != 't') ||
        !digits(text, 11, 2, hour) || text[13] != ':' || !digits(text, 14, 2, minute) || text[16] != ':' ||
        !digits(text, 17, 2, second)) {
        return false;
    }
    const std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                                           std::chrono::day(static_cast<unsigned>(day))};
    // date.ok() knows month lengths and leap years: 2024-02-29 passes and 2023-02-29 does not.
    // Second 60 is allowed for a leap second, but hour 24 is refused.
    if (!date.ok() || hour > 23 || minute > 59 || second > 60) return false;
    // Position 19 is the first one after the seconds. In "2024-05-01T08:30:00.5+02:00" it holds
    // the point, the digit loop stops at 21, and the zone is "+02:00".
    std::size_t at = 19;
    if (at < text.size() && text[at] == '.') {
        const std::size_t start = ++at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
        // A point must be followed by at least one digit, so "08:30:00.Z" is refused.
        if (at == start) return false;
    }
    // The zone is all of the remaining text, so anything trailing makes the whole time invalid, as
    // does a missing zone.
    const std::string_view zone = text.substr(at);
    if (zone == "Z" || zone == "z") return true;
    int offset_hours = 0, offset_minutes = 0;
    // The exact length of 6 also refuses the short forms "+02" and "+0200".
    return zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && digits(zone, 1, 2, offset_hours) &&
           zone[3] == ':' && digits(zone, 4, 2, offset_minutes) && offset_hours <= 23 && offset_minutes <= 59;
}

Result<void> check_voice_session_input(const voice_input::RecordVoiceSessionInput& input) {
    // The columns hold signed 64-bit integers. Refusing anything above 9223372036854775807 here is
    // what lets record_voice_session cast both counts without changing their value.
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (input.duration_ms > kMax) return fail("invalid voice session: durationMs is out of range");
    if (input.word_count > kMax) return fail("invalid voice session: wordCount is out of range");
    if (!is_rfc3339_date_time(input.started_at))
        return fail("invalid voice session: startedAt is not an RFC 3339 time: " + input.started_at);
    return {};
}

Result<void> ActivityStatsStore::ensure_stats_schema(const std::shared_ptr<database::DbPool>& pool) {
    // The lock is held while the tables are created, so that a second caller waits until they
    // exist instead of querying too early.
    std::lock_guard lock(mutex_);
    // A weak reference does not keep a closed pool alive, and once that pool is gone lock() gives
    // null, so a new pool is never mistaken for it. Only the last pool is remembered; going back
    // to an earlier one just runs the statements again.
    if (ensured_.lock() == pool) return {};
    auto db = ORVANE_TRY(take_connection(*pool));
    for (std::string_view statement : kStatsSchema) ORVANE_TRY(exec_step(*db, statement, "ensure stats schema"));
    for (std::string_view statement : kActivitySchema) ORVANE_TRY(exec_step(*db, statement, "ensure activity schema"));
    // Set only after every statement has succeeded, so a failure part way is retried by the next
    // call.
    ensured_ = pool;
    return {};
}

Result<void> ActivityStatsStore::record_voice_session(const std::shared_ptr<database::DbPool>& pool,
                                                      const voice_input::RecordVoiceSessionInput& input,
                                                      const std::function<void(const std::string&)>& announce) {
    // Checked here as well as in the procedure, because the day and the casts below depend on it
    // for every caller.
    ORVANE_TRY(check_voice_session_input(input));
    ORVANE_TRY(ensure_stats_schema(pool));
    // The day is the date as written in the start time, with no shift for its offset:
    // "2024-05-01T23:30:00-05:00" counts under 2024-05-01. The check above guarantees that these
    // ten characters are a real date.
    const std::string day = first_scalars(input.started_at, 10);
    const auto duration = static_cast<std::int64_t>(input.duration_ms);
    const auto words = static_cast<std::int64_t>(input.word_count);
    auto db = ORVANE_TRY(take_connection(*pool));
    // The session row and the day's totals belong together: with separate commits, a failure
    // between them would leave a session that the dashboard never counts.
    ORVANE_TRY(in_transaction(
        *db, "begin voice session transaction", "commit voice session transaction", [&]() -> Result<void> {
            ORVANE_TRY(run_statement(
                *db,
                "INSERT INTO voice_sessions (started_at, ended_at, duration_ms, word_count, "
                "source_window, recognized_text) VALUES (?, ?, ?, ?, ?, ?)",
                {input.started_at, input.ended_at, duration, words, input.source_window, input.recognized_text},
                "insert voice session"));
            // The first session of a day inserts the row with a count of 1; later ones add to it,
            // with excluded naming the values offered for insertion. A day at 2 sessions, 300
            // words and 60000 ms that gets 50 words and 10000 ms becomes 3, 350 and 70000. Words
            // are bound before duration here, the reverse of the insert above.
            return run_statement(*db,
                                 "INSERT INTO daily_stats (date, session_count, total_words, total_duration_ms) VALUES "
                                 "(?, 1, ?, ?) ON CONFLICT(date) DO UPDATE SET session_count = session_count + 1, "
                                 "total_words = total_words + excluded.total_words, total_duration_ms = "
                                 "total_duration_ms + excluded.total_duration_ms",
                                 {day, words, duration}, "upsert daily stats");
        }));
    // Reached only when the transaction succeeded, as ORVANE_TRY returns early otherwise. It runs
    // on the calling thread, and an empty function is skipped.
    if (announce) announce(input.source_window);
    return {};
}

Result<DashboardSnapshot> ActivityStatsStore::load_dashboard_snapshot(const std::shared_ptr<database::DbPool>& pool) {
    // Done before BEGIN, as it uses a connection of its own and may have to create the tables.
    ORVANE_TRY(ensure_stats_schema(pool));
    auto db = ORVANE_TRY(take_connection(*pool));
    // One read transaction for all the figures: a record written between two of the reads would
    // otherwise be in the totals and missing from the days.
    ORVANE_TRY(db->exec("BEGIN"));
    auto snapshot = read_dashboard_snapshot(*db);
    // The transaction is ended on both paths, so the connection is not left inside it. If reading
    // failed, that error is the one returned, whatever ROLLBACK reports; a failed COMMIT counts
    // only when the reads succeeded.
    if (auto ended = db->exec(snapshot ? "COMMIT" : "ROLLBACK"); !ended && snapshot)
        return std::unexpected(ended.error());
    return snapshot;
}

// Expects the caller to hold a transaction open across its six queries. The first one to fail ends
// the reading, and no partly filled snapshot is returned.
Result<DashboardSnapshot> ActivityStatsStore::read_dashboard_snapshot(database::Connection& connection) {
    database::Connection* db = &connection;
    DashboardSnapshot snapshot;
    // Six days back plus today makes a window of seven: on 2024-05-07 it starts at 2024-05-01.
    // SQLite's date('now') is the UTC day, and YYYY-MM-DD texts sort as dates. A day without
    // sessions has no row and is simply absent from the list.
    ORVANE_TRY(each_row(*db,
                        "SELECT date, session_count, total_words, total_duration_ms FROM daily_stats WHERE date >= "
                        "date('now', ?) ORDER BY date",
                        {std::string("-6 days")}, "load daily stats",
                        [&](const database::Statement& row) { snapshot.daily_stats.push_back(daily_from(row)); }));
    // date is the primary key, so at most one row comes back; with none, today_stats stays empty
    // rather than holding zeros.
    ORVANE_TRY(each_row(*db,
                        "SELECT date, session_count, total_words, total_duration_ms FROM daily_stats WHERE date = "
                        "date('now')",
                        {}, "load today stats",
                        [&](const database::Statement& row) { snapshot.today_stats = daily_from(row); }));
    // Covers all days, not just the window. SUM over an empty table is NULL, which COALESCE turns
    // into 0, so a new database yields one row of zeros.
    ORVANE_TRY(each_row(*db,
                        "SELECT COALESCE(SUM(session_count), 0) as total_sessions, COALESCE(SUM(total_words), 0) as "
                        "total_words, COALESCE(SUM(total_duration_ms), 0) as total_duration_ms FROM daily_stats",
                        {}, "load total stats", [&](const database::Statement& row) {
                            snapshot.total_stats = {counter(row, 0), counter(row, 1), counter(row, 2)};
                        }));
    // Fourteen days counting today, finished runs only. Here date() converts a start with an
    // offset to its UTC day, and a start it cannot parse gives NULL, which the WHERE clause drops.
    ORVANE_TRY(each_row(
        *db,
        "SELECT date(started_at) as date, COUNT(*) as record_count, COALESCE(SUM(original_chars), 0) as "
        "original_chars, COALESCE(SUM(result_chars), 0) as result_chars, COALESCE(SUM(duration_ms), 0) as duration_ms "
        "FROM polish_records WHERE status = 'done' AND date(started_at) >= date('now', ?) GROUP BY date(started_at) "
        "ORDER BY date",
        {std::string("-13 days")}, "load polish daily stats", [&](const database::Statement& row) {
            snapshot.polish_stats.daily.push_back(
                {row.column_text(0).value_or(""), counter(row, 1), counter(row, 2), counter(row, 3), counter(row, 4)});
        }));
    // template_count counts distinct ids, whereas the list below groups by shown name, so the two
    // can differ: two ids under one name count as 2 here and fill one row there.
    ORVANE_TRY(each_row(*db,
                        "SELECT COUNT(*) as record_count, COUNT(DISTINCT template_id) as template_count, "
                        "COALESCE(SUM(original_chars), 0) as original_chars, COALESCE(SUM(result_chars), 0) as "
                        "result_chars, COALESCE(SUM(duration_ms), 0) as duration_ms FROM polish_records WHERE status = "
                        "'done'",
                        {}, "load polish totals", [&](const database::Statement& row) {
                            snapshot.polish_stats.totals = {counter(row, 0), counter(row, 1), counter(row, 2),
                                                            counter(row, 3), counter(row, 4)};
                        }));
    // A template with an empty name is shown under its id. Only the eight with the most runs are
    // kept, and the order among equal counts is not defined.
    ORVANE_TRY(each_row(*db,
                        "SELECT COALESCE(NULLIF(template_name, ''), template_id) as template_name, COUNT(*) as "
                        "record_count, COALESCE(SUM(result_chars), 0) as result_chars FROM polish_records WHERE status "
                        "= 'done' GROUP BY COALESCE(NULLIF(template_name, ''), template_id) ORDER BY record_count DESC "
                        "LIMIT 8",
                        {}, "load polish template stats", [&](const database::Statement& row) {
                            snapshot.polish_stats.templates.push_back(
                                {row.column_text(0).value_or(""), counter(row, 1), counter(row, 2)});
                        }));
    return snapshot;
}

// A single insert needs no explicit transaction. The id is the primary key, so recording the same
// run twice fails instead of counting it double. The character counts are stored as the caller
// gives them, not derived from the texts.
Result<void> ActivityStatsStore::record_polish_activity(const std::shared_ptr<database::DbPool>& pool,
                                                        const PolishActivityRow& row) {
    ORVANE_TRY(ensure_stats_schema(pool));
    auto db = ORVANE_TRY(take_connection(*pool));
    return run_statement(
        *db,
        "INSERT INTO polish_records (id, template_id, template_name, llm_provider, llm_model, "
        "original_text, result_text, original_chars, result_chars, status, error, started_at, "
        "ended_at, duration_ms) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {row.id, row.template_id, row.template_name, optional_text(row.llm_provider), optional_text(row.llm_model),
         row.original_text, optional_text(row.result_text), row.original_chars, row.result_chars, row.status,
         optional_text(row.error), row.started_at, row.ended_at, row.duration_ms},
        "insert polish record");
}

}  // namespace orvane::voice_data
