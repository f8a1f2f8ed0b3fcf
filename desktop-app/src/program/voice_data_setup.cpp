#include "program/voice_data_setup.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app_core/app_events.hpp"
#include "base/error.hpp"
#include "base/logging.hpp"
#include "base/time_text.hpp"
#include "database/app_db.hpp"
#include "polish/polish_program.hpp"
#include "voice_data/memory_profile_store.hpp"
#include "voice_data/text_rules.hpp"
#include "voice_data/voice_dictionary.hpp"

namespace orvane::app {

namespace {

constexpr std::string_view kVoiceContextLog = "app_lib::voice_context";
constexpr std::string_view kPolishRecordLog = "app_lib::polish";

using voice_data::MemoryProfile;

// Runs blocking database work on the blocking pool and hands back its result.
template <class T, class Work>
asio::awaitable<Result<T>> on_blocking_pool(Runtime& runtime, Work work) {
    auto running = asio::co_spawn(
        runtime.blocking_executor(), [work = std::move(work)]() -> asio::awaitable<Result<T>> { co_return work(); },
        asio::use_awaitable);
    Result<T> result = co_await std::move(running);
    co_return result;
}

asio::awaitable<Result<std::shared_ptr<database::DbPool>>> app_pool(const StateRegistry& registry, Runtime& runtime) {
    auto opening = database::open_app_db_pool(registry, runtime);
    Result<std::shared_ptr<database::DbPool>> pool = co_await std::move(opening);
    co_return pool;
}

// Writes one polish row in the background; `failure` is logged with the error when it fails.
void write_polish_row_in_background(const StateRegistry& registry, Runtime& runtime,
                                    std::shared_ptr<voice_data::ActivityStatsStore> store,
                                    voice_data::PolishActivityRow row, std::string failure) {
    asio::co_spawn(
        runtime.executor(),
        [&registry, &runtime, store, row = std::move(row), failure = std::move(failure)]() -> asio::awaitable<void> {
            auto opened = co_await app_pool(registry, runtime);
            Result<void> written = opened ? Result<void>{} : Result<void>(std::unexpected(opened.error()));
            if (opened) {
                auto pool = *opened;
                auto writing = on_blocking_pool<void>(
                    runtime, [store, pool, row] { return store->record_polish_activity(pool, row); });
                written = co_await std::move(writing);
            }
            if (!written) ORVANE_LOG_WARN(kPolishRecordLog, "{}: {}", failure, written.error().message());
        },
        asio::detached);
}

std::optional<std::vector<std::string>> hotword_phrases(const voice_data::VoiceDictionaryState& dictionary) {
    auto hotwords = voice_data::snapshot_voice_hotwords(dictionary);
    if (!hotwords) return std::nullopt;
    std::vector<std::string> phrases;
    for (auto& hotword : *hotwords) phrases.push_back(std::move(hotword.phrase));
    return phrases;
}

// The vocabulary and the profile as recognition context: both loaded before the turn, read from
// memory while its context is built.
class ProgramAsrPersonalization final : public voice_input::AsrPersonalization {
public:
    ProgramAsrPersonalization(const StateRegistry& registry, Runtime& runtime,
                              std::shared_ptr<voice_data::VoicePersonalizationRuntime> personalization,
                              std::shared_ptr<voice_data::MemoryProfileSnapshot> profile)
        : registry_(registry),
          runtime_(runtime),
          personalization_(std::move(personalization)),
          profile_(std::move(profile)) {}

    asio::awaitable<void> prepare_turn() override {
        auto hydrating = personalization_->init_voice_personalization();
        Result<void> hydrated = co_await std::move(hydrating);
        if (!hydrated) {
            ORVANE_LOG_WARN(kVoiceContextLog, "[VoiceContext] Voice data hydration failed before ASR context: {}",
                            hydrated.error().message());
        }
        auto refreshing = refresh_memory_profile(registry_, runtime_);
        Result<MemoryProfile> refreshed = co_await std::move(refreshing);
        if (!refreshed) {
            ORVANE_LOG_WARN(kVoiceContextLog, "[VoiceContext] Memory profile unavailable for the ASR context: {}",
                            refreshed.error().message());
        }
    }

    std::optional<quor::pipeline::HotwordList> turn_hotwords() override {
        auto phrases = hotword_phrases(*personalization_->dictionary());
        if (!phrases) return std::nullopt;
        quor::pipeline::HotwordList list;
        for (auto& phrase : *phrases) list.entries.push_back({std::move(phrase)});
        return list;
    }

    std::optional<std::string> personalization_profile_hint() override {
        auto profile = profile_->get();
        if (!profile) return std::nullopt;
        return voice_data::render_asr_profile_hint(*profile);
    }

private:
    const StateRegistry& registry_;
    Runtime& runtime_;
    std::shared_ptr<voice_data::VoicePersonalizationRuntime> personalization_;
    std::shared_ptr<voice_data::MemoryProfileSnapshot> profile_;
};

// A dictation's polish, finished or failed, as one row of the polish history.
class StoredPolishRecords final : public voice_input::PolishRecordSink {
public:
    StoredPolishRecords(const StateRegistry& registry, Runtime& runtime,
                        std::shared_ptr<voice_data::ActivityStatsStore> store)
        : registry_(registry), runtime_(runtime), store_(std::move(store)) {}

