#pragma once

// The records the local assistant exchanges with the pages and keeps beside its messages: a
// session, a message with its presentation and web-search summary, the send-message request and
// response, the inputs of the session procedures, the turn's event record and the status answers
// of the staging tools. Each has one JSON form, given by its description below.
//
// Written as text, keys come in declaration order; written into a value tree, in byte order.
// Reading skips unknown keys and rejects a key given twice; the positional (array) form is
// accepted where the record engine accepts it.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "base/json/record.hpp"

namespace orvane::local_agent {

enum class SmartAssistantSelectionReplacementOutcome : std::uint8_t { applied, prepared };
BOOST_DESCRIBE_ENUM(SmartAssistantSelectionReplacementOutcome, applied, prepared)
json::EnumSpec json_spec(const SmartAssistantSelectionReplacementOutcome*);

struct ResultPreview {
    friend bool operator==(const ResultPreview&, const ResultPreview&) = default;
};
BOOST_DESCRIBE_STRUCT(ResultPreview, (), ())
// The voice-inbox item the answer was committed as, kept as the item's own JSON object.
struct ResultVoiceInbox {
    nlohmann::json item;
    friend bool operator==(const ResultVoiceInbox&, const ResultVoiceInbox&) = default;
};
BOOST_DESCRIBE_STRUCT(ResultVoiceInbox, (), (item))
struct ResultSelectionReplacement {
    SmartAssistantSelectionReplacementOutcome outcome = SmartAssistantSelectionReplacementOutcome::applied;
    friend bool operator==(const ResultSelectionReplacement&, const ResultSelectionReplacement&) = default;
};
BOOST_DESCRIBE_STRUCT(ResultSelectionReplacement, (), (outcome))
struct ResultInvalid {
    friend bool operator==(const ResultInvalid&, const ResultInvalid&) = default;
};
BOOST_DESCRIBE_STRUCT(ResultInvalid, (), ())
struct ResultError {
    friend bool operator==(const ResultError&, const ResultError&) = default;
};
BOOST_DESCRIBE_STRUCT(ResultError, (), ())
json::RecordSpec json_spec(const ResultPreview*);
json::RecordSpec json_spec(const ResultVoiceInbox*);
json::RecordSpec json_spec(const ResultSelectionReplacement*);
json::RecordSpec json_spec(const ResultInvalid*);
json::RecordSpec json_spec(const ResultError*);

// Tagged by "kind": "preview", "voiceInbox", "selectionReplacement", "invalid", "error".
struct SmartAssistantResultPresentation {
    std::variant<ResultPreview, ResultVoiceInbox, ResultSelectionReplacement, ResultInvalid, ResultError> value;
    friend bool operator==(const SmartAssistantResultPresentation&, const SmartAssistantResultPresentation&) = default;
};
json::VariantSpec json_spec(const SmartAssistantResultPresentation*);

struct SmartAssistantRequestPresentation {
    std::optional<std::string> selected_text;  // left out when none
    bool result_revision = false;
    friend bool operator==(const SmartAssistantRequestPresentation&,
                           const SmartAssistantRequestPresentation&) = default;
};
BOOST_DESCRIBE_STRUCT(SmartAssistantRequestPresentation, (), (selected_text, result_revision))
json::RecordSpec json_spec(const SmartAssistantRequestPresentation*);
struct SmartAssistantResultHolder {
    SmartAssistantResultPresentation result;
    friend bool operator==(const SmartAssistantResultHolder&, const SmartAssistantResultHolder&) = default;
};
BOOST_DESCRIBE_STRUCT(SmartAssistantResultHolder, (), (result))
json::RecordSpec json_spec(const SmartAssistantResultHolder*);

// Tagged by "kind": "smartAssistantRequest", "smartAssistantResult".
struct LocalAgentMessagePresentation {
    std::variant<SmartAssistantRequestPresentation, SmartAssistantResultHolder> value;
    friend bool operator==(const LocalAgentMessagePresentation&, const LocalAgentMessagePresentation&) = default;
};
json::VariantSpec json_spec(const LocalAgentMessagePresentation*);

// "completed" or "unavailable"; nothing else reads.
enum class LocalAgentWebSearchStatus : std::uint8_t { completed, unavailable };
BOOST_DESCRIBE_ENUM(LocalAgentWebSearchStatus, completed, unavailable)
json::EnumSpec json_spec(const LocalAgentWebSearchStatus*);

struct LocalAgentWebSearchSummary {
    LocalAgentWebSearchStatus status = LocalAgentWebSearchStatus::completed;
    friend bool operator==(const LocalAgentWebSearchSummary&, const LocalAgentWebSearchSummary&) = default;
};
BOOST_DESCRIBE_STRUCT(LocalAgentWebSearchSummary, (), (status))
json::RecordSpec json_spec(const LocalAgentWebSearchSummary*);

struct LocalAgentSession {
    std::string id;
    std::string title;
    std::string created_at;
    std::string updated_at;
    std::string metadata_json;
    friend bool operator==(const LocalAgentSession&, const LocalAgentSession&) = default;
};
BOOST_DESCRIBE_STRUCT(LocalAgentSession, (), (id, title, created_at, updated_at, metadata_json))
json::RecordSpec json_spec(const LocalAgentSession*);

struct LocalAgentMessage {
    std::string id;
    std::string session_id;
    std::string role;
    std::string content;
    std::string created_at;
    std::optional<std::string> turn_id;  // written as null when none
    std::string status;
    std::string metadata_json;
    std::optional<LocalAgentMessagePresentation> presentation;     // left out when none
    std::optional<LocalAgentWebSearchSummary> web_search_summary;  // left out when none
    friend bool operator==(const LocalAgentMessage&, const LocalAgentMessage&) = default;
};
BOOST_DESCRIBE_STRUCT(LocalAgentMessage, (),
                      (id, session_id, role, content, created_at, turn_id, status, metadata_json, presentation,
                       web_search_summary))
json::RecordSpec json_spec(const LocalAgentMessage*);

struct LocalAgentSendMessageRequest {
    std::optional<std::string> session_id;
    std::string message;
    std::optional<std::string> title;
    friend bool operator==(const LocalAgentSendMessageRequest&, const LocalAgentSendMessageRequest&) = default;
};
BOOST_DESCRIBE_STRUCT(LocalAgentSendMessageRequest, (), (session_id, message, title))
json::RecordSpec json_spec(const LocalAgentSendMessageRequest*);

struct LocalAgentSendMessageResponse {
    LocalAgentSession session;
    LocalAgentMessage user_message;
    LocalAgentMessage assistant_message;
    std::string turn_id;
    friend bool operator==(const LocalAgentSendMessageResponse&, const LocalAgentSendMessageResponse&) = default;
};
BOOST_DESCRIBE_STRUCT(LocalAgentSendMessageResponse, (), (session, user_message, assistant_message, turn_id))
json::RecordSpec json_spec(const LocalAgentSendMessageResponse*);

struct ListLocalAgentMessagesInput {
    std::string session_id;
    friend bool operator==(const ListLocalAgentMessagesInput&, const ListLocalAgentMessagesInput&) = default;
};
BOOST_DESCRIBE_STRUCT(ListLocalAgentMessagesInput, (), (session_id))
json::RecordSpec json_spec(const ListLocalAgentMessagesInput*);

struct MutateLocalAgentSessionInput {
    std::string session_id;
    friend bool operator==(const MutateLocalAgentSessionInput&, const MutateLocalAgentSessionInput&) = default;
};
BOOST_DESCRIBE_STRUCT(MutateLocalAgentSessionInput, (), (session_id))
json::RecordSpec json_spec(const MutateLocalAgentSessionInput*);

struct CreateLocalAgentSessionInput {
    std::optional<std::string> title;  // written as null when none
    friend bool operator==(const CreateLocalAgentSessionInput&, const CreateLocalAgentSessionInput&) = default;
};
BOOST_DESCRIBE_STRUCT(CreateLocalAgentSessionInput, (), (title))
json::RecordSpec json_spec(const CreateLocalAgentSessionInput*);

enum class LocalAgentToolKind : std::uint8_t { web_search, flash_note };
BOOST_DESCRIBE_ENUM(LocalAgentToolKind, web_search, flash_note)
json::EnumSpec json_spec(const LocalAgentToolKind*);

enum class LocalAgentToolActivityStatus : std::uint8_t { started, completed, unavailable };
BOOST_DESCRIBE_ENUM(LocalAgentToolActivityStatus, started, completed, unavailable)
json::EnumSpec json_spec(const LocalAgentToolActivityStatus*);

// The event record of a running turn (written only; snake_case keys, camelCase kinds).
struct TurnStartedEvent {
    std::string session_id;
    std::string turn_id;
};
BOOST_DESCRIBE_STRUCT(TurnStartedEvent, (), (session_id, turn_id))
struct DeltaEvent {
    std::string session_id;
    std::string turn_id;
    std::string delta;
};
BOOST_DESCRIBE_STRUCT(DeltaEvent, (), (session_id, turn_id, delta))
struct ToolActivityEvent {
    std::string session_id;
    std::string turn_id;
    LocalAgentToolKind tool = LocalAgentToolKind::web_search;
    LocalAgentToolActivityStatus status = LocalAgentToolActivityStatus::started;
};
BOOST_DESCRIBE_STRUCT(ToolActivityEvent, (), (session_id, turn_id, tool, status))
struct CompletedEvent {
    std::string session_id;
    std::string turn_id;
    LocalAgentMessage message;
};
BOOST_DESCRIBE_STRUCT(CompletedEvent, (), (session_id, turn_id, message))
struct FailedEvent {
    std::optional<std::string> session_id;  // null before the turn knew its session
    std::string turn_id;
    std::string message;
};
BOOST_DESCRIBE_STRUCT(FailedEvent, (), (session_id, turn_id, message))
json::RecordSpec json_spec(const TurnStartedEvent*);
json::RecordSpec json_spec(const DeltaEvent*);
json::RecordSpec json_spec(const ToolActivityEvent*);
json::RecordSpec json_spec(const CompletedEvent*);
json::RecordSpec json_spec(const FailedEvent*);

struct LocalAgentEvent {
    std::variant<TurnStartedEvent, DeltaEvent, ToolActivityEvent, CompletedEvent, FailedEvent> value;
};
json::VariantSpec json_spec(const LocalAgentEvent*);

// What the staging tools answer the model: {"status":"staged"} or {"status":"already_staged"}.
enum class SaveFlashNoteStatus : std::uint8_t { staged, already_staged };
BOOST_DESCRIBE_ENUM(SaveFlashNoteStatus, staged, already_staged)
json::EnumSpec json_spec(const SaveFlashNoteStatus*);
enum class UpdatePersonalizationStatus : std::uint8_t { staged, already_staged };
BOOST_DESCRIBE_ENUM(UpdatePersonalizationStatus, staged, already_staged)
json::EnumSpec json_spec(const UpdatePersonalizationStatus*);
struct SaveFlashNoteOutput {
    SaveFlashNoteStatus status = SaveFlashNoteStatus::staged;
};
BOOST_DESCRIBE_STRUCT(SaveFlashNoteOutput, (), (status))
json::RecordSpec json_spec(const SaveFlashNoteOutput*);
struct UpdatePersonalizationOutput {
    UpdatePersonalizationStatus status = UpdatePersonalizationStatus::staged;
};
BOOST_DESCRIBE_STRUCT(UpdatePersonalizationOutput, (), (status))
json::RecordSpec json_spec(const UpdatePersonalizationOutput*);

// --- text forms, instantiated once in records.cpp ---

std::string to_json_text(const LocalAgentSession& v);
std::string to_json_text(const LocalAgentMessage& v);
std::string to_json_text(const LocalAgentMessagePresentation& v);
std::string to_json_text(const SmartAssistantResultPresentation& v);
std::string to_json_text(const LocalAgentWebSearchSummary& v);
std::string to_json_text(const LocalAgentSendMessageRequest& v);
std::string to_json_text(const LocalAgentSendMessageResponse& v);
std::string to_json_text(const CreateLocalAgentSessionInput& v);
std::string to_json_text(const LocalAgentEvent& v);
std::string to_json_text(const SaveFlashNoteOutput& v);
std::string to_json_text(const UpdatePersonalizationOutput& v);
// Value trees (keys in byte order), as the application events embed them.
nlohmann::json to_json_value(const LocalAgentMessage& v);
nlohmann::json to_json_value(const LocalAgentMessagePresentation& v);
nlohmann::json to_json_value(const LocalAgentWebSearchSummary& v);
nlohmann::json to_json_value(LocalAgentToolActivityStatus v);

// Readers of strict JSON text; the error is the reader's text with its position.
Result<LocalAgentMessagePresentation> read_message_presentation(std::string_view text);
Result<SmartAssistantResultPresentation> read_result_presentation(std::string_view text);
Result<LocalAgentWebSearchSummary> read_web_search_summary(std::string_view text);
Result<LocalAgentWebSearchStatus> read_web_search_status(std::string_view text);

// The JSON Schema definitions of the records the local API describes, by name.
nlohmann::ordered_json local_agent_schema_definitions();

// --- the metadata document stored with each message ---

struct LocalAgentMessageMetadata {
    std::uint8_t schema_version = 1;
    std::optional<LocalAgentMessagePresentation> presentation;
    std::optional<LocalAgentWebSearchSummary> web_search_summary;
};

// "{}" when there is neither; else {"schemaVersion":1,...} with only the members present.
Result<std::string> encode_local_agent_message_metadata(
    const std::optional<LocalAgentMessagePresentation>& presentation,
    const std::optional<LocalAgentWebSearchSummary>& summary);
// Never fails: text that does not read, or of a version other than 1, gives neither value.
LocalAgentMessageMetadata decode_local_agent_message_metadata(std::string_view text);

}  // namespace orvane::local_agent
