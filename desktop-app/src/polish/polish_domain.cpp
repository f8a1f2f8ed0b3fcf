/*
 * Builds the procedure specs of the polish domain as closures that run on the blocking pool. A
 * call moves its JSON input into a job there, and the awaiting body answers with JSON text or an
 * rpc error. The two configuration closures share ownership of the store, while the runtime is
 * held by reference and has to outlive the specs.
 */
#include "polish/polish_domain.hpp"

#include <nlohmann/json.hpp>

#include "base/json/procedure_input.hpp"
#include "base/json/record.hpp"
#include "polish/polish_config.hpp"
#include "polish/polish_store.hpp"
#include "surfaces/procedures.hpp"
#include "surfaces/rpc_error.hpp"

namespace orvane::polish {

using surfaces::LocalApiContext;
using surfaces::ProcedureBody;
using surfaces::ProcedureOutcome;
using surfaces::ProcedureSpec;

namespace {

using PolishWork = std::function<ProcedureOutcome(const nlohmann::json& input)>;

// Each call reads the template table or writes the settings file: on the blocking pool.
ProcedureSpec on_blocking_pool(Runtime& runtime, std::string name, PolishWork work) {
    // The body can be called many times and its jobs may overlap, so they share one copy of the
    // work instead of moving it out.
    auto shared = std::make_shared<PolishWork>(std::move(work));
    ProcedureBody body = [&runtime, shared](LocalApiContext,
                                            nlohmann::json input) -> asio::awaitable<ProcedureOutcome> {
        auto running = runtime.spawn_blocking([shared, input = std::move(input)] { return (*shared)(input); });
        co_return co_await std::move(running);
    };
    return {std::move(name), std::move(body), nullptr};
}

}  // namespace

// The answers are written from their records, so they keep the records' member order.
std::vector<ProcedureSpec> polish_domain(Runtime& runtime, std::shared_ptr<PolishStore> store) {
    std::vector<ProcedureSpec> specs;
    specs.push_back(on_blocking_pool(runtime, "getConfig", [store](const nlohmann::json&) -> ProcedureOutcome {
        return json::to_text(to_dto(store->load_polish_config()));
    }));
    specs.push_back(on_blocking_pool(runtime, "setConfig", [store](const nlohmann::json& input) -> ProcedureOutcome {
        auto dto = json::decode_procedure_input<PolishConfigDto>(input);
        // Input that does not decode is refused here, before the store is touched.
        if (!dto) return std::unexpected(surfaces::rpc_error("BAD_REQUEST", "Bad request: " + dto.error().message));
        auto saved = store->set_polish_config(*dto);
        if (!saved) {
            // Two templates under one id, or one too large to render, are the caller's to mend.
            const std::string& text = saved.error().message();
            // The error is sorted by its wording: a text starting "polish template " counts as the
            // caller's only if it also ends in " KiB". Rewording these messages in the store would
            // turn them into INTERNAL_SERVER_ERROR.
            const bool callers = text.starts_with("duplicate polish template id: ") ||
                                 (text.starts_with("polish template ") && text.ends_with(" KiB"));
            return std::unexpected(surfaces::rpc_error(callers ? "BAD_REQUEST" : "INTERNAL_SERVER_ERROR", text));
        }
        // Answers with what the store returned, not with the decoded input.
        return json::to_text(*saved);
    }));
    specs.push_back(on_blocking_pool(runtime, "getDefaultTemplates", [](const nlohmann::json&) -> ProcedureOutcome {
        std::vector<PolishTemplateDto> dtos;
        for (const auto& t : default_polish_templates()) dtos.push_back(to_dto(t));
        return json::to_text(dtos);
    }));
    return specs;
}

}  // namespace orvane::polish
