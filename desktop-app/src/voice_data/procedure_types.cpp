#include "voice_data/procedure_types.hpp"

#include "surfaces/declared_types.hpp"
#include "voice_data/activity_stats.hpp"
#include "voice_data/memory_profile.hpp"
#include "voice_data/voice_dictionary.hpp"
#include "voice_data/voice_inbox.hpp"
#include "voice_data/voice_personalization.hpp"
#include "voice_input/voice_forms.hpp"

namespace orvane::voice_data {

using surfaces::declared_list_of;
using surfaces::declared_type;

std::vector<surfaces::ProcedureTypesSpec> memory_profile_types() {
    return {{"getProfile", nullptr, declared_type<MemoryProfile>()},
            {"updateSettings", declared_type<MemoryProfileSettingsPatch>(), declared_type<MemoryProfile>()},
            {"clearProfile", nullptr, declared_type<MemoryProfile>()}};
}

std::vector<surfaces::ProcedureTypesSpec> activity_types() {
    auto session = [](json::SchemaRegistry& schemas) {
        return voice_input::describe_record_voice_session_input(schemas);
    };
    return {{"recordVoiceSession", surfaces::declared_type_described_by(session), nullptr},
            {"getDashboardSnapshot", nullptr, declared_type<DashboardSnapshot>()}};
}

std::vector<surfaces::ProcedureTypesSpec> voice_inbox_types() {
    return {
        {"listItems", nullptr, declared_list_of<VoiceInboxItem>()},
        {"saveItem", declared_type<SaveVoiceInboxItemRequest>(), declared_type<VoiceInboxItem>()},
        {"archiveItem", declared_type<ArchiveVoiceInboxItemInput>(), declared_list_of<VoiceInboxItem>()},
        {"prepareExport", declared_type<PrepareVoiceInboxExportRequest>(), declared_type<VoiceInboxExportResult>()}};
}

std::vector<surfaces::ProcedureTypesSpec> voice_dictionary_types() {
    return {{"getConfig", nullptr, declared_type<VoiceDictionaryConfig>()},
            {"setConfig", declared_type<VoiceDictionaryConfig>(), declared_type<VoiceDictionaryConfig>()}};
}

std::vector<surfaces::ProcedureTypesSpec> voice_memory_types() {
    return {{"listFeedbackEvents", nullptr, declared_list_of<VoiceMemoryFeedbackEvent>()}};
}

}  // namespace orvane::voice_data
