/*
 * Each query becomes a closure that owns what it reads: one shares the active-models state, the
 * other holds the catalogue source, so both stay usable after models_router returns. Neither looks
 * at its context or input. Data is fetched when the query is called, not when the router is built,
 * and a failed conversion comes back as an error outcome.
 */
#include "llm/models_domain.hpp"

#include <nlohmann/json.hpp>

#include "app_core/active_models.hpp"
#include "base/json/record.hpp"
#include "base/runtime.hpp"
#include "surfaces/procedure_forms.hpp"
#include "surfaces/procedures.hpp"
#include "surfaces/rpc_error.hpp"

namespace orvane::llm {

using surfaces::internal_failure_outcome;
using surfaces::LocalApiContext;
using surfaces::ProcedureOutcome;
using surfaces::ProcedureSpec;

namespace {

// `ActiveModels` as the pages read it: its four snake_case members, always all written.
ProcedureOutcome active_models_answer(const config::ActiveModels& copy) {
    nlohmann::json value;
    if (auto written = settings_store::SettingCodec<config::ActiveModels>::encode(copy, value); !written) {
        return std::unexpected(
            surfaces::rpc_error("INTERNAL_SERVER_ERROR", "serialize model API value: " + written.error().message()));
    }
    // A tree that the codec can write but not read back is answered as an error and not sent to
    // the page.
    auto read_back = settings_store::SettingCodec<config::ActiveModels>::decode(value);
    if (!read_back) {
        return std::unexpected(
            surfaces::rpc_error("INTERNAL_SERVER_ERROR", "deserialize model API value: not an ActiveModels value"));
    }
    // The answer is written from the record read back, not from the first tree, so it carries just
    // what decode keeps.
    nlohmann::json out;
    (void)settings_store::SettingCodec<config::ActiveModels>::encode(*read_back, out);
    return surfaces::encode_procedure_output(out);
}

}  // namespace

std::vector<ProcedureSpec> models_router(std::shared_ptr<config::ActiveModelsState> active, LlmCatalogSource catalog) {
    std::vector<ProcedureSpec> specs;
    specs.push_back({"getActive",
                     [active](LocalApiContext, nlohmann::json) -> asio::awaitable<ProcedureOutcome> {
                         // The lock is held only for the copy.
                         const config::ActiveModels copy = active->get();
                         co_return active_models_answer(copy);
                     },
                     nullptr});
    specs.push_back(
        {"listLlmProviders",
         [catalog = std::move(catalog)](LocalApiContext, nlohmann::json) -> asio::awaitable<ProcedureOutcome> {
             // The source runs on each call, so a changed cloud address shows up in the next
             // answer without rebuilding the router.
             auto entries = quor::catalog::llm_provider_catalog_api_value(catalog());
             if (!entries) co_return internal_failure_outcome(entries.error());
             co_return json::to_text(*entries);
         },
         nullptr});
    return specs;
}

}  // namespace orvane::llm
