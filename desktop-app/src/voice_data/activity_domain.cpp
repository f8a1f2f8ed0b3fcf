/*
 * Builds the two procedures that put voice activity on the local API, one writing a session and
 * one reading the dashboard. Both handlers take the same path: open the pool, run the store's
 * blocking call through runtime.spawn_blocking, await it and turn the result into an outcome. They
 * share one store, so its record of the prepared database serves both. Bad input ends before the
 * pool is opened.
 */
#include "voice_data/activity_domain.hpp"

#include <nlohmann/json.hpp>

#include "base/json/procedure_input.hpp"
#include "database/pool.hpp"
#include "voice_data/activity_stats.hpp"
#include "voice_input/voice_forms.hpp"
#include "surfaces/procedure_forms.hpp"
#include "surfaces/procedures.hpp"
#include "surfaces/rpc_error.hpp"

namespace orvane::voice_data {

using surfaces::internal_failure_outcome;
using surfaces::LocalApiContext;
using surfaces::ProcedureOutcome;
using surfaces::ProcedureSpec;

using surfaces::input_check;
using surfaces::internal_failure_outcome;
using surfaces::PoolOpener;

// Both handlers keep a reference to runtime, so it must outlive the returned specs. As coroutines
// they read their captures from the closure after each await, so the closure must live until its
// call has finished.
std::vector<ProcedureSpec> activity_recording_procedures(Runtime& runtime, PoolOpener open_pool,
                                                         std::shared_ptr<voice_data::ActivityStatsStore> store,
                                                         std::function<void(const std::string&)> announce) {
    std::vector<ProcedureSpec> specs;
    const auto read = [](const nlohmann::json& input)
        -> std::expected<voice_input::RecordVoiceSessionInput, json::ProcedureInputError> {
        auto session = voice_input::record_voice_session_input_from_value(input);
        if (!session) return std::unexpected(json::ProcedureInputError{session.error().message()});
        // A count out of range or a start that is no RFC 3339 time is the caller's mistake: refused
        // here as a bad request, as the store would refuse it.
        if (auto checked = voice_data::check_voice_session_input(*session); !checked)
            return std::unexpected(json::ProcedureInputError{checked.error().message()});
        return std::move(*session);
    };
    // open_pool and store are copied here because the second procedure still needs them; announce
    // has no later use and is moved.
    specs.push_back({"recordVoiceSession",
                     [&runtime, open_pool, store, announce = std::move(announce), read](
                         LocalApiContext, nlohmann::json input) -> asio::awaitable<ProcedureOutcome> {
                         auto session = read(input);
                         if (!session)
                             co_return std::unexpected(
                                 surfaces::rpc_error("BAD_REQUEST", "Bad request: " + session.error().message));
                         // Awaited values are named first (GCC 12 destroys a temporary inside co_await twice).
                         auto opening = open_pool();
                         Result<std::shared_ptr<database::DbPool>> opened = co_await std::move(opening);
                         if (!opened) co_return internal_failure_outcome(opened.error());
                         auto pool = *opened;
                         // The closure owns the session and shares the store and the pool, so they
                         // stay alive for as long as the blocking work runs. announce is copied,
                         // as the handler can be called again.
                         auto write = [store, pool, session = std::move(*session), announce] {
                             return store->record_voice_session(pool, session, announce);
                         };
                         auto running = runtime.spawn_blocking(std::move(write));
                         Result<void> recorded = co_await std::move(running);
                         if (!recorded) co_return internal_failure_outcome(recorded.error());
                         // There is nothing to return, so the answer is the JSON text null.
                         co_return std::string("null");
                     },
                     input_check(read)});
    // The input is ignored, hence no check is given. This is the last use of open_pool and store,
    // so both are moved.
    specs.push_back({"getDashboardSnapshot",
                     [&runtime, open_pool = std::move(open_pool), store = std::move(store)](
                         LocalApiContext, nlohmann::json) -> asio::awaitable<ProcedureOutcome> {
                         auto opening = open_pool();
                         Result<std::shared_ptr<database::DbPool>> opened = co_await std::move(opening);
                         if (!opened) co_return internal_failure_outcome(opened.error());
                         auto load = [store, pool = *opened] { return store->load_dashboard_snapshot(pool); };
                         auto running = runtime.spawn_blocking(std::move(load));
                         Result<DashboardSnapshot> loaded = co_await std::move(running);
                         // The whole Result is handed over, a failed load included.
                         co_return surfaces::answer_record(loaded);
                     },
                     nullptr});
    return specs;
}

}  // namespace orvane::voice_data
