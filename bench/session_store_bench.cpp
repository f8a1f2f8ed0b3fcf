// The session record store against SQLite used bare, on the same kind of file (the same table and
// index, so both write the same pages): one upsert, and a listing of 200 records. The store's path
// includes taking a pooled connection, checking its schema and writing the record's JSON; the bare
// path binds a prepared statement. Each upsert commits, so on a disk the fsync of the write-ahead
// log dominates; TMPDIR on a tmpfs shows the processor's share alone.
// Also: the resident memory of an idle `orvane --headless`.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <signal.h>

#include <fstream>
#include <string>
#include <thread>

#include "database/pool.hpp"
#include "platform/local_socket.hpp"
#include "platform/process.hpp"
#include "platform/testing/fakes.hpp"
#include "session_store/session_record_store.hpp"

namespace {

using namespace orvane;
using quor::core::SessionRecord;

SessionRecord sample(long n) {
    SessionRecord r;
    r.id = "claude:" + std::to_string(n % 500);
    r.created_at = "1765000000";
    r.last_active = std::to_string(1765000000 + n);
    r.project_name = "orvane";
    r.working_dir = "/home/user/src/orvane";
    r.model = "opus";
    return r;
}

// A database of 200 session records.
std::shared_ptr<database::DbPool> seeded_pool(const std::filesystem::path& file) {
    auto pool = database::DbPool::connect(file).value();
    auto db = pool->acquire().value();
    (void)session_store::rows::ensure_table(*db);
    for (long n = 0; n < 200; ++n) (void)session_store::rows::upsert(*db, sample(n));
    return pool;
}

void BM_StoreUpsert(benchmark::State& state) {
    platform::fakes::TempDir dir;
    auto pool = database::DbPool::connect(dir.path() / "dorvik.db").value();
    long n = 0;
    for (auto _ : state) {
        auto db = pool->acquire().value();
        if (!session_store::rows::ensure_table(*db) || !session_store::rows::upsert(*db, sample(n++))) {
            state.SkipWithError("upsert failed");
        }
    }
}
BENCHMARK(BM_StoreUpsert);

void BM_BareSqliteUpsert(benchmark::State& state) {
    platform::fakes::TempDir dir;
    sqlite3* db = nullptr;
    sqlite3_open((dir.path() / "bare.db").c_str(), &db);
    sqlite3_exec(db, "PRAGMA journal_mode = WAL; PRAGMA foreign_keys = ON;", nullptr, nullptr, nullptr);
    sqlite3_exec(db,
                 "CREATE TABLE session_records (id TEXT PRIMARY KEY, provider TEXT NOT NULL, status TEXT NOT NULL,"
                 " created_at TEXT NOT NULL, last_active TEXT NOT NULL, project_name TEXT, working_dir TEXT,"
                 " model TEXT, permission_mode TEXT, approval_policy TEXT, sandbox_mode TEXT,"
                 " record_json TEXT NOT NULL);"
                 " CREATE INDEX idx_session_records_provider ON session_records(provider, last_active);",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* upsert = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO session_records VALUES (?,?,?,?,?,?,?,?,?,?,?,?) ON CONFLICT(id) DO UPDATE SET"
                       " provider=excluded.provider, status=excluded.status, created_at=excluded.created_at,"
                       " last_active=excluded.last_active, project_name=excluded.project_name,"
                       " working_dir=excluded.working_dir, model=excluded.model,"
                       " permission_mode=excluded.permission_mode, approval_policy=excluded.approval_policy,"
                       " sandbox_mode=excluded.sandbox_mode, record_json=excluded.record_json",
                       -1, &upsert, nullptr);
    long n = 0;
    for (auto _ : state) {
        const SessionRecord r = sample(n++);
        const std::string json = quor::core::write_session_record(r);
        const std::string texts[] = {r.id,          "claude",        "active",       r.created_at,
                                     r.last_active, *r.project_name, *r.working_dir, *r.model};
        for (int i = 0; i < 8; ++i) sqlite3_bind_text(upsert, i + 1, texts[i].c_str(), -1, SQLITE_TRANSIENT);
        for (int i = 9; i <= 11; ++i) sqlite3_bind_null(upsert, i);
        sqlite3_bind_text(upsert, 12, json.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(upsert) != SQLITE_DONE) state.SkipWithError("bare upsert failed");
        sqlite3_reset(upsert);
    }
    sqlite3_finalize(upsert);
    sqlite3_close(db);
}
BENCHMARK(BM_BareSqliteUpsert);

void BM_StoreList200(benchmark::State& state) {
    platform::fakes::TempDir dir;
    auto pool = seeded_pool(dir.path() / "dorvik.db");
    for (auto _ : state) {
        auto db = pool->acquire().value();
        (void)session_store::rows::ensure_table(*db);
        auto listed = session_store::rows::list(*db);
        if (!listed || listed->records.size() != 200) state.SkipWithError("list failed");
        benchmark::DoNotOptimize(listed);
    }
}
BENCHMARK(BM_StoreList200);

// The store's statement alone on a held connection: what the pool and schema check add is the rest.
void BM_StoreRowsList200(benchmark::State& state) {
    platform::fakes::TempDir dir;
    auto pool = seeded_pool(dir.path() / "dorvik.db");
    auto db = pool->acquire().value();
    for (auto _ : state) {
        auto listed = session_store::rows::list(*db);
        benchmark::DoNotOptimize(listed);
    }
}
BENCHMARK(BM_StoreRowsList200);

void BM_BareSqliteList200(benchmark::State& state) {
    platform::fakes::TempDir dir;
    auto pool = seeded_pool(dir.path() / "dorvik.db");
    sqlite3* db = nullptr;
    sqlite3_open((dir.path() / "dorvik.db").c_str(), &db);
    sqlite3_stmt* list = nullptr;
    sqlite3_prepare_v2(db, "SELECT record_json FROM session_records ORDER BY last_active DESC", -1, &list, nullptr);
    for (auto _ : state) {
        std::vector<std::string> rows;
        while (sqlite3_step(list) == SQLITE_ROW) {
            rows.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(list, 0)));
        }
        sqlite3_reset(list);
        // The same decoding the store does, kept as the store keeps it, so only the database path
        // differs.
        std::vector<SessionRecord> records;
        for (const auto& row : rows) {
            if (auto record = quor::core::read_session_record(row)) records.push_back(std::move(*record));
        }
        if (records.size() != 200) state.SkipWithError("bare list failed");
        benchmark::DoNotOptimize(records);
    }
    sqlite3_finalize(list);
    sqlite3_close(db);
}
BENCHMARK(BM_BareSqliteList200);

