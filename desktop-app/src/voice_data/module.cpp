/*
 * Puts the stored voice data behind the interfaces that dictation turns and the local API use.
 * Database work opens the pool first, then moves the blocking call to the blocking executor and
 * returns to the awaiting coroutine with a `Result`. `make_voice_data_services` builds the shared
 * stores once and hands the same pointers to the recognition context, the polish sink and the
 * callable fields, so a profile loaded through one is seen through the others. A turn awaits
 * `prepare_turn` first and then reads its hint from memory. Failures on the turn and polish paths
 * are logged and do not stop dictation. `VoiceDataModule` registers the procedures and their types
 * with the router.
 */
#include "voice_data/module.hpp"

#include <mutex>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/logging.hpp"
#include "base/time_text.hpp"
#include "surfaces/procedures.hpp"
#include "surfaces/surfaces.hpp"
#include "voice_data/activity_domain.hpp"
#include "voice_data/memory_profile.hpp"
#include "voice_data/memory_profile_domain.hpp"
#include "voice_data/memory_profile_store.hpp"
#include "voice_data/procedure_types.hpp"
#include "voice_data/text_rules.hpp"
#include "voice_data/voice_dictionary.hpp"
#include "voice_data/voice_domains.hpp"
#include "voice_data/voice_inbox.hpp"
#include "voice_data/voice_personalization.hpp"
#include "voice_input/seams.hpp"

