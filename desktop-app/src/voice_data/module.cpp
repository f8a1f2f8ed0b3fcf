#include "voice_data/module.hpp"

#include "surfaces/procedures.hpp"
#include "surfaces/surfaces.hpp"
#include "voice_data/activity_domain.hpp"
#include "voice_data/memory_profile_domain.hpp"
#include "voice_data/procedure_types.hpp"
#include "voice_data/voice_domains.hpp"

namespace orvane::voice_data {

VoiceDataModule::VoiceDataModule(VoiceDataNeeds needs) : needs_(std::move(needs)) {}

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
