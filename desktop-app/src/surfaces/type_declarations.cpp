#include "surfaces/type_declarations.hpp"

#include <array>

#include <nlohmann/json.hpp>

namespace orvane::surfaces {

namespace {

struct TypeDeclarationRow {
    std::string_view full_name;
    std::string_view input;   // empty: no input declared
    std::string_view output;  // empty: no output declared
};

constexpr std::array<TypeDeclarationRow, 58> kTypeDeclarations{{
    {"system.info", "", "LocalApiInfo"},
    {"appSettings.getLocale", "", "text"},
    {"appSettings.setLocale", "SetLocaleInput", "text"},
    {"appSettings.getTheme", "", "text"},
    {"appSettings.setTheme", "SetThemeInput", "text"},
    {"appSettings.getSidebarVisibility", "", "SidebarVisibilityDto"},
    {"appSettings.setSidebarVisibility", "SetSidebarVisibilityInput", "SidebarVisibilityDto"},
    {"appSettings.getOnboardingCompleted", "", "bool?"},
    {"appSettings.setOnboardingCompleted", "SetOnboardingCompletedInput", "bool"},
    {"appSettings.getOnboardingStep", "", "u8?"},
    {"appSettings.setOnboardingStep", "SetOnboardingStepInput", "u8"},
    {"appSettings.resetOnboardingCompleted", "", "bool"},
    {"appSettings.getPreferredAudioInput", "", "PreferredAudioInput"},
    {"appSettings.setPreferredAudioInput", "PreferredAudioInput", "PreferredAudioInput"},
    {"keyflows.list", "", "[Keyflow]"},
    {"keyflows.create", "CreateKeyflowInput", "Keyflow"},
    {"keyflows.update", "UpdateKeyflowInput", "Keyflow"},
    {"keyflows.delete", "DeleteKeyflowInput", ""},
    {"keyflows.validate", "ValidateKeyflowInput", ""},
    {"models.getActive", "", "ActiveModels"},
    {"models.listLlmProviders", "", "[LlmProviderCatalogEntry]"},
    {"activity.recordVoiceSession", "RecordVoiceSessionInput", ""},
    {"activity.getDashboardSnapshot", "", "DashboardSnapshot"},
    {"agentIntegrations.getConfig", "", "AgentProviderIntegrationConfig"},
    {"agentIntegrations.setProviderEnabled", "SetProviderEnabledInput", "AgentProviderIntegrationConfig"},
    {"agentIntegrations.setSurfaceEnabled", "SetSurfaceEnabledInput", "AgentProviderIntegrationConfig"},
    {"agentIntegrations.setTerminalEnabled", "SetTerminalEnabledInput", "AgentProviderIntegrationConfig"},
    {"agentIntegrations.detectClaudeCode", "DetectCliInput", "CliStatus"},
    {"agentIntegrations.detectCodex", "DetectCliInput", "CliStatus"},
    {"agentIntegrations.detectProvider", "DetectProviderInput", "CliStatus"},
    {"agentIntegrations.discoverSurfaces", "DetectCliInput", "[AgentSurfaceStatus]"},
    {"agentIntegrations.getQuotaOverview", "GetQuotaOverviewInput", "AgentQuotaOverview"},
    {"agentSessions.listActive", "", "[ActiveAgentSession]"},
    {"agentSessions.listRecent", "ListRecentAgentSessionsInput", "[RecentAgentSession]"},
    {"agentSessions.listUnified", "ListUnifiedAgentSessionsInput", "[UnifiedAgentSession]"},
    {"agentSessions.listObserved", "ListUnifiedAgentSessionsInput", "[UnifiedAgentSession]"},
    {"agentSessions.getConversation", "GetAgentSessionConversationInput", "AgentSessionConversation"},
    {"localAgent.listSessions", "", "[LocalAgentSession]"},
    {"localAgent.createSession", "CreateLocalAgentSessionInput", "LocalAgentSession"},
    {"localAgent.clearSession", "MutateLocalAgentSessionInput", "LocalAgentSession"},
    {"localAgent.deleteSession", "MutateLocalAgentSessionInput", ""},
    {"localAgent.listMessages", "ListLocalAgentMessagesInput", "[LocalAgentMessage]"},
    {"localAgent.sendMessage", "LocalAgentSendMessageRequest", "LocalAgentSendMessageResponse"},
    {"memoryProfile.getProfile", "", "MemoryProfile"},
    {"memoryProfile.updateSettings", "MemoryProfileSettingsPatch", "MemoryProfile"},
    {"memoryProfile.clearProfile", "", "MemoryProfile"},
    {"voiceInbox.listItems", "", "[VoiceInboxItem]"},
    {"voiceInbox.saveItem", "SaveVoiceInboxItemRequest", "VoiceInboxItem"},
    {"voiceInbox.archiveItem", "ArchiveVoiceInboxItemInput", "[VoiceInboxItem]"},
    {"voiceInbox.prepareExport", "PrepareVoiceInboxExportRequest", "VoiceInboxExportResult"},
    {"voiceDictionary.getConfig", "", "VoiceDictionaryConfig"},
    {"voiceDictionary.setConfig", "VoiceDictionaryConfig", "VoiceDictionaryConfig"},
    {"voiceMemory.listFeedbackEvents", "", "[VoiceMemoryFeedbackEvent]"},
    {"polish.getConfig", "", "PolishConfigDto"},
    {"polish.setConfig", "PolishConfigDto", "PolishConfigDto"},
    {"polish.getDefaultTemplates", "", "[PolishTemplateDto]"},
    {"pet.getConfig", "", "PetFloatingConfig"},
    {"pet.setConfig", "PetFloatingConfig", "PetFloatingConfig"},
}};

}  // namespace

ProcedureTypeSchema::ProcedureTypeSchema(DeclaredTypeShape shape, std::string type_name)
    : shape_(shape), type_name_(std::move(type_name)) {
    if (shape_ == DeclaredTypeShape::named || shape_ == DeclaredTypeShape::list_of_named)
        collection_.push_back(type_name_);
}

nlohmann::json ProcedureTypeSchema::schema_json() const { return nlohmann::json::object(); }

std::unique_ptr<ProcedureTypeSchema> make_procedure_type_schema(std::string_view declared) {
    if (declared.empty()) return nullptr;
    if (declared == "bool?") return std::make_unique<ProcedureTypeSchema>(DeclaredTypeShape::nullable_boolean, "");
    if (declared == "u8?") return std::make_unique<ProcedureTypeSchema>(DeclaredTypeShape::nullable_u8, "");
    if (declared == "text") return std::make_unique<ProcedureTypeSchema>(DeclaredTypeShape::text, "");
    if (declared == "u8") return std::make_unique<ProcedureTypeSchema>(DeclaredTypeShape::u8, "");
    if (declared == "bool") return std::make_unique<ProcedureTypeSchema>(DeclaredTypeShape::boolean, "");
    if (declared.front() == '[' && declared.back() == ']') {
        return std::make_unique<ProcedureTypeSchema>(DeclaredTypeShape::list_of_named,
                                                     std::string(declared.substr(1, declared.size() - 2)));
    }
    return std::make_unique<ProcedureTypeSchema>(DeclaredTypeShape::named, std::string(declared));
}

ProcedureTypeDeclarations procedure_type_declarations(std::string_view full_name) {
    for (const TypeDeclarationRow& row : kTypeDeclarations) {
        if (row.full_name == full_name)
            return {make_procedure_type_schema(row.input), make_procedure_type_schema(row.output)};
    }
    return {};
}

}  // namespace orvane::surfaces
