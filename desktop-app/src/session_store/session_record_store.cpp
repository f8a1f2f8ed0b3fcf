#include "session_store/session_record_store.hpp"

#include <algorithm>
#include <set>

#include "base/logging.hpp"
#include "database/app_db.hpp"

namespace orvane::session_store {

namespace {

constexpr std::string_view kSessionRecordStoreLog = "app_lib::session_store";

constexpr std::string_view kCreateTable = R"(
        CREATE TABLE IF NOT EXISTS session_records (
            id TEXT PRIMARY KEY,
            provider TEXT NOT NULL,
            status TEXT NOT NULL,
            created_at TEXT NOT NULL,
            last_active TEXT NOT NULL,
            project_name TEXT,
            working_dir TEXT,
            model TEXT,
            permission_mode TEXT,
            approval_policy TEXT,
            sandbox_mode TEXT,
            record_json TEXT NOT NULL
        )
        )";

constexpr std::string_view kCreateIndex =
    "CREATE INDEX IF NOT EXISTS idx_session_records_provider ON session_records(provider, last_active)";

constexpr std::string_view kUpsert = R"(
            INSERT INTO session_records (
                id, provider, status, created_at, last_active, project_name,
                working_dir, model, permission_mode, approval_policy, sandbox_mode, record_json
            )
            VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)
            ON CONFLICT(id) DO UPDATE SET
                provider = excluded.provider,
                status = excluded.status,
                created_at = excluded.created_at,
                last_active = excluded.last_active,
                project_name = excluded.project_name,
                working_dir = excluded.working_dir,
                model = excluded.model,
                permission_mode = excluded.permission_mode,
                approval_policy = excluded.approval_policy,
                sandbox_mode = excluded.sandbox_mode,
                record_json = excluded.record_json
            )";

database::SqlValue optional_text(const std::optional<std::string>& value) {
    if (!value) return std::monostate{};
    return *value;
}

// Reads the rows of a `SELECT id, record_json` in their order.
// `expected` rows are room made up front: growing the vector row by row moved every record read so
// far at each step, which cost more than reading the rows.
Result<rows::Decoded> decode_rows(database::Statement& statement, std::size_t expected = 0) {
    rows::Decoded out;
    out.records.reserve(expected);
    while (true) {
        auto row = statement.step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return out;
        const auto json = statement.column_view(1);
        Result<SessionRecord> record = fail("record_json is NULL");
        if (json) record = quor::core::read_session_record(*json);
        if (record) {
            out.records.push_back(std::move(*record));
        } else {
            out.unreadable_ids.push_back(statement.column_text(0).value_or(""));
        }
    }
}

void warn_unreadable(const std::vector<std::string>& ids) {
    for (const auto& id : ids) {
        ORVANE_LOG_WARN(kSessionRecordStoreLog, "[SessionRecordStore] Skipped unreadable session record id={}", id);
    }
}

class SqliteSessionRecordStore final : public SessionRecordStore {
public:
    SqliteSessionRecordStore(const StateRegistry& registry, Runtime& runtime)
        : registry_(registry), runtime_(runtime) {}

    // Each body is a named local: GCC 12 destroys a temporary inside a co_await twice.
    asio::awaitable<std::vector<SessionRecord>> list() override {
        auto body = [](database::Connection& db) { return rows::list(db); };
        auto decoded = co_await run("list session records", std::move(body));
        if (!decoded) co_return std::vector<SessionRecord>{};
        warn_unreadable(decoded->unreadable_ids);
        co_return std::move(decoded->records);
    }

    asio::awaitable<std::optional<SessionRecord>> get(std::string id) override {
        auto body = [id](database::Connection& db) { return rows::get(db, id); };
        auto found = co_await run("get session record", std::move(body));
        if (!found) co_return std::nullopt;
        co_return std::move(*found);
    }

    asio::awaitable<void> upsert(SessionRecord record) override {
        auto body = [record = std::move(record)](database::Connection& db) { return rows::upsert(db, record); };
        (void)co_await run("upsert session record", std::move(body));
    }

    asio::awaitable<void> update_status(std::string id, SessionStatus status, std::string last_active) override {
        auto body = [id, status, last_active = std::move(last_active)](database::Connection& db) {
            return rows::update_status(db, id, status, last_active);
        };
        (void)co_await run("update session record status", std::move(body));
    }

    asio::awaitable<bool> remove(std::string id) override {
        auto body = [id](database::Connection& db) { return rows::remove(db, id); };
        auto removed = co_await run("delete session record", std::move(body));
        co_return removed.value_or(false);
    }

    asio::awaitable<std::uint64_t> clear() override {
        auto body = [](database::Connection& db) { return rows::clear(db); };
        auto cleared = co_await run("clear session records", std::move(body));
        co_return cleared.value_or(0);
    }