namespace orvane::voice_data {

namespace {

// Failures while reading the profile or the vocabulary go under this log name; failed polish
// writes go under the next one.
constexpr std::string_view kVoiceContextLog = "app_lib::voice_context";
constexpr std::string_view kPolishRecordLog = "app_lib::polish";

// Runs blocking database work on the blocking pool and hands back its result.
template <class T, class Work>
asio::awaitable<Result<T>> on_blocking_pool(Runtime& runtime, Work work) {
    // `work` is moved into the spawned coroutine's closure, so whatever it captured lives until
    // the job ends. The awaiting coroutine is suspended meanwhile and does not hold up its own
    // thread. An exception thrown by `work` is rethrown at the `co_await`, while an ordinary
    // failure comes back inside the `Result`.
    auto running = asio::co_spawn(
        runtime.blocking_executor(), [work = std::move(work)]() -> asio::awaitable<Result<T>> { co_return work(); },
        asio::use_awaitable);
    Result<T> result = co_await std::move(running);
    co_return result;
}

// The opener is taken by value, so it stays in this coroutine's frame while the opening is
// pending, even if the caller's copy is gone by then.
asio::awaitable<Result<std::shared_ptr<database::DbPool>>> open_app_pool(surfaces::PoolOpener open_pool) {
    auto opening = open_pool();
    Result<std::shared_ptr<database::DbPool>> pool = co_await std::move(opening);
    co_return pool;
}

// Writes one polish row in the background; `failure` is logged with the error when it fails.
void write_polish_row_in_background(Runtime& runtime, surfaces::PoolOpener open_pool,
                                    std::shared_ptr<ActivityStatsStore> store, PolishActivityRow row,
                                    std::string failure) {
    // Detached: the caller returns at once and gets no result, so the log line at the end is the
    // one report of a failure. The closure owns the opener, the store, the row and the text, but
    // holds `runtime` by reference, so the runtime must outlive the write.
    asio::co_spawn(
        runtime.executor(),
        [&runtime, open_pool = std::move(open_pool), store, row = std::move(row),
         failure = std::move(failure)]() -> asio::awaitable<void> {
            auto opened = co_await open_app_pool(open_pool);
            // Starts out as the opening error, if there is one, so that a failed opening and a
            // failed write reach the same log line.
            Result<void> written = opened ? Result<void>{} : Result<void>(std::unexpected(opened.error()));
            if (opened) {
                auto pool = *opened;
                // The job copies the pool and store pointers and the row, which keeps them valid
                // on the blocking thread.
                auto writing = on_blocking_pool<void>(
                    runtime, [store, pool, row] { return store->record_polish_activity(pool, row); });
                written = co_await std::move(writing);
            }
            if (!written) ORVANE_LOG_WARN(kPolishRecordLog, "{}: {}", failure, written.error().message());
        },
        asio::detached);
}

// An empty optional means the snapshot gave no hotword list at all; a list without entries comes
// back as an empty vector. Callers pass that difference on.
std::optional<std::vector<std::string>> hotword_phrases_of(const VoiceDictionaryState& dictionary) {
    auto hotwords = snapshot_voice_hotwords(dictionary);
    if (!hotwords) return std::nullopt;
    std::vector<std::string> phrases;
    for (auto& hotword : *hotwords) phrases.push_back(std::move(hotword.phrase));
    return phrases;
}

// Where reading the memory profile failed: making its store ready (the database, its tables, the
// first import) or reading the profile from it.
enum class ProfileReadStage { store, profile };
// The stage lets `profile_for_asr_context` choose its log text; `refresh_memory_profile` drops it
// and passes on the bare error.
struct ProfileReadFailure {
    ProfileReadStage stage;
    Error error;
};

// The memory profile read again (store created and imported on first use) into the snapshot.
asio::awaitable<std::expected<MemoryProfile, ProfileReadFailure>> read_memory_profile(
    Runtime& runtime, surfaces::PoolOpener open_pool, std::shared_ptr<MemoryProfileSnapshot> snapshot,
    LegacyImport import = LegacyImport::if_not_done) {
    using Failed = std::unexpected<ProfileReadFailure>;
    // Three awaited steps in a fixed order: open, bootstrap, load. The tables must exist before
    // the load reads them, and the first failure ends the read with its stage. The snapshot is
    // touched only after the last step, so a failed read leaves the earlier profile in it.
    auto opening = open_app_pool(std::move(open_pool));
    Result<std::shared_ptr<database::DbPool>> opened = co_await std::move(opening);
    if (!opened) co_return Failed({ProfileReadStage::store, opened.error()});
    // Runs on each read, not just the first, so a turn can still create the store when the attempt
    // at program start failed.
    auto bootstrapping = on_blocking_pool<void>(
        runtime, [pool = *opened, import]() -> Result<void> { return bootstrap_memory_profile_store(*pool, import); });
    Result<void> ready = co_await std::move(bootstrapping);
    if (!ready) co_return Failed({ProfileReadStage::store, ready.error()});
    auto loading = on_blocking_pool<MemoryProfile>(
        runtime, [pool = *opened]() -> Result<MemoryProfile> { return load_memory_profile(*pool); });
    Result<MemoryProfile> loaded = co_await std::move(loading);
    if (!loaded) co_return Failed({ProfileReadStage::profile, loaded.error()});
    // Must come before the return below, which moves the profile out of `loaded`.
    snapshot->set(*loaded);
    co_return std::move(*loaded);
}

// The first `error()` is the accessor of the expected value, the `.error` after it the field of
// `ProfileReadFailure`.
asio::awaitable<Result<MemoryProfile>> refresh_memory_profile(Runtime& runtime, surfaces::PoolOpener open_pool,
                                                              std::shared_ptr<MemoryProfileSnapshot> snapshot,
                                                              LegacyImport import = LegacyImport::if_not_done) {
    auto reading = read_memory_profile(runtime, std::move(open_pool), std::move(snapshot), import);
    auto read = co_await std::move(reading);
    if (!read) co_return std::unexpected(std::move(read).error().error);
    co_return std::move(*read);
}

// The profile for one turn's recognition context. Either failure is logged with its own text and
// leaves the hint out; the turn goes on without it.
asio::awaitable<std::optional<MemoryProfile>> profile_for_asr_context(Runtime& runtime, surfaces::PoolOpener open_pool,
                                                                      std::shared_ptr<MemoryProfileSnapshot> snapshot) {
    auto reading = read_memory_profile(runtime, std::move(open_pool), std::move(snapshot));
    auto read = co_await std::move(reading);
    if (read) co_return std::move(*read);
    if (read.error().stage == ProfileReadStage::store)
        ORVANE_LOG_WARN(kVoiceContextLog, "[VoiceContext] Personalization store unavailable: {}",
                        read.error().error.message());
    else
        ORVANE_LOG_WARN(kVoiceContextLog, "[VoiceContext] Personalization profile unavailable: {}",
                        read.error().error.message());
    co_return std::nullopt;
}

// The vocabulary's hydration with the profile's first read. The profile's tables and import come
// with the start as well; its failure shows again at the first turn that needs it.
asio::awaitable<Result<void>> hydrate_at_start(Runtime& runtime, surfaces::PoolOpener open_pool,
                                               std::shared_ptr<VoicePersonalizationRuntime> personalization,
                                               std::shared_ptr<MemoryProfileSnapshot> profile) {
    // The vocabulary goes first and its result is kept, not acted on, so the profile is read even
    // when the hydration failed.
    auto hydrating = personalization->init_voice_personalization();
    Result<void> hydrated = co_await std::move(hydrating);
    // The one place older memory rows an earlier import could not read are tried again.
    auto refreshing =
        refresh_memory_profile(runtime, std::move(open_pool), std::move(profile), LegacyImport::retry_unread);
    Result<MemoryProfile> refreshed = co_await std::move(refreshing);
    if (!refreshed) {
        ORVANE_LOG_WARN(kVoiceContextLog, "[VoiceMemory] Startup memory profile load failed: {}",
                        refreshed.error().message());
    }
    // The vocabulary's result alone decides what the caller sees; a profile failure ends in the
    // warning above.
    co_return hydrated;
}

// The vocabulary and the profile as recognition context: both loaded before the turn, read from
// memory while its context is built. A profile that could not be read gives no hint for the turn.
class StoredAsrPersonalization final : public voice_input::AsrPersonalization {
public:
    // `runtime` is kept as a reference and must outlive this object; the other parts are shared or
    // owned copies.
    StoredAsrPersonalization(Runtime& runtime, surfaces::PoolOpener open_pool,
                             std::shared_ptr<VoicePersonalizationRuntime> personalization,
                             std::shared_ptr<MemoryProfileSnapshot> profile)
        : runtime_(runtime),
          open_pool_(std::move(open_pool)),
          personalization_(std::move(personalization)),
          profile_(std::move(profile)) {}