    void record_polish_activity(const voice_input::PolishRecord& record) override {
        voice_data::PolishActivityRow row;
        row.id = voice_data::new_uuid_text();
        row.template_id = record.template_id;
        row.template_name = record.template_name;
        row.original_text = record.original_text;
        row.result_text = record.result_text;
        row.original_chars = static_cast<std::int64_t>(record.original_chars);
        row.result_chars = static_cast<std::int64_t>(record.result_chars);
        row.status = record.status;
        row.error = record.error;
        row.started_at = record.started_at.empty() ? now_rfc3339() : record.started_at;
        row.ended_at = now_rfc3339();
        row.duration_ms = record.duration_ms;
        const std::string what = record.status == "error" ? "pipeline polish error record" : "pipeline polish record";
        write_polish_row_in_background(registry_, runtime_, store_, std::move(row),
                                       "[Polish] Failed to persist " + what + " session_id=" + record.session_id);
    }

private:
    const StateRegistry& registry_;
    Runtime& runtime_;
    std::shared_ptr<voice_data::ActivityStatsStore> store_;
};

polish::PolishMemoryProfile polish_memory_of(const MemoryProfile& profile) {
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

}  // namespace

asio::awaitable<Result<MemoryProfile>> refresh_memory_profile(const StateRegistry& registry, Runtime& runtime) {
    auto snapshot = registry.get<voice_data::MemoryProfileSnapshot>();
    ORVANE_CO_TRY(auto pool, co_await app_pool(registry, runtime));
    auto loading = on_blocking_pool<MemoryProfile>(runtime, [pool]() -> Result<MemoryProfile> {
        ORVANE_TRY(voice_data::bootstrap_memory_profile_store(*pool));
        return voice_data::load_memory_profile(*pool);
    });
    Result<MemoryProfile> loaded = co_await std::move(loading);
    if (loaded) snapshot->set(*loaded);
    co_return loaded;
}

asio::awaitable<Result<void>> record_voice_session(const StateRegistry& registry, Runtime& runtime,
                                                   voice_input::RecordVoiceSessionInput input) {
    auto store = registry.get<voice_data::ActivityStatsStore>();
    ORVANE_CO_TRY(auto pool, co_await app_pool(registry, runtime));
    auto recording = on_blocking_pool<void>(runtime, [&registry, store, pool, input] {
        return store->record_voice_session(pool, input, [&registry](const std::string& window) {
            // The recording stands whether or not a page hears of it.
            (void)commands::emit_app_event(registry, commands::event::DashboardStatsChanged{window});
        });
    });
    Result<void> recorded = co_await std::move(recording);
    co_return recorded;
}

asio::awaitable<Result<voice_data::DashboardSnapshot>> load_dashboard_snapshot(const StateRegistry& registry,
                                                                               Runtime& runtime) {
    auto store = registry.get<voice_data::ActivityStatsStore>();
    ORVANE_CO_TRY(auto pool, co_await app_pool(registry, runtime));
    auto loading = on_blocking_pool<voice_data::DashboardSnapshot>(
        runtime, [store, pool] { return store->load_dashboard_snapshot(pool); });
    Result<voice_data::DashboardSnapshot> loaded = co_await std::move(loading);
    co_return loaded;
}

std::shared_ptr<VoiceDataServices> install_voice_data(StateRegistry& registry, Runtime& runtime,
                                                      std::shared_ptr<settings_store::SettingsStore> settings) {
    auto services = std::make_shared<VoiceDataServices>();
    voice_data::VoicePersonalizationParts parts;
    parts.open_pool = [&registry, &runtime] { return app_pool(registry, runtime); };
    parts.legacy_dictionary = [settings] { return voice_data::load_legacy_voice_dictionary(*settings); };
    parts.dictionary = registry.get<voice_data::VoiceDictionaryState>();
    parts.blocking = runtime.blocking_executor();
    services->personalization = std::make_shared<voice_data::VoicePersonalizationRuntime>(std::move(parts));
    registry.manage(services->personalization);  // 32, both parts empty
    services->profile = std::make_shared<voice_data::MemoryProfileSnapshot>();
    registry.manage(services->profile);
    services->activity = std::make_shared<voice_data::ActivityStatsStore>();
    registry.manage(services->activity);
    services->inbox = std::make_shared<voice_data::VoiceInboxStore>(settings);
    registry.manage(services->inbox);

    services->asr =
        std::make_shared<ProgramAsrPersonalization>(registry, runtime, services->personalization, services->profile);
    services->polish_records = std::make_shared<StoredPolishRecords>(registry, runtime, services->activity);

    auto personal = std::make_shared<polish::PolishPersonalData>();
    personal->memory_profile = [profile = services->profile]() -> Result<std::optional<polish::PolishMemoryProfile>> {
        auto held = profile->get();
        if (!held) return std::optional<polish::PolishMemoryProfile>{};
        return std::optional<polish::PolishMemoryProfile>(polish_memory_of(*held));
    };
    personal->hotword_snapshot = [dictionary = services->personalization->dictionary()] {
        return hotword_phrases(*dictionary);
    };
    personal->record = [&registry, &runtime, store = services->activity](const polish::PolishActivityRecord& r,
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
        write_polish_row_in_background(registry, runtime, store, std::move(row),
                                       "[Polish] Failed to persist " + std::string(label));
        return {};
    };
    registry.manage(personal);

    services->init_voice_personalization =
        [&registry, &runtime, personalization = services->personalization]() -> asio::awaitable<Result<void>> {
        auto hydrating = personalization->init_voice_personalization();
        Result<void> hydrated = co_await std::move(hydrating);
        // The profile's tables and import come with the start as well; its failure shows again at
        // the first turn that needs it.
        auto refreshing = refresh_memory_profile(registry, runtime);
        Result<MemoryProfile> refreshed = co_await std::move(refreshing);
        if (!refreshed) {
            ORVANE_LOG_WARN(kVoiceContextLog, "[VoiceMemory] Startup memory profile load failed: {}",
                            refreshed.error().message());
        }
        co_return hydrated;
    };
    return services;
}

}  // namespace orvane::app