    asio::awaitable<std::vector<SessionRecord>> with_ids(std::vector<std::string> ids) override {
        if (ids.empty()) co_return std::vector<SessionRecord>{};
        auto body = [ids = std::move(ids)](database::Connection& db) { return rows::with_ids(db, ids); };
        auto decoded = co_await run("load session records", std::move(body));
        if (!decoded) co_return std::vector<SessionRecord>{};
        warn_unreadable(decoded->unreadable_ids);
        co_return std::move(decoded->records);
    }

private:
    // Takes the pool, then a connection on the blocking pool, makes sure the table is there and
    // runs `body`. A failure is logged under `what` and returned.
    template <class F>
    auto run(std::string_view what, F body) -> asio::awaitable<std::invoke_result_t<F&, database::Connection&>> {
        using R = std::invoke_result_t<F&, database::Connection&>;
        auto pool = co_await database::open_app_db_pool(registry_, runtime_);
        R result = pool ? R{} : R(std::unexpected(pool.error()));
        if (pool) {
            auto shared = *pool;
            auto job = [shared, body = std::move(body)]() mutable -> R {
                auto connection = shared->acquire();
                if (!connection) return std::unexpected(connection.error());
                if (auto ready = rows::ensure_table(**connection); !ready) return std::unexpected(ready.error());
                return body(**connection);
            };
            result = co_await runtime_.spawn_blocking(std::move(job));
        }
        if (!result) {
            ORVANE_LOG_WARN(kSessionRecordStoreLog, "[SessionRecordStore] Failed to {}: {}", what,
                            result.error().message());
        }
        co_return result;
    }

    const StateRegistry& registry_;
    Runtime& runtime_;
};

}  // namespace

