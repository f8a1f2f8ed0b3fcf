/*
 * Makes the voice data services, registers their shared parts and builds polishing's personal data
 * over them. Polishing then reaches the user's data through three callbacks: one loads and renders
 * the memory profile, one gives the hotword phrases, and one logs a finished polish and hands it
 * on as a history row. The vocabulary state has to be in the registry beforehand, since the
 * services are built around it.
 */
#include "program/voice_data_setup.hpp"

#include "database/app_db.hpp"
#include "polish/polish_program.hpp"
#include "voice_data/memory_profile.hpp"
#include "voice_data/voice_dictionary.hpp"
#include "voice_data/voice_inbox.hpp"
#include "voice_data/voice_personalization.hpp"

namespace orvane::app {

namespace {

// The memory block polishing gives the prompt, rendered from the profile read from the store for
// this one polish: the rendered lines as they are (the polish kinds, at most 24 items within 3000
// characters, no ids), none when a switch is off or no item fits.
asio::awaitable<Result<std::optional<std::string>>> load_polish_memory(
    std::function<asio::awaitable<Result<voice_data::MemoryProfile>>()> load) {
    // The loader is a by-value parameter, so it lives in this coroutine's frame until the load has
    // finished; a reference to the caller's copy could dangle across the wait.
    auto loading = load();
    Result<voice_data::MemoryProfile> loaded = co_await std::move(loading);
    // A failed load is passed on as an error, which keeps it apart from a successful answer with
    // no memory block.
    if (!loaded) co_return std::unexpected(std::move(loaded.error()));
    co_return voice_data::render_polish_profile(*loaded);
}

}  // namespace

std::shared_ptr<VoiceDataServices> install_voice_data(StateRegistry& registry, Runtime& runtime,
                                                      std::shared_ptr<settings_store::SettingsStore> settings) {
    // The pool opener keeps references to the registry and the runtime, so both must outlive these
    // services.
    auto services = voice_data::make_voice_data_services(
        {.runtime = runtime,
         .open_pool = [&registry, &runtime] { return database::open_app_db_pool(registry, runtime); },
         .settings = std::move(settings),
         .dictionary = registry.get<voice_data::VoiceDictionaryState>()});
    registry.manage(services->personalization);  // 32, both parts empty
    registry.manage(services->profile);
    registry.manage(services->activity);
    registry.manage(services->inbox);

    auto personal = std::make_shared<polish::PolishPersonalData>();
    // Loads the profile again on each call, so nothing rendered for one polish is reused for the
    // next.
    personal->memory_block = [load = services->load_memory_profile] { return load_polish_memory(load); };
    personal->hotword_snapshot = services->hotword_phrases;
    // Logs first and then hands over the row, so the log line is written even if storing fails.
    // The answer is success in either case: a history problem does not turn a finished polish into
    // a failed one.
    personal->record = [record_row = services->record_polish_row](const polish::PolishActivityRecord& r,
                                                                  std::string_view label) -> Result<void> {
        polish::log_polish_activity_record(r, label);
        // The values are matched by position, so their order must follow the row's members;
        // swapping two neighbouring texts would still compile. The character counts are cast
        // because braces refuse a narrowing conversion.
        voice_data::PolishActivityRow row{r.id,
                                          r.template_id,
                                          r.template_name,
                                          r.llm_provider,
                                          r.llm_model,
                                          r.original_text,
                                          r.result_text,
                                          static_cast<std::int64_t>(r.original_chars),
                                          static_cast<std::int64_t>(r.result_chars),
                                          r.status,
                                          r.error,
                                          r.started_at,
                                          r.ended_at,
                                          r.duration_ms};
        // The text goes along as the message for a failed store; a label "result" gives "[Polish]
        // Failed to persist result".
        record_row(std::move(row), "[Polish] Failed to persist " + std::string(label));
        return {};
    };
    // Registered after its callbacks are set, so whoever finds it in the registry finds it
    // complete.
    registry.manage(personal);
    return services;
}

}  // namespace orvane::app
