#pragma once

// The voice data's entry into the program: its stores as the voice core and polishing take them
// (the vocabulary and its hydration, the memory profile, the activity statistics and the polish
// history, the inbox), made once by `make_voice_data_services`; and its local-API domains over
// them — the memory profile ("memoryProfile"), the recording of a finished voice session
// ("activity"), the voice inbox ("voiceInbox"), the dictionary ("voiceDictionary") and its
// feedback events ("voiceMemory").

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "base/runtime.hpp"
#include "surfaces/procedure_forms.hpp"
#include "voice_data/activity_stats.hpp"

namespace orvane::surfaces {
struct Surfaces;
}
namespace orvane::settings_store {
class SettingsStore;
}
namespace orvane::voice_input {
class AsrPersonalization;
class PolishRecordSink;
}  // namespace orvane::voice_input

namespace orvane::voice_data {

class ActivityStatsStore;
class VoiceInboxStore;
class VoicePersonalizationRuntime;
class MemoryProfileSnapshot;
class VoiceDictionaryState;
struct MemoryProfile;

struct VoiceDataServicesParts {
    // Outlives every task the services start: the runtime stops before the program goes.
    Runtime& runtime;
    // The application database, opened on first use.
    surfaces::PoolOpener open_pool;
    // The settings file: the inbox, and the older vocabulary read once.
    std::shared_ptr<settings_store::SettingsStore> settings;
    // The vocabulary the program holds.
    std::shared_ptr<VoiceDictionaryState> dictionary;
};

struct VoiceDataServices {
    std::shared_ptr<VoicePersonalizationRuntime> personalization;
    std::shared_ptr<MemoryProfileSnapshot> profile;
    std::shared_ptr<ActivityStatsStore> activity;
    // The inbox in the settings file; what an assistant's staged flash note is committed through.
    std::shared_ptr<VoiceInboxStore> inbox;
    // The vocabulary and the profile as every turn's recognition context.
    std::shared_ptr<voice_input::AsrPersonalization> asr;
    // A dictation's polish, finished or failed, as one row of the polish history.
    std::shared_ptr<voice_input::PolishRecordSink> polish_records;
    // The start-up hydration with the profile's first read.
    std::function<asio::awaitable<Result<void>>()> init_voice_personalization;
    // The memory profile read from its store now (its tables made and the older memory imported
    // on first use), the snapshot following it; the store's or the loader's error text otherwise.
    std::function<asio::awaitable<Result<MemoryProfile>>()> load_memory_profile;
    // Writes one row of the polish history in the background; `failure` is logged with the error
    // when it fails.
    std::function<void(PolishActivityRow row, std::string failure)> record_polish_row;
    // The vocabulary's hotword phrases now; none while the vocabulary cannot be read.
    std::function<std::optional<std::vector<std::string>>()> hotword_phrases;
};

// The voice data's services, each made once; the program registers them and hands them on.
std::shared_ptr<VoiceDataServices> make_voice_data_services(VoiceDataServicesParts parts);

struct VoiceDataNeeds {
    // Outlives the local API's requests: the runtime stops before the program goes.
    Runtime& runtime;
    // The application database, opened on first use.
    surfaces::PoolOpener open_pool;
    std::shared_ptr<ActivityStatsStore> activity;
    // Tells the pages a recorded session changed the statistics (its source window).
    std::function<void(const std::string&)> announce_stats_changed;
    std::shared_ptr<VoiceInboxStore> inbox;
    std::shared_ptr<VoicePersonalizationRuntime> personalization;
};

class VoiceDataModule {
public:
    explicit VoiceDataModule(VoiceDataNeeds needs);

    void install(surfaces::Surfaces& surfaces);

private:
    VoiceDataNeeds needs_;
};

}  // namespace orvane::voice_data
