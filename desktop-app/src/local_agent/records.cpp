/*
 * Gives each assistant record its JSON form and turns values into text or trees and back. The
 * json_spec overloads are the base: they set the names, key casing, tags and omitted members that
 * the generic json functions work from, so one changed spec alters writing, reading and schema
 * together. The to_json_text, to_json_value and read_ functions are thin typed entries over those
 * templates. The last part stores a message's presentation and search summary as one versioned
 * document, strict when written and forgiving when read.
 */
#include "local_agent/records.hpp"

#include "base/json/procedure_input.hpp"
#include "base/json/schema.hpp"

namespace orvane::local_agent {

using json::Omit;
using json::RecordSpec;

// The pointer parameter in these overloads has no name and is never read; it only lets overload
// resolution pick the description for a type.
json::EnumSpec json_spec(const SmartAssistantSelectionReplacementOutcome*) {
    return json::EnumSpec("SmartAssistantSelectionReplacementOutcome");
}
RecordSpec json_spec(const ResultPreview*) { return RecordSpec("Preview"); }
RecordSpec json_spec(const ResultVoiceInbox*) { return RecordSpec("VoiceInbox"); }
RecordSpec json_spec(const ResultSelectionReplacement*) { return RecordSpec("SelectionReplacement"); }
RecordSpec json_spec(const ResultInvalid*) { return RecordSpec("Invalid"); }
RecordSpec json_spec(const ResultError*) { return RecordSpec("Error"); }
// The tags stand in the same order as the alternatives of the std::variant, so "voiceInbox" goes
// with ResultVoiceInbox, the second one. Reordering or adding an alternative means changing this
// list in step.
json::VariantSpec json_spec(const SmartAssistantResultPresentation*) {
    return json::VariantSpec("SmartAssistantResultPresentation")
        .internally_tagged("kind")
        .cases({"preview", "voiceInbox", "selectionReplacement", "invalid", "error"});
}

// With no selected text the key is missing rather than null:
// {"kind":"smartAssistantRequest","resultRevision":false}.
RecordSpec json_spec(const SmartAssistantRequestPresentation*) {
    return RecordSpec("SmartAssistantRequest").camel_case().field("selected_text", {.omit = Omit::when_none});
}
// The holder keeps the inner variant one level down, since both variants use the key "kind":
// {"kind":"smartAssistantResult","result":{"kind":"preview"}}.
RecordSpec json_spec(const SmartAssistantResultHolder*) { return RecordSpec("SmartAssistantResult"); }
json::VariantSpec json_spec(const LocalAgentMessagePresentation*) {
    return json::VariantSpec("LocalAgentMessagePresentation")
        .internally_tagged("kind")
        .cases({"smartAssistantRequest", "smartAssistantResult"});
}

json::EnumSpec json_spec(const LocalAgentWebSearchStatus*) { return json::EnumSpec("LocalAgentWebSearchStatus"); }
RecordSpec json_spec(const LocalAgentWebSearchSummary*) { return RecordSpec("LocalAgentWebSearchSummary"); }

RecordSpec json_spec(const LocalAgentSession*) { return RecordSpec("LocalAgentSession").camel_case(); }
// Only the two optional members named here are left out when none; turn_id has no such rule, so it
// stays in the record as "turnId":null.
RecordSpec json_spec(const LocalAgentMessage*) {
    return RecordSpec("LocalAgentMessage")
        .camel_case()
        .field("presentation", {.omit = Omit::when_none})
        .field("web_search_summary", {.omit = Omit::when_none});
}
// With neither option set, a request is written as just its message: {"message":"hi"}.
RecordSpec json_spec(const LocalAgentSendMessageRequest*) {
    return RecordSpec("LocalAgentSendMessageRequest")
        .camel_case()
        .field("session_id", {.omit = Omit::when_none})
        .field("title", {.defaulted = true, .omit = Omit::when_none});
}
RecordSpec json_spec(const LocalAgentSendMessageResponse*) {
    return RecordSpec("LocalAgentSendMessageResponse").camel_case();
}
RecordSpec json_spec(const ListLocalAgentMessagesInput*) {
    return RecordSpec("ListLocalAgentMessagesInput").camel_case();
}
RecordSpec json_spec(const MutateLocalAgentSessionInput*) {
    return RecordSpec("MutateLocalAgentSessionInput").camel_case();
}
// No omit rule here, unlike the title of a send request, so a missing title is written as
// {"title":null}.
RecordSpec json_spec(const CreateLocalAgentSessionInput*) {
    return RecordSpec("CreateLocalAgentSessionInput").camel_case();
}

// Camel case turns web_search into "webSearch" and flash_note into "flashNote".
json::EnumSpec json_spec(const LocalAgentToolKind*) { return json::EnumSpec("LocalAgentToolKind").camel_case(); }
json::EnumSpec json_spec(const LocalAgentToolActivityStatus*) { return json::EnumSpec("LocalAgentToolActivityStatus"); }
// The event records keep their member names as keys, but a nested message follows its own spec: a
// completed event has "session_id" at the top and "sessionId" inside "message".
RecordSpec json_spec(const TurnStartedEvent*) { return RecordSpec("TurnStarted"); }
RecordSpec json_spec(const DeltaEvent*) { return RecordSpec("Delta"); }
RecordSpec json_spec(const ToolActivityEvent*) { return RecordSpec("ToolActivity"); }
RecordSpec json_spec(const CompletedEvent*) { return RecordSpec("Completed"); }
RecordSpec json_spec(const FailedEvent*) { return RecordSpec("Failed"); }
json::VariantSpec json_spec(const LocalAgentEvent*) {
    return json::VariantSpec("LocalAgentEvent")
        .internally_tagged("kind")
        .cases({"turnStarted", "delta", "toolActivity", "completed", "failed"});
}

// No casing is set, so already_staged keeps its underscore in the answer.
json::EnumSpec json_spec(const SaveFlashNoteStatus*) { return json::EnumSpec("SaveFlashNoteStatus"); }
json::EnumSpec json_spec(const UpdatePersonalizationStatus*) { return json::EnumSpec("UpdatePersonalizationStatus"); }
RecordSpec json_spec(const SaveFlashNoteOutput*) { return RecordSpec("SaveFlashNoteOutput"); }
RecordSpec json_spec(const UpdatePersonalizationOutput*) { return RecordSpec("UpdatePersonalizationOutput"); }

std::string to_json_text(const LocalAgentSession& v) { return json::to_text(v); }
std::string to_json_text(const LocalAgentMessage& v) { return json::to_text(v); }
std::string to_json_text(const LocalAgentMessagePresentation& v) { return json::to_text(v); }
std::string to_json_text(const SmartAssistantResultPresentation& v) { return json::to_text(v); }
std::string to_json_text(const LocalAgentWebSearchSummary& v) { return json::to_text(v); }
std::string to_json_text(const LocalAgentSendMessageRequest& v) { return json::to_text(v); }
std::string to_json_text(const LocalAgentSendMessageResponse& v) { return json::to_text(v); }
std::string to_json_text(const CreateLocalAgentSessionInput& v) { return json::to_text(v); }
std::string to_json_text(const LocalAgentEvent& v) { return json::to_text(v); }
std::string to_json_text(const SaveFlashNoteOutput& v) { return json::to_text(v); }
std::string to_json_text(const UpdatePersonalizationOutput& v) { return json::to_text(v); }

nlohmann::json to_json_value(const LocalAgentMessage& v) { return json::to_value(v); }
nlohmann::json to_json_value(const LocalAgentMessagePresentation& v) { return json::to_value(v); }
nlohmann::json to_json_value(const LocalAgentWebSearchSummary& v) { return json::to_value(v); }
nlohmann::json to_json_value(LocalAgentToolActivityStatus v) { return json::to_value(v); }

Result<LocalAgentMessagePresentation> read_message_presentation(std::string_view text) {
    return json::from_text<LocalAgentMessagePresentation>(text, json::record_form_options);
}
Result<SmartAssistantResultPresentation> read_result_presentation(std::string_view text) {
    return json::from_text<SmartAssistantResultPresentation>(text, json::record_form_options);
}
Result<LocalAgentWebSearchSummary> read_web_search_summary(std::string_view text) {
    return json::from_text<LocalAgentWebSearchSummary>(text, json::record_form_options);
}
Result<LocalAgentWebSearchStatus> read_web_search_status(std::string_view text) {
    return json::from_text<LocalAgentWebSearchStatus>(text, json::record_form_options);
}

// The calls matter for what they add to the shared registry, whose collected definitions are
// returned; a record missing from this list is not registered by name here.
nlohmann::ordered_json local_agent_schema_definitions() {
    json::SchemaRegistry schemas;
    schemas.schema_of<SmartAssistantSelectionReplacementOutcome>();
    schemas.schema_of<SmartAssistantResultPresentation>();
    schemas.schema_of<LocalAgentMessagePresentation>();
    schemas.schema_of<LocalAgentWebSearchStatus>();
    schemas.schema_of<LocalAgentWebSearchSummary>();
    schemas.schema_of<LocalAgentSession>();
    schemas.schema_of<LocalAgentMessage>();
    schemas.schema_of<LocalAgentSendMessageRequest>();
    schemas.schema_of<LocalAgentSendMessageResponse>();
    return schemas.definitions();
}

namespace {

// The stored document as it is read: the version is required, the rest optional.
struct StoredMessageMetadata {
    // Starts at 0, not the current 1, so a version that was never filled in cannot pass the check
    // in the decoder.
    std::uint8_t schema_version = 0;
    std::optional<LocalAgentMessagePresentation> presentation;
    std::optional<LocalAgentWebSearchSummary> web_search_summary;
};
// A member added to the struct must be listed here too, or the JSON form will not know it.
BOOST_DESCRIBE_STRUCT(StoredMessageMetadata, (), (schema_version, presentation, web_search_summary))
RecordSpec json_spec(const StoredMessageMetadata*) {
    return RecordSpec("LocalAgentMessageMetadata")
        .camel_case()
        .field("presentation", {.omit = Omit::when_none})
        .field("web_search_summary", {.omit = Omit::when_none});
}

}  // namespace

// For a summary alone the result is {"schemaVersion":1,"webSearchSummary":{"status":"completed"}}.
Result<std::string> encode_local_agent_message_metadata(
    const std::optional<LocalAgentMessagePresentation>& presentation,
    const std::optional<LocalAgentWebSearchSummary>& summary) {
    if (!presentation && !summary) return std::string("{}");
    // The initializer is positional, so it must follow the member order of StoredMessageMetadata.
    // A failure to write comes back in the Result.
    return json::try_to_text(StoredMessageMetadata{1, presentation, summary});
}

LocalAgentMessageMetadata decode_local_agent_message_metadata(std::string_view text) {
    // Most messages carry the empty document: nothing to parse.
    if (text == "{}") return {};
    auto read = json::from_text<StoredMessageMetadata>(text, json::record_form_options);
    // The read must be tested before its version is looked at. A version 2 document loses both
    // values even if they parsed, and the empty result carries schema_version 1 from its default,
    // so a caller cannot tell it from a message stored without metadata.
    if (!read || read->schema_version != 1) return {};
    return {1, std::move(read->presentation), std::move(read->web_search_summary)};
}

}  // namespace orvane::local_agent