    // Await this before asking for the turn's hint, and keep the object alive until it completes,
    // since the coroutine works on its members. Neither a failed hydration nor a failed profile
    // read is returned to the caller.
    asio::awaitable<void> prepare_turn() override {
        auto hydrating = personalization_->init_voice_personalization();
        Result<void> hydrated = co_await std::move(hydrating);
        if (!hydrated) {
            ORVANE_LOG_WARN(kVoiceContextLog, "[VoiceContext] Voice data hydration failed before ASR context: {}",
                            hydrated.error().message());
        }
        // The opener and the snapshot pointer are copied, not moved, because the next turn needs
        // them again.
        auto reading = profile_for_asr_context(runtime_, open_pool_, profile_);
        std::optional<MemoryProfile> profile = co_await std::move(reading);
        std::optional<std::string> hint = profile ? render_asr_profile_hint(*profile) : std::nullopt;
        // Locked after the last `co_await`: the coroutine may resume on another thread, and a
        // `std::mutex` must be unlocked by the thread that locked it.
        std::lock_guard lock(hint_mutex_);
        // Assigned even when empty. If turn 1 produced a hint and the read for turn 2 fails, turn
        // 2 gets no hint instead of the one from turn 1.
        hint_ = std::move(hint);
    }

    // Reads the dictionary at the moment of the call, unlike the hint, which is fixed in
    // `prepare_turn`. No snapshot gives no list, which differs from an empty list.
    std::optional<quor::pipeline::HotwordList> turn_hotwords() override {
        auto phrases = hotword_phrases_of(*personalization_->dictionary());
        if (!phrases) return std::nullopt;
        quor::pipeline::HotwordList list;
        for (auto& phrase : *phrases) list.entries.push_back({std::move(phrase)});
        return list;
    }

    // Returns a copy made under the lock, so a later `prepare_turn` cannot change it in the
    // caller's hands. Empty until a turn has been prepared.
    std::optional<std::string> personalization_profile_hint() override {
        std::lock_guard lock(hint_mutex_);
        return hint_;
    }

private:
    Runtime& runtime_;
    surfaces::PoolOpener open_pool_;
    std::shared_ptr<VoicePersonalizationRuntime> personalization_;
    std::shared_ptr<MemoryProfileSnapshot> profile_;
    // Guards `hint_` alone, which `prepare_turn` writes and `personalization_profile_hint` reads.
    std::mutex hint_mutex_;
    std::optional<std::string> hint_;  // the last prepared turn's
};

// A dictation's polish, finished or failed, as one row of the polish history.
class StoredPolishRecords final : public voice_input::PolishRecordSink {
public:
    explicit StoredPolishRecords(std::function<void(PolishActivityRow, std::string)> record)
        : record_(std::move(record)) {}

