/*
 * Builds the two procedures through which local API callers read and replace the pet's
 * configuration. A read answers directly from the companion; a replacement is decoded, checked for
 * path-like companion names, then handed from a blocking-pool thread to the main thread, where the
 * companion applies it. The coroutine awaits that hand-off, so its own thread is not held
 * meanwhile. The answer to a replacement is the configuration the companion returns, not the input
 * echoed back.
 */
#include "pet_floating/pet_domain.hpp"

#include <nlohmann/json.hpp>

#include "app_core/main_thread_job.hpp"
#include "base/json/procedure_input.hpp"
#include "pet_floating/companion.hpp"
#include "surfaces/declared_types.hpp"
#include "surfaces/procedure_forms.hpp"
#include "surfaces/procedures.hpp"
#include "surfaces/rpc_error.hpp"

namespace orvane::pet_floating {

using surfaces::internal_failure_outcome;
using surfaces::LocalApiContext;
using surfaces::ProcedureOutcome;
using surfaces::ProcedureSpec;

using surfaces::input_check;
using surfaces::internal_failure_outcome;

namespace {

// Broader than a check for separators: "a..b" and ".milo" are refused too, while an empty name
// passes.
bool looks_like_a_path(std::string_view name) {
    return name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos ||
           name.find("..") != std::string_view::npos || name.starts_with('.');
}

// Used twice, as the declared input check and again inside the handler, so both refuse the same
// inputs with the same message.
std::expected<PetFloatingConfig, json::ProcedureInputError> read_pet_config_input(const nlohmann::json& input) {
    auto config = json::decode_procedure_input<PetFloatingConfig>(input);
    if (!config) return config;
    // Refused here, before anything is stored or reaches the window.
    if (auto problem = pet_companion_path_problem(*config)) return std::unexpected(json::ProcedureInputError{*problem});
    return config;
}

}  // namespace

// The spritesheet name is tested first, so when both names are bad only that one is reported.
std::optional<std::string> pet_companion_path_problem(const PetFloatingConfig& config) {
    if (looks_like_a_path(config.spritesheet_companion))
        return "spritesheetCompanion must be a companion name, not a path";
    if (looks_like_a_path(config.video_companion)) return "videoCompanion must be a companion name, not a path";
    return std::nullopt;
}

std::vector<surfaces::ProcedureTypesSpec> pet_procedure_types() {
    using surfaces::declared_type;
    return {{"getConfig", nullptr, declared_type<PetFloatingConfig>()},
            {"setConfig", declared_type<PetFloatingConfig>(), declared_type<PetFloatingConfig>()}};
}

std::vector<ProcedureSpec> pet_procedures(Runtime& runtime, PetDomainParts parts) {
    std::vector<ProcedureSpec> specs;
    auto companion = parts.companion;
    specs.push_back({"getConfig",
                     [companion](LocalApiContext, nlohmann::json) -> asio::awaitable<ProcedureOutcome> {
                         co_return pet_floating::write_pet_floating_config(companion->get_config());
                     },
                     nullptr});
    // The coroutine reads its captures from this closure, so the stored procedure must outlive a
    // running call; runtime is held by reference and must outlive both.
    specs.push_back({"setConfig",
                     [&runtime, companion, post_main = parts.post_main, limit = parts.main_thread_limit](
                         LocalApiContext, nlohmann::json input) -> asio::awaitable<ProcedureOutcome> {
                         auto config = read_pet_config_input(input);
                         if (!config) {
                             co_return std::unexpected(
                                 surfaces::rpc_error("BAD_REQUEST", "Bad request: " + config.error().message));
                         }
                         // The wait for the main thread blocks: it is done on the blocking pool.
                         auto on_main_thread = [companion, post_main, limit, given = std::move(*config)] {
                             // The job owns copies of the companion pointer and the configuration,
                             // so neither depends on the waiting coroutine's locals.
                             return app::run_main_thread_job_within<Result<PetFloatingConfig>>(
                                 post_main, limit, [companion, given] { return companion->set_config(given); });
                         };
                         auto running = runtime.spawn_blocking(std::move(on_main_thread));
                         auto applied = co_await std::move(running);
                         // Two layers of failure: the outer one says the job did not complete on
                         // the main thread, the inner one, tested below, is set_config's own
                         // error. Only when both succeed does the double dereference reach a
                         // configuration.
                         if (!applied) {
                             co_return std::unexpected(surfaces::rpc_error(
                                 "INTERNAL_SERVER_ERROR", applied.error() == app::MainThreadJobFailure::timed_out
                                                              ? "set pet config: the window's thread did not answer"
                                                              : "set pet config: the window's thread is gone"));
                         }
                         if (!*applied) co_return internal_failure_outcome(applied->error());
                         co_return pet_floating::write_pet_floating_config(**applied);
                     },
                     input_check(read_pet_config_input)});
    return specs;
}

}  // namespace orvane::pet_floating
