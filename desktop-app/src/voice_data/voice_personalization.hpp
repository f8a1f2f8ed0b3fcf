#pragma once

// The vocabulary and feedback tables of the application database, and the one load of the
// vocabulary into the dictionary in memory (the hydration). The runtime caches the prepared
// database and the hydration's outcome: a success is kept for the process (until the local data
// reset); a failure is tried again 30 s later, except a failure to create the tables, which
// stays. The import of the older settings value runs once per database: a marker row records it.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/async/async_mutex.hpp"
#include "base/error.hpp"
#include "base/json/record.hpp"
#include "database/pool.hpp"
#include "settings_store/settings_store.hpp"
#include "voice_data/voice_dictionary.hpp"

namespace orvane::voice_data {

namespace asio = boost::asio;

inline constexpr std::chrono::seconds kHydrationRetryAfter{30};
inline constexpr std::string_view kLegacyVocabularyMarker = "legacy_voice_dictionary_imported";

// The older vocabulary under "voice_dictionary" in the settings file; none when it does not read.
std::optional<LegacyVoiceDictionaryConfig> load_legacy_voice_dictionary(const settings_store::SettingsStore& settings);

// ---- blocking table steps ------------------------------------------------------------------------

Result<void> ensure_voice_personalization_schema(database::DbPool& pool);
// Imports the older list into an empty table once; the number of rows built (0 when the marker
// says it ran, the table holds rows, or there is no older list).
Result<std::size_t> import_legacy_voice_vocabulary(database::DbPool& pool,
                                                   const std::optional<LegacyVoiceDictionaryConfig>& legacy);
Result<void> upsert_voice_vocabulary_terms(database::DbPool& pool, const std::vector<VoiceDictionaryEntry>& entries);
// Every row, ranked: enabled, pinned, rank, usage, position, phrase; undecodable rows left out.
Result<std::vector<VoiceDictionaryEntry>> load_voice_vocabulary_entries(database::DbPool& pool);

struct VoiceMemoryFeedbackEvent {
    std::string id;
    std::optional<std::string> session_id;
    std::string source_window;
    std::string feedback_kind;
    std::string original_text;
    std::string final_text;
    std::optional<std::string> provider;
    std::optional<std::string> model;
    std::optional<std::string> polish_template_id;
    std::optional<std::string> polish_template_name;
    std::optional<std::string> correction_summary;
    std::string status;
    std::optional<std::string> error;
    std::string created_at;
    std::optional<std::string> processed_at;
};
BOOST_DESCRIBE_STRUCT(VoiceMemoryFeedbackEvent, (),
                      (id, session_id, source_window, feedback_kind, original_text, final_text, provider, model,
                       polish_template_id, polish_template_name, correction_summary, status, error, created_at,
                       processed_at))
json::RecordSpec json_spec(const VoiceMemoryFeedbackEvent*);

// The confirmed events with an original text, newest first.
Result<std::vector<VoiceMemoryFeedbackEvent>> load_voice_memory_feedback_events(database::DbPool& pool);

// ---- the runtime -------------------------------------------------------------------------------

struct VoicePersonalizationParts {
    // The application database pool (opened on first use).
    std::function<asio::awaitable<Result<std::shared_ptr<database::DbPool>>>()> open_pool;
    // The older vocabulary in the settings file, when it reads (blocking).
    std::function<std::optional<LegacyVoiceDictionaryConfig>()> legacy_dictionary;
    std::shared_ptr<VoiceDictionaryState> dictionary;
    asio::any_io_executor blocking;
    std::function<std::chrono::steady_clock::time_point()> clock;
};

class VoicePersonalizationRuntime {
public:
    explicit VoicePersonalizationRuntime(VoicePersonalizationParts parts);

    // The hydration: the tables, the older list's import and the load into the dictionary, once.
    asio::awaitable<Result<void>> init_voice_personalization();
    // The prepared database (tables created), or the error text.
    asio::awaitable<Result<std::shared_ptr<database::DbPool>>> voice_personalization_pool();

    // A copy of the dictionary in memory, after a hydration attempt (logged when it fails).
    asio::awaitable<VoiceDictionaryConfig> hydrate_voice_dictionary();
    // Saves the whole list the user wants; one save at a time from normalising to the swap.
    asio::awaitable<Result<VoiceDictionaryConfig>> save_voice_dictionary(VoiceDictionaryConfig requested);
    // The feedback listing: empty (and logged) when the hydration failed.
    asio::awaitable<Result<std::vector<VoiceMemoryFeedbackEvent>>> list_voice_memory_feedback_events();

    // The local data reset: both slots emptied (the database handle let go), one after the other,
    // and the dictionary in memory emptied.
    asio::awaitable<void> reset();

    const std::shared_ptr<VoiceDictionaryState>& dictionary() const { return parts_.dictionary; }

private:
    template <class T>
    struct Cached {
        Result<T> outcome;
        std::chrono::steady_clock::time_point at;
        bool permanent = false;
    };
    bool still_fresh(bool ok, bool permanent, std::chrono::steady_clock::time_point at) const;

    VoicePersonalizationParts parts_;
    async::AsyncLocked<std::optional<Cached<void>>> hydration_result_;
    async::AsyncLocked<std::optional<Cached<std::shared_ptr<database::DbPool>>>> cached_pool_;
    async::AsyncMutex save_lock_;
};

}  // namespace orvane::voice_data