// Resident memory of `orvane --headless` once its hook socket serves, against a 40 MB budget.
void BM_HeadlessIdleRss(benchmark::State& state) {
    using namespace std::chrono_literals;
    for (auto _ : state) {
        platform::fakes::TempDir home;
        const auto run = home.path() / "run";
        std::filesystem::create_directories(run);
        std::filesystem::permissions(run, std::filesystem::perms::owner_all);
        auto child = platform::make_process_spawner()->start(
            {.program = ORVANE_EXE,
             .args = {"--headless"},
             .env_overrides = {{"HOME", home.path().string()},
                               {"XDG_CONFIG_HOME", (home.path() / "config").string()},
                               {"XDG_DATA_HOME", (home.path() / "data").string()},
                               {"XDG_RUNTIME_DIR", run.string()},
                               {"USERNAME", "bench"}},
             .deadline = 120s});
        if (!child) {
            state.SkipWithError("orvane did not start");
            return;
        }
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < deadline &&
               !platform::LocalStreamConnection::connect(run / "quor-hooks-bench")) {
            std::this_thread::sleep_for(20ms);
        }
        std::this_thread::sleep_for(1s);  // settle into idle
        std::ifstream status("/proc/" + std::to_string((*child)->pid()) + "/status");
        std::string line;
        double rss_kb = 0;
        while (std::getline(status, line)) {
            if (line.starts_with("VmRSS:")) rss_kb = std::stod(line.substr(6));
        }
        state.counters["rss_mb"] = rss_kb / 1024.0;
        state.counters["budget_mb"] = 40;
        ::kill((*child)->pid(), SIGTERM);
        (*child)->wait_for(30s);
    }
}
BENCHMARK(BM_HeadlessIdleRss)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
