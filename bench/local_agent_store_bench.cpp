// The local assistant's store against SQLite used bare on the same rows: one append (the message
// and its session's touch in one transaction) followed by the read of the newest 500 messages of a
// session that holds 500 or more. The store's path includes taking a pooled connection, writing
// the metadata document and decoding every row into its record; the bare path binds prepared
// statements and reads the columns as text. Each append commits, so on a disk the write-ahead
// log's fsync dominates; TMPDIR on a tmpfs shows the processor's share alone.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <string>

#include "database/pool.hpp"
#include "local_agent/store.hpp"
#include "platform/testing/fakes.hpp"

namespace {

using namespace orvane;

constexpr std::string_view kBenchSession = "las_bench";

std::shared_ptr<database::DbPool> seeded_local_agent_pool(const std::filesystem::path& file) {
    auto pool = database::DbPool::connect(file).value();
    auto db = pool->acquire().value();
    (void)local_agent::store_rows::ensure_schema(*db);
    (void)local_agent::store_rows::ensure_session(*db, {}, kBenchSession, std::nullopt);
    for (int n = 0; n < 500; ++n)
        (void)local_agent::store_rows::append_message(
            *db, {},
            {std::string(kBenchSession), n % 2 ? "assistant" : "user", "message number " + std::to_string(n),
             std::nullopt, std::nullopt, std::nullopt});
    return pool;
}

void BM_LocalAgentStoreAppendAndRecent(benchmark::State& state) {
    platform::fakes::TempDir dir;
    auto pool = seeded_local_agent_pool(dir.path() / "dorvik.db");
    const local_agent::StoreIdentity identity;
    long n = 0;
    for (auto _ : state) {
        auto db = pool->acquire().value();
        auto appended = local_agent::store_rows::append_message(
            *db, identity,
            {std::string(kBenchSession), "user", "appended " + std::to_string(n++), std::nullopt, std::nullopt,
             std::nullopt});
        auto recent = local_agent::store_rows::list_recent_messages(*db, kBenchSession);
        if (!appended || !recent || recent->size() != local_agent::kRecentMessageWindow)
            state.SkipWithError("store failed");
        benchmark::DoNotOptimize(recent);
    }
}
BENCHMARK(BM_LocalAgentStoreAppendAndRecent);

sqlite3_stmt* prepared_bench_statement(sqlite3* db, const char* sql) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
    return statement;
}

void BM_BareSqliteAppendAndRecent(benchmark::State& state) {
    platform::fakes::TempDir dir;
    const auto file = dir.path() / "dorvik.db";
    seeded_local_agent_pool(file)->close();
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON;", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = prepared_bench_statement(
        db,
        "INSERT INTO local_agent_messages (id, session_id, role, content, created_at, turn_id, status, "
        "metadata_json) VALUES (?, ?, 'user', ?, ?, NULL, 'completed', '{}')");
    sqlite3_stmt* touch = prepared_bench_statement(db, "UPDATE local_agent_sessions SET updated_at = ? WHERE id = ?");
    sqlite3_stmt* recent = prepared_bench_statement(
        db,
        "SELECT id, session_id, role, content, created_at, turn_id, status, metadata_json FROM (SELECT id, "
        "session_id, role, content, created_at, turn_id, status, metadata_json, rowid AS position FROM "
        "local_agent_messages WHERE session_id = ? ORDER BY created_at DESC, rowid DESC LIMIT 500) ORDER BY "
        "created_at ASC, position ASC");
    long n = 0;
    for (auto _ : state) {
        const std::string id = "lam_bare_" + std::to_string(n);
        const std::string content = "appended " + std::to_string(n++);
        const std::string now = "2999-01-01T00:00:00+00:00";
        sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        sqlite3_bind_text(insert, 1, id.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 2, kBenchSession.data(), static_cast<int>(kBenchSession.size()), SQLITE_STATIC);
        sqlite3_bind_text(insert, 3, content.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 4, now.c_str(), -1, SQLITE_TRANSIENT);
        const bool inserted = sqlite3_step(insert) == SQLITE_DONE;
        sqlite3_reset(insert);
        sqlite3_bind_text(touch, 1, now.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(touch, 2, kBenchSession.data(), static_cast<int>(kBenchSession.size()), SQLITE_STATIC);
        const bool touched = sqlite3_step(touch) == SQLITE_DONE;
        sqlite3_reset(touch);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_bind_text(recent, 1, kBenchSession.data(), static_cast<int>(kBenchSession.size()), SQLITE_STATIC);
        std::size_t rows = 0;
        std::size_t bytes = 0;
        while (sqlite3_step(recent) == SQLITE_ROW) {
            ++rows;
            for (int c = 0; c < 8; ++c) {
                const auto* text = sqlite3_column_text(recent, c);
                if (text) bytes += std::string(reinterpret_cast<const char*>(text)).size();
            }
        }
        sqlite3_reset(recent);
        if (!inserted || !touched || rows != 500) state.SkipWithError("bare statements failed");
        benchmark::DoNotOptimize(bytes);
    }
    sqlite3_finalize(insert);
    sqlite3_finalize(touch);
    sqlite3_finalize(recent);
    sqlite3_close(db);
}
BENCHMARK(BM_BareSqliteAppendAndRecent);

}  // namespace
