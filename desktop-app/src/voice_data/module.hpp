#pragma once

// The voice data's entry into the program: its local-API domains over the stores the program
// made — the memory profile ("memoryProfile"), the recording of a finished voice session
// ("activity"), the voice inbox ("voiceInbox"), the dictionary ("voiceDictionary") and its
// feedback events ("voiceMemory").

#include <functional>
#include <memory>
#include <string>

#include "base/runtime.hpp"
#include "surfaces/procedure_forms.hpp"

namespace orvane::surfaces {
struct Surfaces;
}

namespace orvane::voice_data {

class ActivityStatsStore;
class VoiceInboxStore;
class VoicePersonalizationRuntime;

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
