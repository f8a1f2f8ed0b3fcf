#include "voice_data/memory_profile_store.hpp"

#include <algorithm>
#include <array>
#include <set>

#include "base/json/record.hpp"
#include "base/logging.hpp"
#include "base/time_text.hpp"
#include "base/utf8.hpp"
#include "voice_data/sql_steps.hpp"
#include "voice_data/text_rules.hpp"

namespace orvane::voice_data {

namespace {

// The rank of an item's kind in every listing. The listing's index is built on this very
// expression, so the list query must spell it the same way to be served by it.
#define ORVANE_MEMORY_ITEM_RANK                                                                                    \
    "CASE kind WHEN 'personal_context' THEN 0 WHEN 'communication_preference' THEN 1 WHEN 'language_input_habit' " \
    "THEN 2 WHEN 'workflow_scenario' THEN 3 WHEN 'terminology' THEN 4 WHEN 'boundary' THEN 5 ELSE 99 END"

constexpr std::string_view kMemoryProfileSchema[] = {
    "CREATE TABLE IF NOT EXISTS memory_profile_settings (id TEXT PRIMARY KEY, enabled INTEGER NOT NULL DEFAULT 1, "
    "learning_enabled INTEGER NOT NULL DEFAULT 1, polish_enabled INTEGER NOT NULL DEFAULT 1, created_at TEXT NOT "
    "NULL, updated_at TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS memory_profile_items (id TEXT PRIMARY KEY, kind TEXT NOT NULL, subject TEXT NOT NULL, "
    "subject_key TEXT NOT NULL, value TEXT NOT NULL, aliases_json TEXT NOT NULL DEFAULT '[]', source_kind TEXT NOT "
    "NULL, source_id TEXT NOT NULL, created_at TEXT NOT NULL, updated_at TEXT NOT NULL, UNIQUE(kind, subject_key))",
    "CREATE INDEX IF NOT EXISTS idx_memory_profile_items_kind_updated ON memory_profile_items(kind, updated_at DESC)",
    // The listing's own order: a read walks the index for its first rows instead of sorting the
    // whole table (an import of older data may leave many thousands of items).
    "CREATE INDEX IF NOT EXISTS idx_memory_profile_items_listing ON memory_profile_items(" ORVANE_MEMORY_ITEM_RANK
    ", updated_at DESC, subject COLLATE NOCASE)",
    "CREATE TABLE IF NOT EXISTS memory_profile_meta (key TEXT PRIMARY KEY, value TEXT NOT NULL, updated_at TEXT NOT "
    "NULL)",
    // The sources (assistant turns) whose changes were committed once: committing one again is
    // a no-op.
    "CREATE TABLE IF NOT EXISTS memory_profile_applied_sources (source_id TEXT PRIMARY KEY, applied_at TEXT NOT NULL)",
    // What the import of the older tables brought across, by source (each item, and the
    // switches): an import that runs again brings nothing back that the user removed or changed.
    "CREATE TABLE IF NOT EXISTS memory_profile_migrated_sources (source_id TEXT PRIMARY KEY, migrated_at TEXT NOT "
    "NULL)",
};

constexpr std::string_view kListItemsSql =
    "SELECT id, kind, subject, value, aliases_json, source_kind, source_id, created_at, updated_at FROM "
    "memory_profile_items ORDER BY " ORVANE_MEMORY_ITEM_RANK ", updated_at DESC, subject COLLATE NOCASE ASC LIMIT ?";
#undef ORVANE_MEMORY_ITEM_RANK

Result<std::string> text_column(const database::Statement& row, int index, std::string_view what) {
    if (row.column_kind(index) == database::Statement::ColumnKind::null) return fail(std::string(what) + "null value");
    auto text = row.column_text(index);
    if (!text) return fail(std::string(what) + "null value");
    return std::move(*text);
}

Result<MemoryProfileItem> read_memory_profile_item_row(const database::Statement& row) {
    MemoryProfileItem item;
    const std::string kind = ORVANE_TRY(text_column(row, 1, "read memory profile kind: "));
    item.kind = ORVANE_TRY(parse_memory_profile_kind(kind));
    const std::string source = ORVANE_TRY(text_column(row, 5, "read memory profile source kind: "));
    item.source_kind = ORVANE_TRY(parse_memory_profile_source_kind(source));
    const std::string aliases = ORVANE_TRY(text_column(row, 4, "read memory profile aliases: "));
    auto parsed = json::from_text<std::vector<std::string>>(aliases);
    if (!parsed) return fail("parse memory profile aliases: " + parsed.error().message());
    item.aliases = std::move(*parsed);
    item.id = ORVANE_TRY(text_column(row, 0, "read memory profile id: "));
    item.subject = ORVANE_TRY(text_column(row, 2, "read memory profile subject: "));
    item.value = ORVANE_TRY(text_column(row, 3, "read memory profile value: "));
    item.source_id = ORVANE_TRY(text_column(row, 6, "read memory profile source id: "));
    item.created_at = ORVANE_TRY(text_column(row, 7, "read memory profile created_at: "));
    item.updated_at = ORVANE_TRY(text_column(row, 8, "read memory profile updated_at: "));
    return item;
}

Result<std::vector<MemoryProfileItem>> list_items_on(database::Connection& db) {
    auto statement = ORVANE_TRY(bound_statement(db, kListItemsSql, {static_cast<std::int64_t>(kMemoryProfileItemLimit)},
                                                "list memory profile items"));
    std::vector<MemoryProfileItem> items;
    while (true) {
        auto row = statement->step();
        if (!row) return fail("list memory profile items: " + row.error().message());
        if (!*row) break;
        items.push_back(ORVANE_TRY(read_memory_profile_item_row(*statement)));
    }
    return items;
}

bool switch_value(const database::Statement& row, int index) {
    switch (row.column_kind(index)) {
        case database::Statement::ColumnKind::integer: return row.column_int(index) != 0;
        case database::Statement::ColumnKind::real: return row.column_real(index) != 0.0;
        default: return true;  // unreadable as a boolean: on
    }
}

Result<MemoryProfileSettings> read_settings_on(database::Connection& db) {
    auto statement = ORVANE_TRY(bound_statement(db,
                                                "SELECT enabled, learning_enabled, polish_enabled, updated_at FROM "
                                                "memory_profile_settings WHERE id = ? LIMIT 1",
                                                {std::string("default")}, "load memory profile settings"));
    auto row = statement->step();
    if (!row) return fail("load memory profile settings: " + row.error().message());
    if (!*row) return fail("memory profile settings row is missing");
    MemoryProfileSettings settings;
    settings.enabled = switch_value(*statement, 0);
    settings.learning_enabled = switch_value(*statement, 1);
    settings.polish_enabled = switch_value(*statement, 2);
    auto updated =
        statement->column_kind(3) == database::Statement::ColumnKind::text ? statement->column_text(3) : std::nullopt;
    settings.updated_at = updated ? std::move(*updated) : now_rfc3339();
    (void)statement->run();
    return settings;
}

Result<MemoryProfile> load_on(database::Connection& db) {
    MemoryProfile profile;
    profile.settings = ORVANE_TRY(read_settings_on(db));
    profile.items = ORVANE_TRY(list_items_on(db));
    return profile;
}

// ---- the legacy import -------------------------------------------------------------------------

// The only tables the import reads; their names never come from outside.
enum class LegacyTable : std::uint8_t { voice_memory_profiles, local_agent_memories };
std::string_view legacy_table_name(LegacyTable table) {
    return table == LegacyTable::voice_memory_profiles ? "voice_memory_profiles" : "local_agent_memories";
}

Result<bool> sqlite_table_exists(database::Connection& db, LegacyTable table) {
    const std::string name(legacy_table_name(table));
    auto statement =
        ORVANE_TRY(bound_statement(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ? LIMIT 1", {name},
                                   "inspect sqlite table " + name));
    auto row = statement->step();
    if (!row) return fail("inspect sqlite table " + name + ": " + row.error().message());
    (void)statement->run();
    return *row;
}

Result<bool> sqlite_column_exists(database::Connection& db, LegacyTable table, std::string_view column) {
    const std::string name(legacy_table_name(table));
    const std::string what = "inspect sqlite column " + name + "." + std::string(column);
    auto statement = ORVANE_TRY(bound_statement(
        db, "SELECT 1 FROM pragma_table_info('" + name + "') WHERE name = ? LIMIT 1", {std::string(column)}, what));
    auto row = statement->step();
    if (!row) return fail(what + ": " + row.error().message());
    (void)statement->run();
    return *row;
}

// The reading rules of the older columns: an integer as stored, NULL as 0, anything else as 1.
std::int64_t legacy_integer(const database::Statement& row, int index) {
    switch (row.column_kind(index)) {
        case database::Statement::ColumnKind::integer: return row.column_int(index);
        case database::Statement::ColumnKind::null: return 0;
        default: return 1;
    }
}

std::string_view stored_kind_name(database::Statement::ColumnKind kind) {
    switch (kind) {
        case database::Statement::ColumnKind::integer: return "integer";
        case database::Statement::ColumnKind::real: return "real";
        case database::Statement::ColumnKind::text: return "text";
        case database::Statement::ColumnKind::blob: return "blob";
        default: return "null";
    }
}

}  // namespace

// A remembered text of the older tables, kept whatever form it was stored in: text with every
// byte that is not UTF-8 replaced by U+FFFD (a text cut inside a character loses only that
// character), a blob read as UTF-8 text the same way, a number as its decimal text, NULL as "".
// Fails only when the database gives no text for a stored value.
Result<std::string> read_legacy_text(const database::Statement& row, int index) {
    const auto kind = row.column_kind(index);
    if (kind == database::Statement::ColumnKind::null) return std::string();
    auto text = row.column_view(index);
    if (!text) return fail("the database gave no text for its " + std::string(stored_kind_name(kind)) + " value");
    return utf8::replace_invalid(*text);
}

namespace {

// A time of the older tables: stored text that is UTF-8 as it is, NULL as ""; anything else is no
// time at all.
std::optional<std::string> legacy_time(const database::Statement& row, int index) {
    switch (row.column_kind(index)) {
        case database::Statement::ColumnKind::null: return std::string();
        case database::Statement::ColumnKind::text: {
            auto text = row.column_text(index);
            if (!text || !utf8::is_valid(*text)) return std::nullopt;
            return text;
        }
        default: return std::nullopt;
    }
}

constexpr std::string_view kMemoryProfileLog = "app_lib::memory_profile";

// A row of the older tables the import could not read: logged and named in the marker table, and
// read again at the next program start (not at every use of the profile, which would make each
// use pay for the whole import).
void log_unread_legacy_row(std::string_view table, std::string_view row, std::string_view column,
                           std::string_view why) {
    ORVANE_LOG_WARN(kMemoryProfileLog,
                    "[MemoryProfile] Legacy memory row not imported table={} row={} column={}: {}; it is read again "
                    "at the next program start",
                    table, row, column, why);
}

struct HeadingKeyword {
    std::string_view word;
    MemoryProfileKind kind;
};
constexpr std::array<HeadingKeyword, 14> kHeadingKeywords{{
    {"习惯", MemoryProfileKind::language_input_habit},
    {"输入", MemoryProfileKind::language_input_habit},
    {"场景", MemoryProfileKind::workflow_scenario},
    {"上下文", MemoryProfileKind::workflow_scenario},
    {"ASR", MemoryProfileKind::workflow_scenario},
    {"术语", MemoryProfileKind::terminology},
    {"指代", MemoryProfileKind::terminology},
    {"命名", MemoryProfileKind::terminology},
    {"边界", MemoryProfileKind::boundary},
    {"隐私", MemoryProfileKind::boundary},
    {"负向", MemoryProfileKind::boundary},
    {"偏好", MemoryProfileKind::communication_preference},
    {"表达", MemoryProfileKind::communication_preference},
    {"格式", MemoryProfileKind::communication_preference},
}};

std::string_view kind_label(MemoryProfileKind kind) {
    switch (kind) {
        case MemoryProfileKind::communication_preference: return "表达偏好";
        case MemoryProfileKind::language_input_habit: return "输入习惯";
        case MemoryProfileKind::workflow_scenario: return "常用场景";
        case MemoryProfileKind::terminology: return "稳定术语";
        case MemoryProfileKind::boundary: return "记忆边界";
        default: return "个人背景";
    }
}

Result<void> insert_migrated_memory_item(database::Connection& db, const LegacyMemoryItem& item) {
    auto statement = ORVANE_TRY(bound_statement(
        db,
        "INSERT OR IGNORE INTO memory_profile_items (id, kind, subject, subject_key, value, aliases_json, source_kind, "
        "source_id, created_at, updated_at) VALUES (?, ?, ?, ?, ?, '[]', 'migration', ?, ?, ?)",
        {item.id, std::string(stored_form(item.kind)), item.subject, memory_profile_subject_key(item.subject),
         utf8::trimmed(item.value), item.source_id, item.updated_at, item.updated_at},
        "insert migrated memory profile item"));
    if (auto ran = statement->run(); !ran) return fail("insert migrated memory profile item: " + ran.error().message());
    return {};
}

Result<std::int64_t> count_items(database::Connection& db, std::string_view what) {
    auto statement = ORVANE_TRY(bound_statement(db, "SELECT COUNT(1) FROM memory_profile_items", {}, what));
    auto row = statement->step();
    if (!row) return fail(std::string(what) + ": " + row.error().message());
    const std::int64_t count = *row ? statement->column_int(0) : 0;
    (void)statement->run();
    return count;
}

// Records `source_id` as brought across; false when an earlier import did so already.
Result<bool> record_migrated_source(database::Connection& db, const std::string& source_id) {
    ORVANE_TRY(run_statement(db,
                             "INSERT OR IGNORE INTO memory_profile_migrated_sources (source_id, migrated_at) VALUES "
                             "(?, ?)",
                             {source_id, now_rfc3339()}, "record migrated memory profile source"));
    return db.changes() == 1;
}

constexpr std::string_view kLegacySettingsSource = "voice_memory_profiles:default";

Result<void> migrate_on(database::Connection& db, const LegacyTextReader& read_text) {
    const bool has_profiles = ORVANE_TRY(sqlite_table_exists(db, LegacyTable::voice_memory_profiles));
    const bool has_notes = ORVANE_TRY(sqlite_table_exists(db, LegacyTable::local_agent_memories));
    bool has_polish = false, has_learning = false;
    if (has_profiles) {
        has_polish = ORVANE_TRY(sqlite_column_exists(db, LegacyTable::voice_memory_profiles, "polish_enabled"));
        has_learning = ORVANE_TRY(sqlite_column_exists(db, LegacyTable::voice_memory_profiles, "learning_enabled"));
    }
    return in_transaction(db, "begin legacy memory migration", "commit legacy memory migration", [&]() -> Result<void> {
        std::vector<LegacyMemoryItem> candidates;
        std::vector<std::string> unread;  // the rows left for the next program start, by name
        if (has_profiles) {
            const std::string sql = std::string("SELECT enabled, ") + (has_polish ? "polish_enabled" : "enabled") +
                                    ", " + (has_learning ? "learning_enabled" : "enabled") +
                                    ", markdown, updated_at FROM voice_memory_profiles WHERE id = ? LIMIT 1";
            auto statement =
                ORVANE_TRY(bound_statement(db, sql, {std::string("default")}, "load legacy voice memory profile"));
            auto row = statement->step();
            if (!row) return fail("load legacy voice memory profile: " + row.error().message());
            if (*row) {
                const bool enabled = legacy_integer(*statement, 0) != 0;
                const bool polish = legacy_integer(*statement, 1) != 0;
                const bool learning = legacy_integer(*statement, 2) != 0;
                auto markdown = read_text(*statement, 3);
                if (!markdown) {
                    log_unread_legacy_row("voice_memory_profiles", "default", "markdown", markdown.error().message());
                    unread.emplace_back("voice_memory_profiles default");
                }
                // Both times of the migrated settings come from the legacy row's update time; one
                // that is not text (NULL, a number, a blob) is the time of this migration.
                const std::string updated = statement->column_kind(4) == database::Statement::ColumnKind::text
                                                ? legacy_time(*statement, 4).value_or(now_rfc3339())
                                                : now_rfc3339();
                (void)statement->run();
                // The switches come across once: the user's own changes after that stand.
                if (ORVANE_TRY(record_migrated_source(db, std::string(kLegacySettingsSource))))
                    ORVANE_TRY(run_statement(
                        db,
                        "INSERT INTO memory_profile_settings (id, enabled, learning_enabled, polish_enabled, "
                        "created_at, updated_at) VALUES ('default', ?, ?, ?, ?, ?) ON CONFLICT(id) DO UPDATE SET "
                        "enabled = excluded.enabled, learning_enabled = excluded.learning_enabled, "
                        "polish_enabled = excluded.polish_enabled, updated_at = excluded.updated_at",
                        {std::int64_t{enabled}, std::int64_t{learning}, std::int64_t{polish}, updated, updated},
                        "migrate voice memory settings"));
                for (auto& item : map_legacy_memory_category(markdown ? *markdown : std::string())) {
                    item.updated_at = updated;
                    candidates.push_back(std::move(item));
                }
            }
        }
        if (has_notes) {
            auto statement = ORVANE_TRY(bound_statement(
                db,
                "SELECT id, content, updated_at FROM local_agent_memories WHERE enabled = 1 AND trim(content) <> '' "
                "ORDER BY created_at ASC, id ASC",
                {}, "load legacy local agent memories"));
            std::size_t n = 0;
            // The item ids this import gave out: a note whose id reads like an earlier one's (5 and
            // '5', ids that differ only in bytes that are not UTF-8, '#2' beside the second note
            // without an id) takes its place in the list as well. The rows and their order never
            // change, so every import names every note the same.
            std::set<std::string, std::less<>> taken;
            // Once an id could not be read, the names of the notes after it are not known either
            // (one of them may share that id, and which of the two keeps the plain name depends on
            // it): they wait with it for the start that reads it, so that no note is ever brought
            // across under a name another import gives to a different note.
            bool names_unknown = false;
            while (true) {
                auto row = statement->step();
                if (!row) return fail("load legacy local agent memories: " + row.error().message());
                if (!*row) break;
                ++n;
                const std::string row_name = "#" + std::to_string(n);
                if (names_unknown) continue;
                auto read_id = read_text(*statement, 0);
                if (!read_id) {
                    log_unread_legacy_row("local_agent_memories", row_name, "id", read_id.error().message());
                    unread.push_back("local_agent_memories " + row_name + " and the notes after it");
                    names_unknown = true;
                    continue;
                }
                // A note without an id is named by its place in the list.
                std::string id = utf8::is_blank(*read_id) ? row_name : std::move(*read_id);
                while (taken.contains("migration:local-agent:" + id)) id += row_name;
                taken.insert("migration:local-agent:" + id);
                auto content = read_text(*statement, 1);
                if (!content) {
                    log_unread_legacy_row("local_agent_memories", row_name, "content", content.error().message());
                    unread.push_back("local_agent_memories " + row_name);
                    continue;
                }
                if (utf8::is_blank(*content)) continue;
                LegacyMemoryItem item;
                item.id = "migration:local-agent:" + id;
                item.kind = MemoryProfileKind::personal_context;
                item.subject = "既有助手记忆 " + std::to_string(n);
                item.value = std::move(*content);
                item.source_id = "local_agent_memories:" + id;
                item.updated_at = legacy_time(*statement, 2).value_or(now_rfc3339());
                candidates.push_back(std::move(item));
            }
        }
        // Every item is kept, in the order read: the older data is the user's own. A profile the
        // import leaves above the item limit still takes removals and changes; only additions wait
        // until it is back within it. An item an earlier import brought across is not written
        // again, so one the user removed since stays removed.
        for (const auto& item : candidates) {
            if (ORVANE_TRY(record_migrated_source(db, item.source_id)))
                ORVANE_TRY(insert_migrated_memory_item(db, item));
        }
        constexpr std::string_view kWriteMeta =
            "INSERT INTO memory_profile_meta (key, value, updated_at) VALUES (?, ?, ?) ON CONFLICT(key) "
            "DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at";
        // The marker is written even with rows left unread: the profile's every use then skips the
        // import, and only a program start reads the rows named beside it again.
        ORVANE_TRY(run_statement(db, kWriteMeta, {std::string(kLegacyMemoryMarker), std::string("1"), now_rfc3339()},
                                 "write memory profile migration marker"));
        if (unread.empty()) {
            return run_statement(db, "DELETE FROM memory_profile_meta WHERE key = ?",
                                 {std::string(kLegacyMemoryUnreadRows)}, "write memory profile migration marker");
        }
        std::string names;
        for (const auto& name : unread) names += (names.empty() ? "" : ", ") + name;
        return run_statement(db, kWriteMeta, {std::string(kLegacyMemoryUnreadRows), names, now_rfc3339()},
                             "write memory profile migration marker");
    });
}

Result<bool> meta_row_exists(database::Connection& db, std::string_view key, std::optional<std::string_view> value) {
    auto statement = ORVANE_TRY(bound_statement(db, "SELECT value FROM memory_profile_meta WHERE key = ? LIMIT 1",
                                                {std::string(key)}, "read memory profile migration marker"));
    auto row = statement->step();
    if (!row) return fail("read memory profile migration marker: " + row.error().message());
    const bool found = *row && (!value || statement->column_text(0) == std::optional<std::string>(*value));
    (void)statement->run();
    return found;
}

// Reads only, unless something is missing: a use of the profile while another program holds the
// database's write lock does not wait for it.
Result<void> bootstrap_on(database::Connection& db, LegacyImport import, const LegacyTextReader& read_text) {
    for (std::string_view statement : kMemoryProfileSchema)
        ORVANE_TRY(exec_step(db, statement, "ensure memory profile schema"));
    bool run = !ORVANE_TRY(meta_row_exists(db, kLegacyMemoryMarker, "1"));
    if (!run && import == LegacyImport::retry_unread)
        run = ORVANE_TRY(meta_row_exists(db, kLegacyMemoryUnreadRows, std::nullopt));
    if (run) ORVANE_TRY(migrate_on(db, read_text ? read_text : LegacyTextReader(read_legacy_text)));
    auto settings = ORVANE_TRY(bound_statement(db, "SELECT 1 FROM memory_profile_settings WHERE id = 'default'", {},
                                               "seed memory profile settings"));
    auto found = settings->step();
    if (!found) return fail("seed memory profile settings: " + found.error().message());
    const bool seeded = *found;
    (void)settings->run();
    if (seeded) return {};
    const std::string now = now_rfc3339();
    return run_statement(
        db,
        "INSERT OR IGNORE INTO memory_profile_settings (id, enabled, learning_enabled, polish_enabled, "
        "created_at, updated_at) VALUES ('default', 1, 1, 1, ?, ?)",
        {now, now}, "seed memory profile settings");
}

}  // namespace

std::vector<LegacyMemoryItem> map_legacy_memory_category(std::string_view markdown) {
    std::vector<LegacyMemoryItem> items;
    // The kind of the section being read; -1 while no heading named one.
    int current = -1;
    std::array<std::size_t, 6> counts{};
    std::size_t start = 0;
    while (start <= markdown.size()) {
        std::size_t end = markdown.find('\n', start);
        if (end == std::string_view::npos) end = markdown.size();
        std::string_view line = markdown.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        line = utf8::trim_white_space(line);
        if (line.empty()) {
            if (end == markdown.size()) break;
            continue;
        }
        if (line.front() == '#') {
            while (!line.empty() && line.front() == '#') line.remove_prefix(1);
            line = utf8::trim_white_space(line);
            current = -1;
            for (const auto& keyword : kHeadingKeywords) {
                if (line.find(keyword.word) != std::string_view::npos) {
                    current = static_cast<int>(keyword.kind);
                    break;
                }
            }
        } else if (current >= 0) {
            const auto kind = static_cast<MemoryProfileKind>(current);
            constexpr std::string_view kBulletSign = "\xE2\x80\xA2";  // U+2022
            bool bullet = false;
            while (true) {
                if (!line.empty() && (line.front() == '*' || line.front() == '-')) {
                    line.remove_prefix(1);
                } else if (line.starts_with(kBulletSign)) {
                    line.remove_prefix(kBulletSign.size());
                } else {
                    break;
                }
                bullet = true;
            }
            if (bullet) {
                const std::string_view text = utf8::trim_white_space(line);
                if (!(text.empty() || text == "无" || text == "N/A" || text == "None" || text == "暂无" ||
                      text == "无新增")) {
                    const std::size_t n = ++counts[static_cast<std::size_t>(current)];
                    const std::string stored(stored_form(kind));
                    LegacyMemoryItem item;
                    item.id = "migration:voice:" + stored + ":" + std::to_string(n);
                    item.kind = kind;
                    item.subject = std::string(kind_label(kind)) + " " + std::to_string(n);
                    item.value = std::string(text);
                    item.source_id = "voice_memory_profiles:default:" + stored + ":" + std::to_string(n);
                    items.push_back(std::move(item));
                }
            }
        }
        if (end == markdown.size()) break;
    }
    return items;
}

Result<void> migrate_legacy_memory(database::DbPool& pool) {
    auto db = ORVANE_TRY(take_connection(pool));
    return migrate_on(*db, read_legacy_text);
}

Result<void> bootstrap_memory_profile_store(database::DbPool& pool, LegacyImport import,
                                            const LegacyTextReader& read_text) {
    auto db = ORVANE_TRY(take_connection(pool));
    return bootstrap_on(*db, import, read_text);
}

Result<MemoryProfile> load_memory_profile(database::DbPool& pool) {
    auto db = ORVANE_TRY(take_connection(pool));
    return load_on(*db);
}

Result<std::vector<MemoryProfileItem>> list_memory_profile_items(database::DbPool& pool) {
    auto db = ORVANE_TRY(take_connection(pool));
    return list_items_on(*db);
}

namespace {

enum class ApplyOnce : std::uint8_t { every_time, once_per_source };

// A batch may not leave more than the limit of items. A profile already above it (an import of
// older data keeps every item) takes any batch that does not make it larger, so its items can
// still be removed or changed; a batch that adds to it is refused, saying why.
Result<void> check_item_limit(std::int64_t before, std::int64_t after) {
    const auto limit = static_cast<std::int64_t>(kMemoryProfileItemLimit);
    if (after <= limit || after <= before) return {};
    std::string text =
        "memory profile item limit exceeded: " + std::to_string(after) + "/" + std::to_string(kMemoryProfileItemLimit);
    if (before > limit) {
        text +=
            " (the profile already holds more items than its limit, so new items are refused until items are "
            "removed)";
    }
    return fail(std::move(text));
}

Result<bool> source_applied_on(database::Connection& db, std::string_view source_id) {
    auto statement = ORVANE_TRY(bound_statement(db, "SELECT 1 FROM memory_profile_applied_sources WHERE source_id = ?",
                                                {std::string(source_id)}, "read applied memory profile sources"));
    auto row = statement->step();
    if (!row) return fail("read applied memory profile sources: " + row.error().message());
    const bool found = *row;
    (void)statement->run();
    return found;
}

// The changes in one transaction; false when `once` found the source recorded before.
Result<bool> apply_mutations_on(database::Connection& db, const std::vector<ValidatedMemoryMutation>& mutations,
                                MemoryProfileSourceKind source_kind, std::string_view source_id, ApplyOnce once) {
    if (utf8::is_blank(source_id)) return fail("memory mutation source id is empty");
    const std::string source(stored_form(source_kind));
    bool applied = true;
    ORVANE_TRY(in_transaction(
        db, "begin memory profile transaction", "commit memory profile transaction", [&]() -> Result<void> {
            const std::int64_t count_before = ORVANE_TRY(count_items(db, "count memory profile items"));
            if (once == ApplyOnce::once_per_source) {
                ORVANE_TRY(run_statement(
                    db, "INSERT OR IGNORE INTO memory_profile_applied_sources (source_id, applied_at) VALUES (?, ?)",
                    {std::string(source_id), now_rfc3339()}, "record memory profile source"));
                if (db.changes() != 1) {
                    applied = false;
                    return {};
                }
            }
            for (const auto& mutation : mutations) {
                if (const auto* remove = std::get_if<ValidatedRemove>(&mutation)) {
                    ORVANE_TRY(run_statement(db, "DELETE FROM memory_profile_items WHERE id = ?", {remove->id},
                                             "remove memory profile item"));
                    if (db.changes() != 1) return fail("memory profile item not found: " + remove->id);
                    continue;
                }
                const auto& upsert = std::get<ValidatedUpsert>(mutation);
                const std::string now = now_rfc3339();
                const std::string aliases = json::to_text(upsert.aliases);
                const std::string kind(stored_form(upsert.kind));
                if (upsert.target_id) {
                    ORVANE_TRY(run_statement(
                        db,
                        "UPDATE memory_profile_items SET kind = ?, subject = ?, subject_key = ?, value = "
                        "?, aliases_json = ?, source_kind = ?, source_id = ?, updated_at = ? WHERE id = ?",
                        {kind, upsert.subject, upsert.subject_key, upsert.value, aliases, source,
                         std::string(source_id), now, *upsert.target_id},
                        "update memory profile item"));
                    if (db.changes() != 1) return fail("memory profile item not found: " + *upsert.target_id);
                    continue;
                }
                ORVANE_TRY(run_statement(db,
                                         "INSERT INTO memory_profile_items (id, kind, subject, subject_key, value, "
                                         "aliases_json, source_kind, "
                                         "source_id, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON "
                                         "CONFLICT(kind, subject_key) "
                                         "DO UPDATE SET subject = excluded.subject, value = excluded.value, "
                                         "aliases_json = excluded.aliases_json, "
                                         "source_kind = excluded.source_kind, source_id = excluded.source_id, "
                                         "updated_at = excluded.updated_at",
                                         {"mpi_" + new_uuid_hex(), kind, upsert.subject, upsert.subject_key,
                                          upsert.value, aliases, source, std::string(source_id), now, now},
                                         "upsert memory profile item"));
            }
            const std::int64_t count = ORVANE_TRY(count_items(db, "count memory profile items"));
            return check_item_limit(count_before, count);
        }));
    return applied;
}

}  // namespace

Result<std::vector<MemoryProfileItem>> apply_memory_mutations(database::DbPool& pool,
                                                              const std::vector<ValidatedMemoryMutation>& mutations,
                                                              MemoryProfileSourceKind source_kind,
                                                              std::string_view source_id) {
    if (utf8::is_blank(source_id)) return fail("memory mutation source id is empty");
    auto db = ORVANE_TRY(take_connection(pool));
    ORVANE_TRY(apply_mutations_on(*db, mutations, source_kind, source_id, ApplyOnce::every_time));
    return list_items_on(*db);
}

Result<bool> memory_mutations_source_applied(database::DbPool& pool, std::string_view source_id) {
    auto db = ORVANE_TRY(take_connection(pool));
    return source_applied_on(*db, source_id);
}

Result<AppliedMemoryMutations> apply_memory_mutations_once(database::DbPool& pool,
                                                           const std::vector<ValidatedMemoryMutation>& mutations,
                                                           MemoryProfileSourceKind source_kind,
                                                           std::string_view source_id) {
    if (utf8::is_blank(source_id)) return fail("memory mutation source id is empty");
    auto db = ORVANE_TRY(take_connection(pool));
    const bool applied =
        ORVANE_TRY(apply_mutations_on(*db, mutations, source_kind, source_id, ApplyOnce::once_per_source));
    return AppliedMemoryMutations{applied, ORVANE_TRY(list_items_on(*db))};
}

Result<MemoryProfile> update_memory_profile_settings(database::DbPool& pool, const MemoryProfileSettingsPatch& patch) {
    auto db = ORVANE_TRY(take_connection(pool));
    // The read of the switches and their write in one (immediate) transaction: a second writer
    // waits instead of slipping between them, so no switch it changed is written back stale.
    ORVANE_TRY(
        in_transaction(*db, "update memory profile settings", "update memory profile settings", [&]() -> Result<void> {
            const MemoryProfileSettings read = ORVANE_TRY(read_settings_on(*db));
            const bool enabled = patch.enabled.value_or(read.enabled);
            const bool learning = patch.learning_enabled.value_or(read.learning_enabled);
            const bool polish = patch.polish_enabled.value_or(read.polish_enabled);
            return run_statement(*db,
                                 "UPDATE memory_profile_settings SET enabled = ?, learning_enabled = ?, "
                                 "polish_enabled = ?, updated_at = ? WHERE id = ?",
                                 {std::int64_t{enabled}, std::int64_t{learning}, std::int64_t{polish}, now_rfc3339(),
                                  std::string("default")},
                                 "update memory profile settings");
        }));
    return load_on(*db);
}

Result<MemoryProfile> clear_memory_profile_items(database::DbPool& pool) {
    auto db = ORVANE_TRY(take_connection(pool));
    ORVANE_TRY(exec_step(*db, "DELETE FROM memory_profile_items", "clear memory profile items"));
    return load_on(*db);
}

}  // namespace orvane::voice_data