namespace rows {

Result<void> ensure_table(database::Connection& db) {
    // Both statements stay prepared on the connection: rerunning them costs little.
    auto run = [&db](std::string_view sql) -> Result<void> {
        auto statement = db.prepare(sql);
        if (!statement) return std::unexpected(statement.error());
        return (*statement)->run();
    };
    // Schema statements make SQLite re-prepare every cached statement, so they run only when the
    // table or its index is missing.
    auto present = db.prepare(
        "SELECT COUNT(*) FROM sqlite_master WHERE name IN ('session_records', 'idx_session_records_provider')");
    bool both = false;
    if (present && (*present)->step().value_or(false)) {
        both = (*present)->column_int(0) == 2;
        (void)(*present)->run();  // finished, so it holds no read snapshot open
    }
    if (both) return {};
    if (auto created = run(kCreateTable); !created) {
        return fail("ensure session_records: " + created.error().message());
    }
    if (auto indexed = run(kCreateIndex); !indexed) {
        return fail("ensure session_records index: " + indexed.error().message());
    }
    return {};
}

Result<void> upsert(database::Connection& db, const SessionRecord& record) {
    const std::string json = quor::core::write_session_record(record);
    auto statement = db.prepare(kUpsert);
    if (!statement) return std::unexpected(statement.error());
    const database::SqlValue values[] = {
        record.id,
        std::string(record.provider.as_str()),
        std::string(session_status_name(record.status)),
        record.created_at,
        record.last_active,
        optional_text(record.project_name),
        optional_text(record.working_dir),
        optional_text(record.model),
        optional_text(record.permission_mode),
        optional_text(record.approval_policy),
        optional_text(record.sandbox_mode),
        json,
    };
    for (int i = 0; i < 12; ++i) {
        if (auto bound = (*statement)->bind(i + 1, values[i]); !bound) return bound;
    }
    return (*statement)->run();
}

Result<Decoded> list(database::Connection& db) {
    std::size_t expected = 0;  // only room made: rows written in between are still read
    if (auto count = db.prepare("SELECT COUNT(*) FROM session_records"); count && (*count)->step().value_or(false)) {
        expected = static_cast<std::size_t>(std::max<std::int64_t>((*count)->column_int(0), 0));
        (void)(*count)->run();  // finished, so it holds no read snapshot open
    }
    auto statement = db.prepare("SELECT id, record_json FROM session_records ORDER BY last_active DESC");
    if (!statement) return std::unexpected(statement.error());
    return decode_rows(**statement, expected);
}

Result<std::optional<SessionRecord>> get(database::Connection& db, std::string_view id) {
    auto statement = db.prepare("SELECT id, record_json FROM session_records WHERE id = ? LIMIT 1");
    if (!statement) return std::unexpected(statement.error());
    if (auto bound = (*statement)->bind_text(1, id); !bound) return std::unexpected(bound.error());
    auto decoded = decode_rows(**statement);
    if (!decoded) return std::unexpected(decoded.error());
    warn_unreadable(decoded->unreadable_ids);
    if (decoded->records.empty()) return std::optional<SessionRecord>{};
    return std::optional<SessionRecord>(std::move(decoded->records.front()));
}

Result<bool> update_status(database::Connection& db, std::string_view id, SessionStatus status,
                           std::string_view last_active) {
    return db.transaction([&]() -> Result<bool> {
        auto found = get(db, id);
        if (!found) return std::unexpected(found.error());
        if (!*found) return false;
        SessionRecord record = std::move(**found);
        record.status = status;
        record.last_active = std::string(last_active);
        if (auto written = upsert(db, record); !written) return std::unexpected(written.error());
        return true;
    });
}

Result<bool> remove(database::Connection& db, std::string_view id) {
    auto statement = db.prepare("DELETE FROM session_records WHERE id = ?");
    if (!statement) return std::unexpected(statement.error());
    if (auto bound = (*statement)->bind_text(1, id); !bound) return std::unexpected(bound.error());
    if (auto ran = (*statement)->run(); !ran) return std::unexpected(ran.error());
    return db.changes() > 0;
}

Result<std::uint64_t> clear(database::Connection& db) {
    auto statement = db.prepare("DELETE FROM session_records");
    if (!statement) return std::unexpected(statement.error());
    if (auto ran = (*statement)->run(); !ran) return std::unexpected(ran.error());
    return static_cast<std::uint64_t>(db.changes());
}

Result<Decoded> with_ids(database::Connection& db, std::span<const std::string> ids) {
    const std::set<std::string_view> unique(ids.begin(), ids.end());
    const std::vector<std::string_view> wanted(unique.begin(), unique.end());
    Decoded all;
    all.records.reserve(wanted.size());
    for (std::size_t first = 0; first < wanted.size(); first += kMaxIdsPerQuery) {
        const std::size_t count = std::min(kMaxIdsPerQuery, wanted.size() - first);
        std::string sql = "SELECT id, record_json FROM session_records WHERE id IN (";
        for (std::size_t i = 0; i < count; ++i) sql += i == 0 ? "?" : ", ?";
        sql += ") ORDER BY last_active DESC";
        auto statement = db.prepare(sql);
        if (!statement) return std::unexpected(statement.error());
        for (std::size_t i = 0; i < count; ++i) {
            if (auto bound = (*statement)->bind_text(static_cast<int>(i + 1), wanted[first + i]); !bound) {
                return std::unexpected(bound.error());
            }
        }
        auto decoded = decode_rows(**statement, count);
        if (!decoded) return std::unexpected(decoded.error());
        for (auto& record : decoded->records) all.records.push_back(std::move(record));
        for (auto& id : decoded->unreadable_ids) all.unreadable_ids.push_back(std::move(id));
    }
    // Each chunk came sorted; together they are sorted again, newest first.
    std::stable_sort(all.records.begin(), all.records.end(),
                     [](const SessionRecord& a, const SessionRecord& b) { return a.last_active > b.last_active; });
    return all;
}

}  // namespace rows

std::shared_ptr<SessionRecordStore> session_record_store_handle(const StateRegistry& registry, Runtime& runtime) {
    return std::make_shared<SqliteSessionRecordStore>(registry, runtime);
}

void create_session_record_store(StateRegistry& registry, Runtime& runtime) {
    if (registry.contains<SessionRecordStore>()) return;
    registry.manage<SessionRecordStore>(session_record_store_handle(registry, runtime));
}

std::string_view session_status_name(SessionStatus status) {
    switch (status) {
        case SessionStatus::active: return "active";
        case SessionStatus::idle: return "idle";
        case SessionStatus::aborted: return "aborted";
        case SessionStatus::error: return "error";
    }
    return "active";
}

std::optional<std::string_view> strip_provider_session_prefix(const AgentProvider& provider, std::string_view key) {
    using Kind = AgentProvider::Kind;
    std::string_view rest = key;
    auto starts = [&](std::string_view prefix) { return key.starts_with(prefix); };
    if (provider.kind() == Kind::claude_code) {
        if (starts("codex:")) return std::nullopt;
        if (starts("claude-code:")) {
            rest = key.substr(12);
        } else if (starts("claude:")) {
            rest = key.substr(7);
        }
    } else if (provider.kind() == Kind::codex) {
        if (starts("claude:") || starts("claude-code:")) return std::nullopt;
        if (starts("codex:")) rest = key.substr(6);
    }
    if (key.empty() || rest.empty()) return std::nullopt;
    return rest;
}

std::string unix_seconds_now_text(std::chrono::system_clock::time_point now) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    return std::to_string(seconds < 0 ? 0 : seconds);
}

}  // namespace orvane::session_store
