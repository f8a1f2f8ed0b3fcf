/*
 * Puts the polishing procedures on the local API and turns each handler's value tree into JSON
 * text or an RPC error. A call moves its input into a job on the blocking pool, where the handler
 * runs and its answer is also encoded, so the awaiting coroutine only passes the outcome on.
 * `runtime` is held by reference and must outlive the returned specs.
 */
#include "app_domains/polish_domain.hpp"

#include <nlohmann/json.hpp>

#include "app_settings/app_settings_api.hpp"
#include "base/json/record.hpp"
#include "polish/polish_config.hpp"
#include "polish/polish_store.hpp"
#include "surfaces/procedures.hpp"
#include "surfaces/rpc_error.hpp"

namespace orvane::app_domains {

using surfaces::LocalApiContext;
using surfaces::ProcedureBody;
using surfaces::ProcedureOutcome;
using surfaces::ProcedureSpec;

namespace {

// The answer in its record's member order (the procedures hand a value tree, whose keys are
// sorted): the configuration, or the list of templates.
template <class Record>
ProcedureOutcome polish_outcome(const std::expected<nlohmann::json, app_settings::ProcedureFailure>& result) {
    // Status 400 becomes BAD_REQUEST with a prefixed text; every other status, 404 for example,
    // ends as INTERNAL_SERVER_ERROR with its text unchanged.
    if (!result) {
        const auto& failure = result.error();
        return std::unexpected(failure.status == 400
                                   ? surfaces::rpc_error("BAD_REQUEST", "Bad request: " + failure.message)
                                   : surfaces::rpc_error("INTERNAL_SERVER_ERROR", failure.message));
    }
    auto record = json::from_value<Record>(*result);
    // A tree that does not read as `Record` is still answered, encoded straight from the tree
    // without the record's member order.
    if (!record) return surfaces::encode_procedure_output(*result);
    return json::to_text(*record);
}

}  // namespace

std::vector<ProcedureSpec> polish_domain(Runtime& runtime, std::shared_ptr<polish::PolishStore> store) {
    std::vector<ProcedureSpec> specs;
    for (app_settings::Procedure& procedure : polish::polish_procedures(std::move(store))) {
        auto handler = std::make_shared<app_settings::ProcedureHandler>(std::move(procedure.handler));
        // Worked out before `procedure.name` is moved into the spec below; it picks the record
        // type whose member order the answer takes.
        const bool templates_only = procedure.name == "getDefaultTemplates";
        ProcedureBody body = [&runtime, handler, templates_only](
                                 LocalApiContext, nlohmann::json input) -> asio::awaitable<ProcedureOutcome> {
            auto work = [handler, templates_only, input = std::move(input)] {
                return templates_only ? polish_outcome<std::vector<polish::PolishTemplateDto>>((*handler)(input))
                                      : polish_outcome<polish::PolishConfigDto>((*handler)(input));
            };
            auto running = runtime.spawn_blocking(std::move(work));
            co_return co_await std::move(running);
        };
        specs.push_back({std::move(procedure.name), std::move(body), std::move(procedure.check_input)});
    }
    return specs;
}

}  // namespace orvane::app_domains
