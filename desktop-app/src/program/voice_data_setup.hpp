#pragma once

// The user's voice data in the program: the vocabulary and its hydration ("voice_data" at
// start-up), the memory profile, the activity statistics and the polish history, registered as
// shared objects and handed to the voice core (hotwords and the profile hint of every turn, the
// pipeline's polish records) and to polishing (profile, hotwords, the "llm.polish" history).

#include <functional>
#include <memory>

#include "base/error.hpp"
#include "base/runtime.hpp"
#include "base/state_registry.hpp"
#include "settings_store/settings_store.hpp"
#include "voice_data/activity_stats.hpp"
#include "voice_data/memory_profile.hpp"
#include "voice_data/voice_inbox.hpp"
#include "voice_data/voice_personalization.hpp"
#include "voice_input/seams.hpp"

namespace orvane::app {

struct VoiceDataServices {
    std::shared_ptr<voice_data::VoicePersonalizationRuntime> personalization;
    std::shared_ptr<voice_data::MemoryProfileSnapshot> profile;
    std::shared_ptr<voice_data::ActivityStatsStore> activity;
    // The inbox in the settings file; what an assistant's staged flash note is committed through.
    std::shared_ptr<voice_data::VoiceInboxStore> inbox;
    std::shared_ptr<voice_input::AsrPersonalization> asr;
    std::shared_ptr<voice_input::PolishRecordSink> polish_records;
    // The start-up hydration with the profile's first read.
    std::function<asio::awaitable<Result<void>>()> init_voice_personalization;
};

// Registers the voice data's shared objects (the vocabulary's runtime over the registry's
// vocabulary, the profile snapshot, the statistics, the inbox, polishing's personal data) and
// answers them. The program calls it once and hands the answer to whoever needs it; a second call
// stops on the registry's duplicate.
std::shared_ptr<VoiceDataServices> install_voice_data(StateRegistry& registry, Runtime& runtime,
                                                      std::shared_ptr<settings_store::SettingsStore> settings);

// The memory profile read again (store created and imported on first use) into the snapshot.
asio::awaitable<Result<voice_data::MemoryProfile>> refresh_memory_profile(const StateRegistry& registry,
                                                                          Runtime& runtime);

// A finished voice session recorded with its day, then "dashboard-stats-changed" to the pages.
asio::awaitable<Result<void>> record_voice_session(const StateRegistry& registry, Runtime& runtime,
                                                   voice_input::RecordVoiceSessionInput input);
asio::awaitable<Result<voice_data::DashboardSnapshot>> load_dashboard_snapshot(const StateRegistry& registry,
                                                                               Runtime& runtime);

}  // namespace orvane::app
