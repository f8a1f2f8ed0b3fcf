#pragma once

// The user's voice data in the program: the services voice_data makes (the vocabulary and its
// hydration, the memory profile, the activity statistics and the polish history, the inbox),
// registered as shared objects and handed to the voice core and to polishing, whose personal data
// (profile, hotwords, the "llm.polish" history) is made here over them.

#include <memory>

#include "base/runtime.hpp"
#include "base/state_registry.hpp"
#include "settings_store/settings_store.hpp"
#include "voice_data/activity_stats.hpp"
#include "voice_data/memory_profile.hpp"
#include "voice_data/module.hpp"
#include "voice_data/voice_inbox.hpp"
#include "voice_data/voice_personalization.hpp"
#include "voice_input/seams.hpp"

namespace orvane::app {

using voice_data::VoiceDataServices;

// Makes and registers the voice data's shared objects (the vocabulary's runtime over the
// registry's vocabulary, the profile snapshot, the statistics, the inbox, polishing's personal
// data) and answers them. The program calls it once and hands the answer to whoever needs it; a
// second call stops on the registry's duplicate.
std::shared_ptr<VoiceDataServices> install_voice_data(StateRegistry& registry, Runtime& runtime,
                                                      std::shared_ptr<settings_store::SettingsStore> settings);

}  // namespace orvane::app
