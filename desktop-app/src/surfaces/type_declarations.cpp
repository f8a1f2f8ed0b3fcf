/*
 * Maps a procedure's full name to holders describing its declared input and output. The table
 * writes each type in a small text notation, which make_procedure_type_schema parses into a shape
 * and a type name; procedure_type_declarations looks up the row and parses both columns. A holder
 * made this way has a real schema only if it is a primitive. For a named type or a list it carries
 * the name and empty objects, and the four-argument constructor is the way to make one with a
 * description and definitions.
 */
#include "surfaces/type_declarations.hpp"

#include <array>

#include <nlohmann/json.hpp>

#include "surfaces/declared_types.hpp"

namespace orvane::surfaces {

namespace {

// Both type columns use the notation that make_procedure_type_schema reads.
struct TypeDeclarationRow {
    std::string_view full_name;
    std::string_view input;   // empty: no input declared
    std::string_view output;  // empty: no output declared
};

// The size is written out and must follow the rows: one row too many fails to compile, while one
// too few leaves a blank row at the end. Names are matched exactly, including case, and the first
// match wins, so a second row for the same procedure would have no effect.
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

namespace {

// The primitives are described here: they belong to no module.
nlohmann::json primitive_schema(DeclaredTypeShape shape) {
    // Shared by the plain and the nullable number, so both keep the range 0 to 255.
    const nlohmann::json u8 = {{"type", "integer"}, {"format", "uint8"}, {"minimum", 0}, {"maximum", 255}};
    switch (shape) {
        // The inner braces become a JSON array, since their elements are plain strings and not
        // key-value pairs: {"type":["boolean","null"]}.
        case DeclaredTypeShape::nullable_boolean: return {{"type", {"boolean", "null"}}};
        case DeclaredTypeShape::nullable_u8: return {{"oneOf", {u8, {{"type", "null"}}}}};
        case DeclaredTypeShape::text: return {{"type", "string"}};
        case DeclaredTypeShape::u8: return u8;
        case DeclaredTypeShape::boolean: return {{"type", "boolean"}};
        case DeclaredTypeShape::named:
        case DeclaredTypeShape::list_of_named: break;
    }
    // Reached by the two named shapes, whose schemas cannot be known here.
    return nlohmann::json::object();
}

// Tests by exclusion, so a shape added to the enumeration counts as primitive at once. It then
// needs its own case in primitive_schema, or its holder reports itself described with an empty
// schema.
bool is_primitive(DeclaredTypeShape shape) {
    return shape != DeclaredTypeShape::named && shape != DeclaredTypeShape::list_of_named;
}

}  // namespace

// "[Keyflow]" arrives here as list_of_named with "Keyflow", giving the collection {"Keyflow"} with
// {} as both description and definitions. Both pointers are set on each path, which lets the
// accessors dereference them without a check.
ProcedureTypeSchema::ProcedureTypeSchema(DeclaredTypeShape shape, std::string type_name)
    : shape_(shape), type_name_(std::move(type_name)) {
    if (!is_primitive(shape_)) {
        collection_.push_back(type_name_);
        description_ = std::make_unique<const nlohmann::json>(nlohmann::json::object());
    } else {
        description_ = std::make_unique<const nlohmann::json>(primitive_schema(shape_));
    }
    definitions_ = std::make_unique<const nlohmann::json>(nlohmann::json::object());
}

// Suits named types and lists: described() judges them by `definitions`, and a value that is not
// an object leaves the collection empty.
ProcedureTypeSchema::ProcedureTypeSchema(DeclaredTypeShape shape, std::string type_name, nlohmann::json description,
                                         nlohmann::json definitions)
    : shape_(shape), type_name_(std::move(type_name)) {
    // The declared type first, then the others it reaches by name.
    if (definitions.is_object()) {
        if (definitions.contains(type_name_)) collection_.push_back(type_name_);
        // A default nlohmann::json object iterates in key order, so definitions A, B and C with
        // the type name B give the collection B, A, C.
        for (const auto& [name, definition] : definitions.items()) {
            if (name != type_name_) collection_.push_back(name);
        }
    }
    // The moves come last because the loop above reads `definitions`; a moved-from JSON value is
    // null and would leave the collection empty.
    description_ = std::make_unique<const nlohmann::json>(std::move(description));
    definitions_ = std::make_unique<const nlohmann::json>(std::move(definitions));
}

// Defined here, where nlohmann::json is complete: the header sees only its forward declaration,
// and unique_ptr cannot delete an incomplete type.
ProcedureTypeSchema::~ProcedureTypeSchema() = default;

// empty() holds for null as well as {}, so a named type counts as described once it has at least
// one definition. The description itself is not looked at.
bool ProcedureTypeSchema::described() const { return is_primitive(shape_) || !definitions_->empty(); }
const nlohmann::json& ProcedureTypeSchema::description() const { return *description_; }
const nlohmann::json& ProcedureTypeSchema::definitions() const { return *definitions_; }

nlohmann::json ProcedureTypeSchema::schema_json() const { return nlohmann::json::object(); }

// Extracts the type name from a reference, the text after kDeclaredTypeRefPrefix. The result is
// empty for a value that is not a reference, for one with another prefix, and for the bare prefix.
std::string declared_type_name(const nlohmann::json& reference) {
    // contains() has to come before the lookup: operator[] on a const JSON object requires the key
    // to exist.
    if (!reference.is_object() || !reference.contains("$ref") || !reference["$ref"].is_string()) return "";
    const std::string ref = reference["$ref"].get<std::string>();
    const std::string prefix(kDeclaredTypeRefPrefix);
    return ref.starts_with(prefix) ? ref.substr(prefix.size()) : "";
}

// The primitive words are matched before anything else, so a record cannot be declared under a
// name such as "text" or "u8".
std::unique_ptr<ProcedureTypeSchema> make_procedure_type_schema(std::string_view declared) {
    // A null holder is how a slot declares nothing; returning here also makes front() and back()
    // below valid.
    if (declared.empty()) return nullptr;
    if (declared == "bool?") return std::make_unique<ProcedureTypeSchema>(DeclaredTypeShape::nullable_boolean, "");
    if (declared == "u8?") return std::make_unique<ProcedureTypeSchema>(DeclaredTypeShape::nullable_u8, "");
    if (declared == "text") return std::make_unique<ProcedureTypeSchema>(DeclaredTypeShape::text, "");
    if (declared == "u8") return std::make_unique<ProcedureTypeSchema>(DeclaredTypeShape::u8, "");
    if (declared == "bool") return std::make_unique<ProcedureTypeSchema>(DeclaredTypeShape::boolean, "");
    // "[Keyflow]" has 9 characters, so substr(1, 7) yields "Keyflow". The inner text is not
    // compared with the primitive words: "[u8]" would be a list of a named type "u8".
    if (declared.front() == '[' && declared.back() == ']') {
        return std::make_unique<ProcedureTypeSchema>(DeclaredTypeShape::list_of_named,
                                                     std::string(declared.substr(1, declared.size() - 2)));
    }
    // Any other text is taken as a type name without a check, so "boolean" would become a named
    // type and not the primitive, which is spelled "bool".
    return std::make_unique<ProcedureTypeSchema>(DeclaredTypeShape::named, std::string(declared));
}

// Each match parses its row anew, so polish.setConfig gets two separate holders for
// PolishConfigDto, one per slot.
ProcedureTypeDeclarations procedure_type_declarations(std::string_view full_name) {
    for (const TypeDeclarationRow& row : kTypeDeclarations) {
        if (row.full_name == full_name)
            return {make_procedure_type_schema(row.input), make_procedure_type_schema(row.output)};
    }
    // An unlisted name gives two null slots and no error, so a caller cannot tell it from a
    // procedure that declares no types.
    return {};
}

}  // namespace orvane::surfaces
