#include "local_api/app_settings_domain.hpp"

#include <nlohmann/json.hpp>

#include "app_settings/app_settings_api.hpp"
#include "surfaces/procedures.hpp"
#include "surfaces/rpc_error.hpp"

namespace orvane::local_api {

using surfaces::encode_procedure_output;
using surfaces::LocalApiContext;
using surfaces::ProcedureBody;
using surfaces::ProcedureOutcome;
using surfaces::ProcedureSpec;
using surfaces::rpc_error;

namespace {

ProcedureOutcome settings_outcome(const std::expected<nlohmann::json, app_settings::ProcedureFailure>& result) {
    if (!result) {
        const auto& failure = result.error();
        return std::unexpected(failure.status == 400 ? rpc_error("BAD_REQUEST", "Bad request: " + failure.message)
                                                     : rpc_error("INTERNAL_SERVER_ERROR", failure.message));
    }
    return encode_procedure_output(*result);
}

// The three values the program keeps in memory are answered on the spot; every other procedure
// reads or writes the settings file, on the blocking pool.
bool reads_memory_only(std::string_view name) {
    return name == "getLocale" || name == "getTheme" || name == "getSidebarVisibility";
}

}  // namespace

std::vector<ProcedureSpec> app_settings_domain(Runtime& runtime, std::shared_ptr<app_settings::AppSettings> settings,
                                               std::shared_ptr<app_settings::PreferredAudioInputService> audio_input) {
    std::vector<ProcedureSpec> specs;
    for (app_settings::Procedure& procedure : app_settings::app_settings_procedures(settings, audio_input)) {
        auto handler = std::make_shared<app_settings::ProcedureHandler>(std::move(procedure.handler));
        ProcedureBody body;
        if (reads_memory_only(procedure.name)) {
            body = [handler](LocalApiContext, nlohmann::json input) -> asio::awaitable<ProcedureOutcome> {
                co_return settings_outcome((*handler)(input));
            };
        } else {
            body = [&runtime, handler](LocalApiContext, nlohmann::json input) -> asio::awaitable<ProcedureOutcome> {
                auto work = [handler, input = std::move(input)] { return settings_outcome((*handler)(input)); };
                co_return co_await runtime.spawn_blocking(std::move(work));
            };
        }
        specs.push_back({std::move(procedure.name), std::move(body), std::move(procedure.check_input)});
    }
    return specs;
}

}  // namespace orvane::local_api
