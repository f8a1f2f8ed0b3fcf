#include "app_domains/polish_domain.hpp"

#include <nlohmann/json.hpp>

#include "app_settings/app_settings_api.hpp"
#include "polish/polish_store.hpp"

namespace orvane::app_domains {

namespace {

ProcedureOutcome polish_outcome(const std::expected<nlohmann::json, app_settings::ProcedureFailure>& result) {
    if (!result) {
        const auto& failure = result.error();
        return std::unexpected(failure.status == 400
                                   ? local_api::rpc_error("BAD_REQUEST", "Bad request: " + failure.message)
                                   : local_api::rpc_error("INTERNAL_SERVER_ERROR", failure.message));
    }
    return local_api::encode_procedure_output(*result);
}

}  // namespace

std::vector<ProcedureSpec> polish_domain(Runtime& runtime, std::shared_ptr<polish::PolishStore> store) {
    std::vector<ProcedureSpec> specs;
    for (app_settings::Procedure& procedure : polish::polish_procedures(std::move(store))) {
        auto handler = std::make_shared<app_settings::ProcedureHandler>(std::move(procedure.handler));
        ProcedureBody body = [&runtime, handler](LocalApiContext,
                                                 nlohmann::json input) -> asio::awaitable<ProcedureOutcome> {
            auto work = [handler, input = std::move(input)] { return polish_outcome((*handler)(input)); };
            co_return co_await runtime.spawn_blocking(std::move(work));
        };
        specs.push_back({std::move(procedure.name), std::move(body), std::move(procedure.check_input)});
    }
    return specs;
}

}  // namespace orvane::app_domains