    // Fills a row on the calling thread and hands it to `record_`; with the callback set up in
    // `make_voice_data_services`, the write then runs in the background.
    void record_polish_activity(const voice_input::PolishRecord& record) override {
        PolishActivityRow row;
        // A new id for each call, so two records of the same session become separate rows.
        row.id = new_uuid_text();
        row.template_id = record.template_id;
        row.template_name = record.template_name;
        row.llm_provider = record.llm_provider;
        row.llm_model = record.llm_model;
        row.original_text = record.original_text;
        row.result_text = record.result_text;
        row.original_chars = static_cast<std::int64_t>(record.original_chars);
        row.result_chars = static_cast<std::int64_t>(record.result_chars);
        row.status = record.status;
        row.error = record.error;
        // A record without a start time gets the present one. The duration is taken from the
        // record and not worked out from the two times: with no start and a `duration_ms` of 1200,
        // the times nearly coincide while the duration stays 1200.
        row.started_at = record.started_at.empty() ? now_rfc3339() : record.started_at;
        row.ended_at = now_rfc3339();
        row.duration_ms = record.duration_ms;
        // Changes the wording of the log text only; the row carries the status itself. A failed
        // write for session "s1" with status "error" logs "[Polish] Failed to persist pipeline
        // polish error record session_id=s1", followed by the error's message.
        const std::string what = record.status == "error" ? "pipeline polish error record" : "pipeline polish record";
        record_(std::move(row), "[Polish] Failed to persist " + what + " session_id=" + record.session_id);
    }

private:
    std::function<void(PolishActivityRow, std::string)> record_;
};

}  // namespace

// The order matters: the personalization, the snapshot and the activity store are created before
// the objects and closures that copy their pointers. The runtime is held by reference throughout
// and must outlive the returned services and any copy of their callables.
std::shared_ptr<VoiceDataServices> make_voice_data_services(VoiceDataServicesParts parts) {
    auto services = std::make_shared<VoiceDataServices>();
    VoicePersonalizationParts personalization;
    personalization.open_pool = parts.open_pool;
    // Wrapped in a callable, so the older dictionary is not read here but when the personalization
    // asks for it.
    personalization.legacy_dictionary = [settings = parts.settings] { return load_legacy_voice_dictionary(*settings); };
    personalization.dictionary = parts.dictionary;
    personalization.blocking = parts.runtime.blocking_executor();
    services->personalization = std::make_shared<VoicePersonalizationRuntime>(std::move(personalization));
    services->profile = std::make_shared<MemoryProfileSnapshot>();
    services->activity = std::make_shared<ActivityStatsStore>();
    services->inbox = std::make_shared<VoiceInboxStore>(parts.settings);
    services->asr = std::make_shared<StoredAsrPersonalization>(parts.runtime, parts.open_pool,
                                                               services->personalization, services->profile);
    // Captures the activity store and not `services`: a closure stored in `services` that also
    // owned it would form a cycle and keep it from being freed.
    services->record_polish_row = [&runtime = parts.runtime, open_pool = parts.open_pool, store = services->activity](
                                      PolishActivityRow row, std::string failure) {
        write_polish_row_in_background(runtime, open_pool, store, std::move(row), std::move(failure));
    };
    // The sink takes its own copy of the callable, so `record_polish_row` must be set by now; an
    // empty `std::function` would throw at the first record.
    services->polish_records = std::make_shared<StoredPolishRecords>(services->record_polish_row);
    services->hotword_phrases = [dictionary = services->personalization->dictionary()] {
        return hotword_phrases_of(*dictionary);
    };
    // The closure copies its captures into the coroutine's parameters, so the returned awaitable
    // does not depend on the closure staying alive. Uses the default import mode, which leaves
    // unread older rows alone.
    services->load_memory_profile = [&runtime = parts.runtime, open_pool = parts.open_pool,
                                     profile = services->profile] {
        return refresh_memory_profile(runtime, open_pool, profile);
    };
    // Meant for the program start: unlike `load_memory_profile`, it also retries older rows that
    // could not be read, and it hydrates the vocabulary first.
    services->init_voice_personalization = [&runtime = parts.runtime, open_pool = parts.open_pool,
                                            personalization = services->personalization, profile = services->profile] {
        return hydrate_at_start(runtime, open_pool, personalization, profile);
    };
    return services;
}

VoiceDataModule::VoiceDataModule(VoiceDataNeeds needs) : needs_(std::move(needs)) {}

// Each name is registered twice, here with its procedures and below with its types. The two
// spellings must stay the same, so a new or renamed group needs both lines changed.
void VoiceDataModule::install(surfaces::Surfaces& surfaces) {
    surfaces::ProcedureRouter& router = surfaces.local_api;
    router.provide("memoryProfile", memory_profile_procedures(needs_.runtime, needs_.open_pool));
    router.provide("activity", activity_recording_procedures(needs_.runtime, needs_.open_pool, needs_.activity,
                                                             needs_.announce_stats_changed));
    router.provide("voiceInbox", voice_inbox_procedures(needs_.runtime, needs_.inbox));
    router.provide("voiceDictionary", voice_dictionary_procedures(needs_.personalization));
    router.provide("voiceMemory", voice_memory_procedures(needs_.personalization));
    router.describe("memoryProfile", memory_profile_types());
    router.describe("activity", activity_types());
    router.describe("voiceInbox", voice_inbox_types());
    router.describe("voiceDictionary", voice_dictionary_types());
    router.describe("voiceMemory", voice_memory_types());
}

}  // namespace orvane::voice_data
