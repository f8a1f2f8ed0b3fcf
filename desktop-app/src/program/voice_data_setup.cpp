#include "program/voice_data_setup.hpp"

#include "database/app_db.hpp"
#include "polish/polish_program.hpp"
#include "voice_data/memory_profile.hpp"
#include "voice_data/voice_dictionary.hpp"
#include "voice_data/voice_inbox.hpp"
#include "voice_data/voice_personalization.hpp"

namespace orvane::app {

namespace {

polish::PolishMemoryProfile polish_memory_of(const voice_data::MemoryProfile& profile) {
    polish::PolishMemoryProfile out;
    out.enabled = profile.settings.enabled;
    out.polish_enabled = profile.settings.polish_enabled;
    // The polish kinds in the prompt order, each line already kept to one line of text.
    auto rendered = voice_data::render_memory_profile_items(
        profile.items,
        {voice_data::MemoryProfileKind::communication_preference, voice_data::MemoryProfileKind::language_input_habit,
         voice_data::MemoryProfileKind::workflow_scenario, voice_data::MemoryProfileKind::terminology,
         voice_data::MemoryProfileKind::boundary},
        24, 3000, false);
    std::size_t start = 0;
    for (const auto& item : rendered.included) {
        std::size_t end = rendered.text.find('\n', start);
        if (end == std::string::npos) end = rendered.text.size();
        out.items.push_back(
            {std::string(voice_data::stored_form(item.kind)), rendered.text.substr(start, end - start)});
        start = end + 1;
    }
    return out;
}

// The profile as polishing takes it, read from the store for this one polish.
asio::awaitable<Result<std::optional<polish::PolishMemoryProfile>>> load_polish_memory(
    std::function<asio::awaitable<Result<voice_data::MemoryProfile>>()> load) {
    auto loading = load();
    Result<voice_data::MemoryProfile> loaded = co_await std::move(loading);
    if (!loaded) co_return std::unexpected(std::move(loaded.error()));
    co_return std::optional<polish::PolishMemoryProfile>(polish_memory_of(*loaded));
}

}  // namespace

std::shared_ptr<VoiceDataServices> install_voice_data(StateRegistry& registry, Runtime& runtime,
                                                      std::shared_ptr<settings_store::SettingsStore> settings) {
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
    personal->memory_profile = [load = services->load_memory_profile] { return load_polish_memory(load); };
    personal->hotword_snapshot = services->hotword_phrases;
    personal->record = [record_row = services->record_polish_row](const polish::PolishActivityRecord& r,
                                                                  std::string_view label) -> Result<void> {
        polish::log_polish_activity_record(r, label);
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
        record_row(std::move(row), "[Polish] Failed to persist " + std::string(label));
        return {};
    };
    registry.manage(personal);
    return services;
}

}  // namespace orvane::app
