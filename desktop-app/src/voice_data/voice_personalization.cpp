/*
 * Keeps the user's voice vocabulary and the dictation feedback events in SQLite, with a copy of
 * the vocabulary in memory. The free functions create the tables, import the older dictionary from
 * the settings once, and read and write rows. VoicePersonalizationRuntime puts them in order: open
 * the pool and prepare the schema, import, load the rows, then fill the in-memory dictionary. Both
 * the pool and that hydration are cached behind async locks, with failures kept for a while or
 * until reset. Database work is spawned on the blocking executor, and a save reaches the table
 * before it reaches memory.
 */
#include "voice_data/voice_personalization.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <limits>
#include <map>

#include "base/error.hpp"
#include "base/logging.hpp"
#include "base/time_text.hpp"
#include "base/utf8.hpp"
#include "voice_data/sql_steps.hpp"
#include "voice_data/text_rules.hpp"

namespace orvane::voice_data {

// The pointer only selects this overload and is not read.
json::RecordSpec json_spec(const VoiceMemoryFeedbackEvent*) {
    return json::RecordSpec("VoiceMemoryFeedbackEvent")
        .camel_case()
        .field("correction_summary", {.omit = json::Omit::when_none})
        .field("processed_at", {.omit = json::Omit::when_none});
}

namespace {

constexpr std::string_view kPersonalizationLog = "app_lib::voice_personalization";
constexpr std::string_view kDictionaryLog = "app_lib::voice_dictionary";
constexpr std::string_view kVoiceMemoryLog = "app_lib::voice_memory";

// voice_vocabulary_entry_from_row reads these by position, from 0 for id to 8 for sort_order, so a
// change of order here must be made there too.
constexpr std::string_view kVocabularyColumns =
    "id, phrase, enabled, boost, pinned, usage_count, last_used_at, rank_score, sort_order";

// Adds a column only if the table lacks it, which makes it repeatable on every start. Column names
// and types cannot be bound as SQL parameters, so ALTER TABLE takes them as spliced text: pass
// constants here, never outside input.
Result<void> ensure_feedback_event_column(database::Connection& db, std::string_view column,
                                          std::string_view definition) {
    auto probe = ORVANE_TRY(
        bound_statement(db, "SELECT 1 FROM pragma_table_info('voice_memory_feedback_events') WHERE name = ? LIMIT 1",
                        {std::string(column)}, "inspect voice_memory_feedback_events columns"));
    auto row = probe->step();
    if (!row) return fail("inspect voice_memory_feedback_events columns: " + row.error().message());
    (void)probe->run();
    if (*row) return {};
    return exec_step(
        db,
        "ALTER TABLE voice_memory_feedback_events ADD COLUMN " + std::string(column) + " " + std::string(definition),
        "add voice_memory_feedback_events." + std::string(column));
}

// Each step can be repeated on a database that already has it, so a run that stopped halfway can
// simply be run again. The tables come before their indexes and column checks, which need them to
// exist.
Result<void> schema_on(database::Connection& db) {
    ORVANE_TRY(
        exec_step(db,
                  "CREATE TABLE IF NOT EXISTS voice_vocabulary_terms (id TEXT PRIMARY KEY, phrase TEXT NOT NULL, "
                  "enabled INTEGER NOT NULL DEFAULT 1, boost REAL, pinned INTEGER NOT NULL DEFAULT 0, usage_count "
                  "INTEGER NOT NULL DEFAULT 0, last_used_at TEXT, rank_score REAL NOT NULL DEFAULT 0, sort_order "
                  "INTEGER NOT NULL DEFAULT 0, created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP, updated_at TEXT "
                  "NOT NULL DEFAULT CURRENT_TIMESTAMP)",
                  "ensure voice_vocabulary_terms"));
    ORVANE_TRY(exec_step(db,
                         "CREATE INDEX IF NOT EXISTS idx_voice_vocabulary_enabled ON voice_vocabulary_terms(enabled, "
                         "pinned, rank_score, usage_count, sort_order)",
                         "ensure vocabulary index"));
    ORVANE_TRY(
        exec_step(db,
                  "CREATE TABLE IF NOT EXISTS voice_memory_feedback_events (id TEXT PRIMARY KEY, session_id TEXT, "
                  "source_window TEXT NOT NULL, feedback_kind TEXT NOT NULL, original_text TEXT NOT NULL DEFAULT "
                  "'', final_text TEXT NOT NULL DEFAULT '', provider TEXT, model TEXT, polish_template_id TEXT, "
                  "polish_template_name TEXT, status TEXT NOT NULL DEFAULT 'pending', error TEXT, "
                  "correction_summary TEXT, created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP, processed_at "
                  "TEXT, updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP)",
                  "ensure voice_memory_feedback_events"));
    // CREATE TABLE IF NOT EXISTS leaves an existing table as it is, so a table made without these
    // columns gets them here. They are nullable, and rows already present read as NULL.
    ORVANE_TRY(ensure_feedback_event_column(db, "polish_template_id", "TEXT"));
    ORVANE_TRY(ensure_feedback_event_column(db, "polish_template_name", "TEXT"));
    ORVANE_TRY(ensure_feedback_event_column(db, "correction_summary", "TEXT"));
    ORVANE_TRY(exec_step(db,
                         "CREATE INDEX IF NOT EXISTS idx_voice_memory_feedback_status ON "
                         "voice_memory_feedback_events(status, created_at)",
                         "ensure feedback index"));
    return exec_step(
        db,
        "CREATE TABLE IF NOT EXISTS voice_personalization_meta (key TEXT PRIMARY KEY, value TEXT NOT NULL, "
        "updated_at TEXT NOT NULL)",
        "ensure voice_personalization_meta");
}

// Inserts or updates by id and deletes nothing: rows whose id is not in the list stay. It stops at
// the first failure with earlier rows already executed, which is why both callers run it inside
// in_transaction.
Result<void> upsert_on(database::Connection& db, const std::vector<VoiceDictionaryEntry>& entries) {
    for (const auto& entry : entries) {
        // created_at is missing from the update list on purpose of the conflict rule: an existing
        // row keeps its first value while updated_at moves on. The empty values at positions 4 and
        // 8 hold the places of boost and rank_score, which are bound as reals below.
        auto statement = ORVANE_TRY(bound_statement(
            db,
            "INSERT INTO voice_vocabulary_terms (id, phrase, enabled, boost, pinned, usage_count, last_used_at, "
            "rank_score, sort_order, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT(id) "
            "DO UPDATE SET phrase = excluded.phrase, enabled = excluded.enabled, boost = excluded.boost, pinned = "
            "excluded.pinned, usage_count = excluded.usage_count, last_used_at = excluded.last_used_at, rank_score = "
            "excluded.rank_score, sort_order = excluded.sort_order, updated_at = excluded.updated_at",
            {entry.id, entry.phrase, std::int64_t{entry.enabled}, SqlValue{}, std::int64_t{entry.pinned},
             std::int64_t{entry.usage_count}, entry.last_used_at ? SqlValue{*entry.last_used_at} : SqlValue{},
             SqlValue{}, std::int64_t{entry.sort_order}, now_rfc3339(), now_rfc3339()},
            "upsert vocabulary entry"));
        // Parameters count from 1, so 4 is boost. Without a boost the null bound above stays, and
        // the table allows it.
        if (entry.boost) {
            if (auto bound = statement->bind_real(4, static_cast<double>(*entry.boost)); !bound)
                return fail("upsert vocabulary entry: " + bound.error().message());
        }
        // rank_score is NOT NULL in the table, so position 8 must be bound for each entry; the
        // null placeholder would make the insert fail.
        if (auto bound = statement->bind_real(8, entry.rank_score); !bound)
            return fail("upsert vocabulary entry: " + bound.error().message());
        if (auto ran = statement->run(); !ran) return fail("upsert vocabulary entry: " + ran.error().message());
    }
    return {};
}

// Clamps instead of wrapping: a stored 3000000000 becomes 2147483647, where a plain cast would
// turn it negative.
std::int32_t saturated_int32(std::int64_t value) {
    if (value < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
    if (value > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(value);
}

bool is_number(database::Statement::ColumnKind kind) {
    return kind == database::Statement::ColumnKind::integer || kind == database::Statement::ColumnKind::real;
}

// Checks each cell's kind before reading it, because SQLite column types are affinities and a cell
// can hold another kind. A mismatch gives nullopt, and the loader leaves that row out rather than
// failing the whole list.
std::optional<VoiceDictionaryEntry> voice_vocabulary_entry_from_row(const database::Statement& row) {
    using Kind = database::Statement::ColumnKind;
    VoiceDictionaryEntry entry;
    if (row.column_kind(0) != Kind::text || row.column_kind(1) != Kind::text) return std::nullopt;
    entry.id = *row.column_text(0);
    entry.phrase = *row.column_text(1);
    if (row.column_kind(2) != Kind::integer || row.column_kind(4) != Kind::integer) return std::nullopt;
    entry.enabled = row.column_int(2) != 0;
    entry.pinned = row.column_int(4) != 0;
    // Null is a valid boost and leaves the field unset. An integer is accepted as well as a real,
    // and the value is narrowed to float.
    if (row.column_kind(3) != Kind::null) {
        if (!is_number(row.column_kind(3))) return std::nullopt;
        entry.boost = static_cast<float>(row.column_real(3));
    }
    if (row.column_kind(5) != Kind::integer || row.column_kind(8) != Kind::integer) return std::nullopt;
    entry.usage_count = saturated_int32(row.column_int(5));
    entry.sort_order = saturated_int32(row.column_int(8));
    if (row.column_kind(6) != Kind::null) {
        if (row.column_kind(6) != Kind::text) return std::nullopt;
        entry.last_used_at = row.column_text(6);
    }
    if (!is_number(row.column_kind(7))) return std::nullopt;
    entry.rank_score = row.column_real(7);
    return entry;
}

}  // namespace

// A missing setting and one that does not decode give the same empty result, so the import treats
// both as having no older dictionary.
std::optional<LegacyVoiceDictionaryConfig> load_legacy_voice_dictionary(const settings_store::SettingsStore& settings) {
    std::optional<LegacyVoiceDictionaryConfig> legacy;
    settings.visit_setting("voice_dictionary", [&legacy](const nlohmann::json& value) {
        auto read = json::from_value<LegacyVoiceDictionaryConfig>(value);
        if (read) legacy = std::move(*read);
    });
    return legacy;
}

Result<void> ensure_voice_personalization_schema(database::DbPool& pool) {
    auto db = ORVANE_TRY(take_connection(pool));
    return schema_on(*db);
}

// Runs its import at most once per database, guarded by a marker row, and returns the number of
// rows it prepared. It needs the schema to be in place, since it reads both the marker table and
// the vocabulary table.
Result<std::size_t> import_legacy_voice_vocabulary(database::DbPool& pool,
                                                   const std::optional<LegacyVoiceDictionaryConfig>& legacy) {
    auto db = ORVANE_TRY(take_connection(pool));
    auto marker = ORVANE_TRY(bound_statement(*db, "SELECT value FROM voice_personalization_meta WHERE key = ? LIMIT 1",
                                             {std::string(kLegacyVocabularyMarker)}, "read vocabulary import marker"));
    auto marked = marker->step();
    if (!marked) return fail("read vocabulary import marker: " + marked.error().message());
    (void)marker->run();
    // Only the presence of the marker row matters; its value is not looked at.
    if (*marked) return 0;

    auto counting = ORVANE_TRY(
        bound_statement(*db, "SELECT COUNT(1) FROM voice_vocabulary_terms", {}, "count existing vocabulary rows"));
    auto counted = counting->step();
    if (!counted) return fail("count existing vocabulary rows: " + counted.error().message());
    const std::int64_t existing = *counted ? counting->column_int(0) : 0;
    (void)counting->run();

    std::vector<VoiceDictionaryEntry> rows;
    // A table that already has rows is not mixed with the older dictionary. The marker is still
    // written below in that case, and also when there is no older dictionary, so one that turns up
    // later is not imported.
    if (existing == 0 && legacy) {
        std::int32_t position = 0;
        for (const auto& old : legacy->entries) {
            // The position advances even for entries skipped as blank, so gaps can appear: phrases
            // "a", " " and "b" get sort orders 0 and 2 for the two that are kept. The relative
            // order is unchanged.
            const std::int32_t at = position++;
            std::string phrase = collapse_whitespace(old.phrase);
            if (phrase.empty()) continue;
            VoiceDictionaryEntry entry;
            // Keeping a usable old id means the entry keeps its identity; a blank one cannot serve
            // as primary key and gets a new uuid.
            entry.id = utf8::is_blank(old.id) ? new_uuid_text() : old.id;
            entry.phrase = std::move(phrase);
            entry.enabled = old.enabled;
            entry.boost = old.boost;
            entry.sort_order = at;
            rows.push_back(std::move(entry));
        }
    }
    // The rows and the marker land together, so a crash between them imports again next time,
    // and never twice.
    ORVANE_TRY(in_transaction(*db, "begin vocabulary upsert tx", "commit vocabulary upsert tx", [&]() -> Result<void> {
        // With no rows this does nothing, and the transaction records just the marker.
        ORVANE_TRY(upsert_on(*db, rows));
        return run_statement(*db,
                             "INSERT INTO voice_personalization_meta (key, value, updated_at) VALUES (?, '1', ?) ON "
                             "CONFLICT(key) DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at",
                             {std::string(kLegacyVocabularyMarker), now_rfc3339()}, "write vocabulary import marker");
    }));
    if (existing == 0 && rows.empty()) {
        ORVANE_LOG_INFO(kPersonalizationLog,
                        "[VoicePersonalization] No legacy vocabulary found; using sqlite vocabulary seed");
    } else if (!rows.empty()) {
        ORVANE_LOG_INFO(kPersonalizationLog, "[VoicePersonalization] Imported legacy vocabulary rows={}", rows.size());
    }
    return rows.size();
}

// One transaction covers the whole list, so the entries are committed together.
Result<void> upsert_voice_vocabulary_terms(database::DbPool& pool, const std::vector<VoiceDictionaryEntry>& entries) {
    auto db = ORVANE_TRY(take_connection(pool));
    return in_transaction(*db, "begin vocabulary upsert tx", "commit vocabulary upsert tx",
                          [&] { return upsert_on(*db, entries); });
}

// Returns enabled entries first, then pinned ones, then by rank and usage. sort_order and phrase
// only settle what is still tied.
Result<std::vector<VoiceDictionaryEntry>> load_voice_vocabulary_entries(database::DbPool& pool) {
    auto db = ORVANE_TRY(take_connection(pool));
    auto statement = ORVANE_TRY(bound_statement(
        *db,
        "SELECT " + std::string(kVocabularyColumns) +
            " FROM voice_vocabulary_terms ORDER BY enabled DESC, pinned DESC, rank_score DESC, usage_count DESC, "
            "sort_order ASC, phrase ASC",
        {}, "load voice vocabulary"));
    std::vector<VoiceDictionaryEntry> entries;
    while (true) {
        auto row = statement->step();
        if (!row) return fail("load voice vocabulary: " + row.error().message());
        if (!*row) break;
        // An unreadable row is skipped, while a failed step above ends the load with an error.
        if (auto entry = voice_vocabulary_entry_from_row(*statement)) entries.push_back(std::move(*entry));
    }
    return entries;
}

// Returns only confirmed events with some original text, newest first, with the id settling equal
// times. SQLite's one-argument trim strips spaces alone, so a text of just a line break still
// passes the filter.
Result<std::vector<VoiceMemoryFeedbackEvent>> load_voice_memory_feedback_events(database::DbPool& pool) {
    auto db = ORVANE_TRY(take_connection(pool));
    auto statement = ORVANE_TRY(bound_statement(
        *db,
        "SELECT id, session_id, source_window, feedback_kind, original_text, final_text, provider, model, "
        "polish_template_id, polish_template_name, correction_summary, status, error, created_at, processed_at FROM "
        "voice_memory_feedback_events WHERE feedback_kind = 'confirm' AND trim(original_text) <> '' ORDER BY "
        "created_at DESC, id DESC",
        {}, "load voice memory feedback events"));
    std::vector<VoiceMemoryFeedbackEvent> events;
    using Kind = database::Statement::ColumnKind;
    while (true) {
        auto row = statement->step();
        if (!row) return fail("load voice memory feedback events: " + row.error().message());
        if (!*row) break;
        bool readable = true;
        // Returns a string even for a cell it cannot accept and clears readable instead, because
        // it is called in the middle of building the event. Numbers are accepted and read as text;
        // null and blob are not.
        auto required = [&](int index) {
            if (statement->column_kind(index) == Kind::null || statement->column_kind(index) == Kind::blob) {
                readable = false;
                return std::string();
            }
            return statement->column_text(index).value_or("");
        };
        // Null simply means no value here, but a blob still disqualifies the row.
        auto optional = [&](int index) -> std::optional<std::string> {
            if (statement->column_kind(index) == Kind::null) return std::nullopt;
            if (statement->column_kind(index) == Kind::blob) readable = false;
            return statement->column_text(index);
        };
        // The indexes follow the SELECT list and the order of the struct's fields; all three must
        // change together. Readable can only be judged after this line, once all 15 cells have
        // been looked at.
        VoiceMemoryFeedbackEvent event{required(0),  optional(1),  required(2),  required(3),  required(4),
                                       required(5),  optional(6),  optional(7),  optional(8),  optional(9),
                                       optional(10), required(11), optional(12), required(13), optional(14)};
        if (readable) events.push_back(std::move(event));
    }
    return events;
}

// ---- the runtime -------------------------------------------------------------------------------

VoicePersonalizationRuntime::VoicePersonalizationRuntime(VoicePersonalizationParts parts) : parts_(std::move(parts)) {
    // Only the clock and the dictionary get defaults. open_pool is called without a check, so
    // whoever builds the parts must supply it.
    if (!parts_.clock) parts_.clock = [] { return std::chrono::steady_clock::now(); };
    if (!parts_.dictionary) parts_.dictionary = std::make_shared<VoiceDictionaryState>();
}

// Tells whether a cached outcome may be reused. Successes and permanent failures hold until reset;
// any other failure holds only while less than kHydrationRetryAfter has passed, so frequent
// callers do not each retry a failing database.
bool VoicePersonalizationRuntime::still_fresh(bool ok, bool permanent, std::chrono::steady_clock::time_point at) const {
    return ok || permanent || parts_.clock() - at < kHydrationRetryAfter;
}

// The lock is held across opening and schema work, so callers arriving together wait and share one
// outcome instead of opening several pools. The method takes cached_pool_ itself and must not be
// called with that lock held.
asio::awaitable<Result<std::shared_ptr<database::DbPool>>> VoicePersonalizationRuntime::voice_personalization_pool() {
    auto slot = co_await cached_pool_.lock();
    if (!slot) co_return fail("voice personalization pool: " + async::to_string(slot.error()));
    auto& cached = **slot;
    if (cached && still_fresh(cached->outcome.has_value(), cached->permanent, cached->at)) co_return cached->outcome;
    auto opening = parts_.open_pool();
    Result<std::shared_ptr<database::DbPool>> opened = co_await std::move(opening);
    bool permanent = false;
    if (opened) {
        auto pool = *opened;
        // Schema statements block, so they run on the blocking executor. The lambda holds its own
        // shared pointer, which keeps the pool alive for the length of the job.
        auto preparing = asio::co_spawn(
            parts_.blocking,
            [pool]() -> asio::awaitable<Result<void>> { co_return ensure_voice_personalization_schema(*pool); },
            asio::use_awaitable);
        Result<void> prepared = co_await std::move(preparing);
        if (!prepared) {
            // A failed open may be tried again later, but a failed schema step is kept until
            // reset. The opened pool is not handed out then, so no caller works on tables that
            // were not prepared.
            permanent = true;
            opened = std::unexpected(prepared.error());
        }
    }
    // The time is taken after the attempt has ended, so a slow failure does not eat into its own
    // retry interval.
    cached = Cached<std::shared_ptr<database::DbPool>>{opened, parts_.clock(), permanent};
    co_return opened;
}

// Hydrates the in-memory dictionary once and lets later calls reuse the outcome. hydration_result_
// stays locked throughout, and cached_pool_ is locked inside it; code that needs both must keep
// that order or risk a deadlock.
asio::awaitable<Result<void>> VoicePersonalizationRuntime::init_voice_personalization() {
    auto slot = co_await hydration_result_.lock();
    if (!slot) co_return fail("voice personalization hydration: " + async::to_string(slot.error()));
    auto& cached = **slot;
    if (cached && still_fresh(cached->outcome.has_value(), cached->permanent, cached->at)) co_return cached->outcome;
    auto preparing = voice_personalization_pool();
    auto pool = co_await std::move(preparing);
    Result<void> outcome;
    bool permanent = false;
    if (!pool) {
        outcome = std::unexpected(pool.error());
        // The database refusing our own tables: trying again changes nothing.
        {
            // Copies the pool's own verdict, so a schema failure becomes permanent here too, while
            // a failed open can be retried. The pool call above has already released this lock,
            // which is why it can be taken again.
            auto pool_slot = co_await cached_pool_.lock();
            if (pool_slot && **pool_slot) permanent = (**pool_slot)->permanent;
        }
    } else {
        // The job gets its own copies of the parts and the pool pointer, so it does not reach
        // through this object while it runs on the other executor.
        auto parts = parts_;
        auto database = *pool;
        auto loading = asio::co_spawn(
            parts_.blocking,
            [parts, database]() -> asio::awaitable<Result<std::vector<VoiceDictionaryEntry>>> {
                // Without a legacy loader the import sees no older dictionary, but still leaves
                // its marker.
                auto legacy = parts.legacy_dictionary ? parts.legacy_dictionary() : std::nullopt;
                ORVANE_CO_TRY(auto imported, import_legacy_voice_vocabulary(*database, legacy));
                ORVANE_LOG_INFO(kPersonalizationLog, "[VoicePersonalization] Startup import vocabulary={}", imported);
                co_return load_voice_vocabulary_entries(*database);
            },
            asio::use_awaitable);
        auto loaded = co_await std::move(loading);
        if (!loaded) {
            outcome = std::unexpected(loaded.error());
        } else {
            // Reached only after a complete load, so a failed hydration leaves the list in memory
            // as it was. Import and load failures are not permanent and are tried again after the
            // interval.
            parts_.dictionary->replace(std::move(*loaded));
        }
    }
    cached = Cached<void>{outcome, parts_.clock(), permanent};
    co_return outcome;
}

// Answers even when hydration fails: the failure is logged and the caller gets whatever the
// dictionary holds, which may be empty.
asio::awaitable<VoiceDictionaryConfig> VoicePersonalizationRuntime::hydrate_voice_dictionary() {
    auto hydrating = init_voice_personalization();
    auto hydrated = co_await std::move(hydrating);
    if (!hydrated) {
        ORVANE_LOG_WARN(kDictionaryLog, "[VoiceDictionary] Failed to hydrate before read: {}",
                        hydrated.error().message());
    }
    co_return VoiceDictionaryConfig{parts_.dictionary->entries()};
}

// Merges the request with the current list, checks the bounds, writes the table and then replaces
// the list in memory. A failure at any step before the replace leaves the memory list untouched.
asio::awaitable<Result<VoiceDictionaryConfig>> VoicePersonalizationRuntime::save_voice_dictionary(
    VoiceDictionaryConfig requested) {
    auto hydrating = init_voice_personalization();
    // A save needs a successful hydration first. Without it the merge would run against a list
    // that does not reflect the table.
    ORVANE_CO_TRY_VOID(co_await std::move(hydrating));
    auto preparing = voice_personalization_pool();
    ORVANE_CO_TRY(std::shared_ptr<database::DbPool> pool, co_await std::move(preparing));
    // Two saves never interleave: each merges with the list the one before it left.
    auto held = co_await save_lock_.lock();
    if (!held) co_return fail("save voice dictionary: " + async::to_string(held.error()));
    // Read under save_lock_, so this sees the list as the previous save left it.
    std::vector<VoiceDictionaryEntry> merged =
        normalize_voice_dictionary_entries(parts_.dictionary->entries(), requested.entries);
    // One entry per id, as the table keeps it: a later entry of the same id wins, in the earlier's place.
    std::vector<VoiceDictionaryEntry> entries;
    std::map<std::string, std::size_t> at;
    for (auto& entry : merged) {
        // For merged ids a, b, a the result is the second a followed by b: position 0 is
        // overwritten and b keeps position 1.
        if (auto found = at.find(entry.id); found != at.end()) {
            entries[found->second] = std::move(entry);
            continue;
        }
        // The id is copied into the map before the entry is moved into the vector; the other way
        // round, the map would be given a moved-from id.
        at.emplace(entry.id, entries.size());
        entries.push_back(std::move(entry));
    }
    // Past a bound nothing is written and the list in memory stays as it was.
    if (auto refused = vocabulary_bound_refusal(requested.entries, entries.size(), parts_.dictionary->entries().size()))
        co_return fail(std::move(*refused));
    // The hotwords and the enabled count serve only the log line below; neither is stored or
    // returned.
    const auto hotwords = build_voice_hotwords(entries);
    std::size_t enabled = 0;
    for (const auto& entry : entries) enabled += entry.enabled ? 1 : 0;
    // The job takes a copy of the entries, because the originals are still needed to replace the
    // list in memory afterwards.
    auto writing = asio::co_spawn(
        parts_.blocking,
        [pool, entries]() -> asio::awaitable<Result<void>> { co_return upsert_voice_vocabulary_terms(*pool, entries); },
        asio::use_awaitable);
    // Returns on a failed write before memory is touched, so the list in memory does not run ahead
    // of the table.
    ORVANE_CO_TRY_VOID(co_await std::move(writing));
    const std::size_t total = entries.size();
    parts_.dictionary->replace(std::move(entries));
    ORVANE_LOG_INFO(kDictionaryLog,
                    "[VoiceDictionary] Saved vocabulary total_entries={} enabled_entries={} hotwords={}", total,
                    enabled, hotwords ? hotwords->size() : 0);
    ORVANE_LOG_INFO(kDictionaryLog, "[VoiceDictionary] Hotwords apply on next turn only limit={}", kVoiceHotwordLimit);
    co_return VoiceDictionaryConfig{parts_.dictionary->entries()};
}

// A failed hydration is logged and answered with an empty list, not an error. Once hydration has
// succeeded, a pool or query failure does come back as an error.
asio::awaitable<Result<std::vector<VoiceMemoryFeedbackEvent>>>
VoicePersonalizationRuntime::list_voice_memory_feedback_events() {
    auto hydrating = init_voice_personalization();
    auto hydrated = co_await std::move(hydrating);
    if (!hydrated) {
        ORVANE_LOG_WARN(kVoiceMemoryLog, "[VoiceMemory] Failed to hydrate feedback events: {}",
                        hydrated.error().message());
        co_return std::vector<VoiceMemoryFeedbackEvent>{};
    }
    auto preparing = voice_personalization_pool();
    ORVANE_CO_TRY(std::shared_ptr<database::DbPool> pool, co_await std::move(preparing));
    auto listing = asio::co_spawn(
        parts_.blocking,
        [pool]() -> asio::awaitable<Result<std::vector<VoiceMemoryFeedbackEvent>>> {
            co_return load_voice_memory_feedback_events(*pool);
        },
        asio::use_awaitable);
    auto listed = co_await std::move(listing);
    co_return listed;
}

// Drops both cached outcomes, permanent failures included, so the next call opens and hydrates
// afresh. The two locks are taken one after the other and never together, so this cannot deadlock
// with an init that holds one and waits for the other. Jobs still running keep their pool through
// their own pointer.
asio::awaitable<void> VoicePersonalizationRuntime::reset() {
    {
        auto slot = co_await cached_pool_.lock();
        if (slot) (**slot).reset();
    }
    {
        auto slot = co_await hydration_result_.lock();
        if (slot) (**slot).reset();
    }
    // Comes after the wait for the hydration lock, so entries filled in by an init that was
    // already running are cleared as well.
    parts_.dictionary->replace({});
}

}  // namespace orvane::voice_data
