#pragma once

// The voice data's domains on the router: "voiceInbox" over the inbox in the settings file, and
// "voiceDictionary" and "voiceMemory.listFeedbackEvents" over the personalization
// runtime. The inbox's reads and writes touch the settings file, so they run on the blocking pool.

#include <memory>
#include <vector>

#include "base/runtime.hpp"
#include "surfaces/procedures.hpp"

namespace orvane::voice_data {

class VoiceInboxStore;
class VoicePersonalizationRuntime;

std::vector<surfaces::ProcedureSpec> voice_inbox_procedures(Runtime& runtime, std::shared_ptr<VoiceInboxStore> inbox);

// "getConfig" of "voiceDictionary": the dictionary once its hydration was tried; "setConfig": the
// whole list the user wants, merged with the one in memory and written in one transaction.
std::vector<surfaces::ProcedureSpec> voice_dictionary_procedures(
    std::shared_ptr<VoicePersonalizationRuntime> personalization);
// "listFeedbackEvents" of "voiceMemory": the confirmed corrections, newest first.
std::vector<surfaces::ProcedureSpec> voice_memory_procedures(
    std::shared_ptr<VoicePersonalizationRuntime> personalization);

}  // namespace orvane::voice_data
