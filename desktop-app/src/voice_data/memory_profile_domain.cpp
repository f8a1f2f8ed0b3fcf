/*
 * Builds the three local API procedures that read, patch and clear the memory profile. Each pairs
 * a body made by profile_body with an optional input check. On a call, the body opens the pool,
 * turns the JSON input into a unit of work, and runs that work on a blocking thread once the store
 * is bootstrapped. A failed open or failed work becomes an internal failure outcome; success
 * becomes the profile as JSON text.
 */
#include "voice_data/memory_profile_domain.hpp"

#include <nlohmann/json.hpp>

#include "base/json/procedure_input.hpp"
#include "database/pool.hpp"
#include "voice_data/memory_profile_store.hpp"
#include "surfaces/procedure_forms.hpp"
#include "surfaces/procedures.hpp"

namespace orvane::voice_data {

using surfaces::internal_failure_outcome;
using surfaces::LocalApiContext;
using surfaces::ProcedureBody;
using surfaces::ProcedureOutcome;
using surfaces::ProcedureSpec;

using surfaces::input_check;
using surfaces::internal_failure_outcome;
using surfaces::PoolOpener;

namespace {

using voice_data::MemoryProfile;
using voice_data::MemoryProfileSettingsPatch;

using ProfileWork = std::function<Result<MemoryProfile>(database::DbPool&)>;

// Opens the store, runs `work` on the blocking pool, and answers with the profile it gave.
ProcedureBody profile_body(Runtime& runtime, PoolOpener open_pool, std::function<ProfileWork(nlohmann::json)> make) {
    // The closure holds `runtime` by reference, so the runtime must outlive every body returned
    // here.
    return [&runtime, open_pool = std::move(open_pool), make = std::move(make)](
               LocalApiContext, nlohmann::json input) -> asio::awaitable<ProcedureOutcome> {
        // Awaited values are named first (GCC 12 destroys a temporary inside co_await twice).
        auto opening = open_pool();
        Result<std::shared_ptr<database::DbPool>> opened = co_await std::move(opening);
        if (!opened) co_return internal_failure_outcome(opened.error());
        auto pool = *opened;
        auto work = make(std::move(input));
        // The job holds its own share of the pool, which keeps the pool alive until the work ends.
        auto on_store = [pool, work = std::move(work)]() -> Result<MemoryProfile> {
            // This has to come first: loading or updating settings fails when the settings row it
            // seeds is missing.
            ORVANE_TRY(voice_data::bootstrap_memory_profile_store(*pool));
            return work(*pool);
        };
        auto running = runtime.spawn_blocking(std::move(on_store));
        Result<MemoryProfile> done = co_await std::move(running);
        if (!done) co_return internal_failure_outcome(done.error());
        co_return json::to_text(*done);
    };
}

// Shared by the input check and the updateSettings body, so both accept the same input.
std::expected<MemoryProfileSettingsPatch, json::ProcedureInputError> read_patch(const nlohmann::json& input) {
    return json::decode_procedure_input<MemoryProfileSettingsPatch>(input);
}

}  // namespace

// `open_pool` is copied into each body; moving it into the first would leave none for the others.
std::vector<ProcedureSpec> memory_profile_procedures(Runtime& runtime, PoolOpener open_pool) {
    std::vector<ProcedureSpec> specs;
    specs.push_back({"getProfile",
                     profile_body(runtime, open_pool,
                                  [](nlohmann::json) -> ProfileWork {
                                      return
                                          [](database::DbPool& pool) { return voice_data::load_memory_profile(pool); };
                                  }),
                     nullptr});
    specs.push_back({"updateSettings",
                     profile_body(runtime, open_pool,
                                  [](nlohmann::json input) -> ProfileWork {
                                      // The decoding step accepted it: this read cannot fail.
                                      MemoryProfileSettingsPatch patch =
                                          read_patch(input).value_or(MemoryProfileSettingsPatch{});
                                      // Captured by value because the work runs after this factory
                                      // has returned. A patch holding only polish_enabled = false
                                      // keeps the stored values of the other two switches.
                                      return [patch](database::DbPool& pool) {
                                          return voice_data::update_memory_profile_settings(pool, patch);
                                      };
                                  }),
                     input_check(read_patch)});
    specs.push_back({"clearProfile",
                     profile_body(runtime, open_pool,
                                  [](nlohmann::json) -> ProfileWork {
                                      // Only items are deleted. The switches and the record of
                                      // migrated sources stay, so items already imported do not
                                      // come back.
                                      return [](database::DbPool& pool) {
                                          return voice_data::clear_memory_profile_items(pool);
                                      };
                                  }),
                     nullptr});
    return specs;
}

}  // namespace orvane::voice_data
