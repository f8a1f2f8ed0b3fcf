// "localAgent.listMessages" on a session of 5,000 messages as the local API runs it (the input's
// decoding step, the schema check, the newest-500 query on a pooled connection, each row decoded
// into its record, the list written as the answer's text), against the same query through the bare
// sqlite3 API with the rows put into a nlohmann array and dumped, in the same run. Target: at
// most 1.5 times the bare path.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <nlohmann/json.hpp>

#include "local_agent/local_agent_domain.hpp"
#include "base/json/tree_text.hpp"
#include "database/app_db.hpp"
#include "local_agent/store.hpp"
#include "platform/testing/fakes.hpp"
#include "platform/testing/run_awaitable.hpp"
#include "surfaces/procedures.hpp"

namespace {

using namespace orvane;

constexpr std::string_view kListBenchSession = "las_list_bench";
constexpr int kListBenchMessages = 5000;

class NoTurnsForListBench final : public local_agent::LocalAgentTurns {
public:
    asio::awaitable<Result<local_agent::LocalAgentSendMessageResponse>> run_turn(
        local_agent::LocalAgentSendMessageRequest) override {
        co_return fail("no turns here");
    }
};

// The application database in `home`, its session seeded through the store's own statements.
std::filesystem::path seed_list_bench_database(const StateRegistry& registry, Runtime& runtime) {
    auto pool = testing_support::run_awaitable_on(runtime.executor(), database::open_app_db_pool(registry, runtime));
    auto db = (*pool)->acquire().value();
    (void)local_agent::store_rows::ensure_schema(*db);
    (void)local_agent::store_rows::ensure_session(*db, {}, kListBenchSession, std::nullopt);
    static_assert(kListBenchMessages == 5000, "the statement below writes 5,000");
    // One statement writes them all, with increasing time stamps.
    (void)db->exec(
        "INSERT INTO local_agent_messages (id, session_id, role, content, created_at) "
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 4999) "
        "SELECT printf('lam_%05d', i), 'las_list_bench', CASE i % 2 WHEN 0 THEN 'user' ELSE 'assistant' END, "
        "'message number ' || i || ' with a little more text to read', "
        "printf('2026-12-19T08:%02d:%02d.%03d+00:00', i / 600, (i / 10) % 60, i % 10) FROM n");
    return (*pool)->file();
}

void BM_LocalAgentListMessagesProcedure(benchmark::State& state) {
    platform::fakes::TempDir home;
    Runtime runtime({.workers = 2, .blocking_threads = 2});
    StateRegistry registry;
    registry.manage_new<database::AppDbPoolState>(std::make_shared<platform::fakes::FakeAppDirectories>(home.path()));
    seed_list_bench_database(registry, runtime);
    orvane::surfaces::ProcedureRouter router;
    router.provide("localAgent", local_agent::local_agent_procedures(
                                     std::make_shared<local_agent::LocalAgentSessions>(registry, runtime),
                                     std::make_shared<NoTurnsForListBench>()));
    const auto* entry = router.find("localAgent.listMessages");
    const nlohmann::json input = {{"sessionId", std::string(kListBenchSession)}};
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto answer =
            testing_support::run_awaitable_on(runtime.executor(), orvane::surfaces::call_procedure(*entry, {}, input));
        if (!answer) state.SkipWithError(answer.error().message.c_str());
        bytes = answer ? answer->size() : 0;
        if (bytes < 1000) state.SkipWithError("the session's messages are missing");
        benchmark::DoNotOptimize(answer);
    }
    state.counters["answer_bytes"] = static_cast<double>(bytes);
    testing_support::run_awaitable_on(runtime.executor(), database::close_app_database(registry, runtime));
}
BENCHMARK(BM_LocalAgentListMessagesProcedure)->Unit(benchmark::kMicrosecond);

void BM_LocalAgentListMessagesBareQuery(benchmark::State& state) {
    platform::fakes::TempDir home;
    std::filesystem::path file;
    {
        Runtime runtime({.workers = 1, .blocking_threads = 1});
        StateRegistry registry;
        registry.manage_new<database::AppDbPoolState>(
            std::make_shared<platform::fakes::FakeAppDirectories>(home.path()));
        file = seed_list_bench_database(registry, runtime);
        testing_support::run_awaitable_on(runtime.executor(), database::close_app_database(registry, runtime));
    }
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT id, session_id, role, content, created_at, turn_id, status, metadata_json FROM ("
                       "SELECT id, session_id, role, content, created_at, turn_id, status, metadata_json, rowid AS "
                       "position FROM local_agent_messages WHERE session_id = ? ORDER BY created_at DESC, rowid DESC "
                       "LIMIT ?) ORDER BY created_at ASC, position ASC",
                       -1, &select, nullptr);
    const auto column = [&select](int i) {
        const auto* text = sqlite3_column_text(select, i);
        return text ? nlohmann::json(std::string(reinterpret_cast<const char*>(text))) : nlohmann::json(nullptr);
    };
    for (auto _ : state) {
        sqlite3_reset(select);
        sqlite3_bind_text(select, 1, kListBenchSession.data(), static_cast<int>(kListBenchSession.size()),
                          SQLITE_STATIC);
        sqlite3_bind_int(select, 2, 500);
        nlohmann::json rows = nlohmann::json::array();
        while (sqlite3_step(select) == SQLITE_ROW) {
            rows.push_back({{"id", column(0)},
                            {"sessionId", column(1)},
                            {"role", column(2)},
                            {"content", column(3)},
                            {"createdAt", column(4)},
                            {"turnId", column(5)},
                            {"status", column(6)},
                            {"metadataJson", column(7)}});
        }
        auto text = json::dump_tree(rows);
        benchmark::DoNotOptimize(text);
    }
    sqlite3_finalize(select);
    sqlite3_close(db);
}
BENCHMARK(BM_LocalAgentListMessagesBareQuery)->Unit(benchmark::kMicrosecond);

}  // namespace
