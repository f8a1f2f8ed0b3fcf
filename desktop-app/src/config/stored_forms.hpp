#pragma once

// The JSON forms of records other modules own but that live in the settings file or travel to the
// pages: the keyboard's work modes, the keyboard edition's profile and legacy migration file, the
// pet's active sessions and companion feed, and the voice inbox's task payload. Values whose form
// belongs to a module not described here (the edition's macro steps, keyflows, task items) are
// kept as JSON, untouched.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json/record.hpp"
#include "config/software_macro_step.hpp"
#include "settings_store/setting_codec.hpp"
#include "shortcut/types.hpp"

namespace orvane::config {

// ---- the identity of one desktop application, as keyflow steps and keys store it

using shortcut::ShortcutAppTarget;

// ---- where a key sends its voice

struct FocusedInputTarget {
    friend bool operator==(const FocusedInputTarget&, const FocusedInputTarget&) = default;
};
BOOST_DESCRIBE_STRUCT(FocusedInputTarget, (), ())
json::RecordSpec json_spec(const FocusedInputTarget*);
struct ApplicationTarget {
    ShortcutAppTarget app;
    friend bool operator==(const ApplicationTarget&, const ApplicationTarget&) = default;
};
BOOST_DESCRIBE_STRUCT(ApplicationTarget, (), (app))
json::RecordSpec json_spec(const ApplicationTarget*);
struct AgentSessionTarget {
    std::string provider;
    std::string session_id;
    friend bool operator==(const AgentSessionTarget&, const AgentSessionTarget&) = default;
};
BOOST_DESCRIBE_STRUCT(AgentSessionTarget, (), (provider, session_id))
json::RecordSpec json_spec(const AgentSessionTarget*);

struct KeyboardVoiceActivationTarget {
    std::variant<FocusedInputTarget, ApplicationTarget, AgentSessionTarget> value;
    friend bool operator==(const KeyboardVoiceActivationTarget&, const KeyboardVoiceActivationTarget&) = default;
};
json::VariantSpec json_spec(const KeyboardVoiceActivationTarget*);

struct KeyboardAgentSessionTarget {
    std::string provider;
    std::string session_id;
    friend bool operator==(const KeyboardAgentSessionTarget&, const KeyboardAgentSessionTarget&) = default;
};
BOOST_DESCRIBE_STRUCT(KeyboardAgentSessionTarget, (), (provider, session_id))
json::RecordSpec json_spec(const KeyboardAgentSessionTarget*);

// ---- what a work-mode key does (member names camelCase)

struct WorkModeVoiceAction {
    shortcut::SystemVoiceActionScenario scenario = shortcut::SystemVoiceActionScenario::dictation;
    std::optional<std::string> target_language;
    std::optional<ShortcutAppTarget> target_app;
    std::optional<std::string> target_keyflow_id;
    std::optional<KeyboardVoiceActivationTarget> activation_target;
    friend bool operator==(const WorkModeVoiceAction&, const WorkModeVoiceAction&) = default;
};
BOOST_DESCRIBE_STRUCT(WorkModeVoiceAction, (),
                      (scenario, target_language, target_app, target_keyflow_id, activation_target))
json::RecordSpec json_spec(const WorkModeVoiceAction*);

struct WorkModeVoiceInput {
    std::optional<std::string> template_id;
    friend bool operator==(const WorkModeVoiceInput&, const WorkModeVoiceInput&) = default;
};
BOOST_DESCRIBE_STRUCT(WorkModeVoiceInput, (), (template_id))
json::RecordSpec json_spec(const WorkModeVoiceInput*);

struct WorkModeActivate {
    KeyboardVoiceActivationTarget activation_target;
    friend bool operator==(const WorkModeActivate&, const WorkModeActivate&) = default;
};
BOOST_DESCRIBE_STRUCT(WorkModeActivate, (), (activation_target))
json::RecordSpec json_spec(const WorkModeActivate*);

struct WorkModeSelectAgent {
    std::optional<KeyboardAgentSessionTarget> agent_target;
    friend bool operator==(const WorkModeSelectAgent&, const WorkModeSelectAgent&) = default;
};
BOOST_DESCRIBE_STRUCT(WorkModeSelectAgent, (), (agent_target))
json::RecordSpec json_spec(const WorkModeSelectAgent*);

struct WorkModeSoftwareRemap {
    std::string target_shortcut;
    friend bool operator==(const WorkModeSoftwareRemap&, const WorkModeSoftwareRemap&) = default;
};
BOOST_DESCRIBE_STRUCT(WorkModeSoftwareRemap, (), (target_shortcut))
json::RecordSpec json_spec(const WorkModeSoftwareRemap*);

struct WorkModeSoftwareMacro {
    std::vector<SoftwareMacroStep> steps;  // a step that does not read fails the action
    friend bool operator==(const WorkModeSoftwareMacro&, const WorkModeSoftwareMacro&) = default;
};
BOOST_DESCRIBE_STRUCT(WorkModeSoftwareMacro, (), (steps))
json::RecordSpec json_spec(const WorkModeSoftwareMacro*);

struct WorkModeSendKey {
    std::string shortcut;
    friend bool operator==(const WorkModeSendKey&, const WorkModeSendKey&) = default;
};
BOOST_DESCRIBE_STRUCT(WorkModeSendKey, (), (shortcut))
json::RecordSpec json_spec(const WorkModeSendKey*);

struct WorkModeKeyflow {
    std::string keyflow_id;
    friend bool operator==(const WorkModeKeyflow&, const WorkModeKeyflow&) = default;
};
BOOST_DESCRIBE_STRUCT(WorkModeKeyflow, (), (keyflow_id))
json::RecordSpec json_spec(const WorkModeKeyflow*);

struct WorkModeScreenshot {
    friend bool operator==(const WorkModeScreenshot&, const WorkModeScreenshot&) = default;
};
BOOST_DESCRIBE_STRUCT(WorkModeScreenshot, (), ())
json::RecordSpec json_spec(const WorkModeScreenshot*);

struct WorkModeKeyAction {
    std::variant<WorkModeVoiceAction, WorkModeVoiceInput, WorkModeActivate, WorkModeSelectAgent, WorkModeSoftwareRemap,
                 WorkModeSoftwareMacro, WorkModeSendKey, WorkModeKeyflow, WorkModeScreenshot>
        value;
    friend bool operator==(const WorkModeKeyAction&, const WorkModeKeyAction&) = default;
};
json::VariantSpec json_spec(const WorkModeKeyAction*);

// ---- the keyboard's work modes

enum class WorkMode { classic, multi, single };
BOOST_DESCRIBE_ENUM(WorkMode, classic, multi, single)
json::EnumSpec json_spec(const WorkMode*);
enum class WorkModeStatusBacklightPattern { steady, flash };
BOOST_DESCRIBE_ENUM(WorkModeStatusBacklightPattern, steady, flash)
json::EnumSpec json_spec(const WorkModeStatusBacklightPattern*);
// Any name but "per_agent" reads as combined.
enum class WorkModeStatusBacklightMode { per_agent, combined };
BOOST_DESCRIBE_ENUM(WorkModeStatusBacklightMode, per_agent, combined)
json::EnumSpec json_spec(const WorkModeStatusBacklightMode*);
enum class WorkModeVoiceTrigger { hold, toggle };
BOOST_DESCRIBE_ENUM(WorkModeVoiceTrigger, hold, toggle)
json::EnumSpec json_spec(const WorkModeVoiceTrigger*);

// Where a classic key sends its voice, as the keyboard's pieces name it ("unassigned",
// "focused_input"). It is read from that text or from the tagged target object the other work
// modes store; an object becomes the text: its focused input "focused_input", an application or
// an agent session, which a classic key cannot aim at, "unassigned". Written as the text.
struct ClassicKeyTarget {
    std::string text;
    friend bool operator==(const ClassicKeyTarget&, const ClassicKeyTarget&) = default;
};
bool json_read(json::Reader& r, json::NodeRef n, ClassicKeyTarget& out);
void json_write(json::Sink& s, const ClassicKeyTarget& target);

struct ClassicKeyConfig {
    ClassicKeyTarget target;
    WorkModeVoiceTrigger voice_trigger = WorkModeVoiceTrigger::hold;
    bool confirm_before_send = false;
    bool fallback_focused_input = false;
    friend bool operator==(const ClassicKeyConfig&, const ClassicKeyConfig&) = default;
};
BOOST_DESCRIBE_STRUCT(ClassicKeyConfig, (), (target, voice_trigger, confirm_before_send, fallback_focused_input))
json::RecordSpec json_spec(const ClassicKeyConfig*);

struct WorkModesConfig {
    WorkMode mode = WorkMode::classic;  // read and checked, then discarded: written as classic
    WorkModeStatusBacklightPattern status_backlight_pattern = WorkModeStatusBacklightPattern::steady;
    WorkModeStatusBacklightMode status_backlight_mode = WorkModeStatusBacklightMode::combined;
    std::uint8_t status_backlight_effect = 17;
    std::vector<std::string> status_backlight_key_colors = {"#00ff00", "#ffd700", "#cc0000"};
    std::uint16_t status_backlight_timeout_seconds = 120;
    std::vector<WorkModeKeyAction> classic_actions;
    std::vector<ClassicKeyConfig> classic_keys;
    friend bool operator==(const WorkModesConfig&, const WorkModesConfig&) = default;
};

// The keyboard profile runtime's three default classic actions and keys.
class WorkModeDefaults {
public:
    virtual ~WorkModeDefaults() = default;
    virtual std::vector<WorkModeKeyAction> default_classic_actions() const = 0;
    virtual std::vector<ClassicKeyConfig> default_classic_keys() const = 0;
};

// Reads a stored work-mode configuration; missing members take their defaults.
Result<WorkModesConfig> read_work_modes_config(const nlohmann::json& stored, const WorkModeDefaults& defaults);
// The same from the stored text, which alone shows a member given twice: that fails the read
// ("duplicate field `<name>`"), as a value tree, keeping the last copy, cannot tell.
Result<WorkModesConfig> read_work_modes_config_text(std::string_view stored, const WorkModeDefaults& defaults);
// The stored form, with "mode" always "classic".
nlohmann::json work_modes_config_to_json(const WorkModesConfig& config);

// ---- the standalone keyboard edition (member names snake_case)

struct EditionUnassigned {
    friend bool operator==(const EditionUnassigned&, const EditionUnassigned&) = default;
};
BOOST_DESCRIBE_STRUCT(EditionUnassigned, (), ())
json::RecordSpec json_spec(const EditionUnassigned*);
struct EditionSelectAgent {
    std::string provider;
    std::string session_id;
    friend bool operator==(const EditionSelectAgent&, const EditionSelectAgent&) = default;
};
BOOST_DESCRIBE_STRUCT(EditionSelectAgent, (), (provider, session_id))
json::RecordSpec json_spec(const EditionSelectAgent*);
struct EditionSendKey {
    std::string shortcut;
    friend bool operator==(const EditionSendKey&, const EditionSendKey&) = default;
};
BOOST_DESCRIBE_STRUCT(EditionSendKey, (), (shortcut))
json::RecordSpec json_spec(const EditionSendKey*);
struct EditionSoftwareRemap {
    std::string target_shortcut;
    friend bool operator==(const EditionSoftwareRemap&, const EditionSoftwareRemap&) = default;
};
BOOST_DESCRIBE_STRUCT(EditionSoftwareRemap, (), (target_shortcut))
json::RecordSpec json_spec(const EditionSoftwareRemap*);
struct EditionSoftwareMacro {
    std::vector<nlohmann::json> steps;
    friend bool operator==(const EditionSoftwareMacro&, const EditionSoftwareMacro&) = default;
};
BOOST_DESCRIBE_STRUCT(EditionSoftwareMacro, (), (steps))
json::RecordSpec json_spec(const EditionSoftwareMacro*);
struct EditionKeyflow {
    std::string keyflow_id;
    friend bool operator==(const EditionKeyflow&, const EditionKeyflow&) = default;
};
BOOST_DESCRIBE_STRUCT(EditionKeyflow, (), (keyflow_id))
json::RecordSpec json_spec(const EditionKeyflow*);

struct KeyboardEditionAction {
    std::variant<EditionUnassigned, EditionSelectAgent, EditionSendKey, EditionSoftwareRemap, EditionSoftwareMacro,
                 EditionKeyflow>
        value;
    friend bool operator==(const KeyboardEditionAction&, const KeyboardEditionAction&) = default;
};
json::VariantSpec json_spec(const KeyboardEditionAction*);

struct KeyboardEditionSlot {
    std::string id;
    KeyboardEditionAction action;
    friend bool operator==(const KeyboardEditionSlot&, const KeyboardEditionSlot&) = default;
};
BOOST_DESCRIBE_STRUCT(KeyboardEditionSlot, (), (id, action))
json::RecordSpec json_spec(const KeyboardEditionSlot*);

struct KeyboardEditionProfile {
    std::vector<KeyboardEditionSlot> slots;
    friend bool operator==(const KeyboardEditionProfile&, const KeyboardEditionProfile&) = default;
};
BOOST_DESCRIBE_STRUCT(KeyboardEditionProfile, (), (slots))
json::RecordSpec json_spec(const KeyboardEditionProfile*);

struct KeyboardEditionLegacyMigration {
    KeyboardEditionProfile profile;
    std::vector<nlohmann::json> keyflows;  // the keyflow module's records, kept as stored
    friend bool operator==(const KeyboardEditionLegacyMigration&, const KeyboardEditionLegacyMigration&) = default;
};
BOOST_DESCRIBE_STRUCT(KeyboardEditionLegacyMigration, (), (profile, keyflows))
json::RecordSpec json_spec(const KeyboardEditionLegacyMigration*);

// The legacy migration file: a migration, or a bare profile, without a tag.
struct LegacyHandoffFile {
    std::variant<KeyboardEditionLegacyMigration, KeyboardEditionProfile> value;
    friend bool operator==(const LegacyHandoffFile&, const LegacyHandoffFile&) = default;
};
json::VariantSpec json_spec(const LegacyHandoffFile*);

// ---- the pet's view of coding-agent sessions

enum class PetState { idle, busy, listening, pending };
BOOST_DESCRIBE_ENUM(PetState, idle, busy, listening, pending)
// Written with the four names; read from those and from the agents' finer words ("celebrate",
// "error" and "sleep" are idle, "thinking" is busy), which older pages and hooks still send.
bool json_read(json::Reader& r, json::NodeRef n, PetState& out);
void json_write(json::Sink& s, const PetState& state);
enum class PetActivitySource { hook };
BOOST_DESCRIBE_ENUM(PetActivitySource, hook)

struct PetActiveSession {
    std::string provider;
    std::string session_id;
    PetState state = PetState::idle;
    PetActivitySource source = PetActivitySource::hook;
    std::uint64_t updated_at_ms = 0;
    std::optional<std::string> user_message;
    std::optional<std::string> assistant_message;
    friend bool operator==(const PetActiveSession&, const PetActiveSession&) = default;
};
BOOST_DESCRIBE_STRUCT(PetActiveSession, (),
                      (provider, session_id, state, source, updated_at_ms, user_message, assistant_message))
json::RecordSpec json_spec(const PetActiveSession*);

// helper_task: the task a coding agent gave a helper agent it spawned (its words, not the user's).
enum class CompanionMessageKind { user_prompt, assistant_message, hook_status, user_question, approval, helper_task };
BOOST_DESCRIBE_ENUM(CompanionMessageKind, user_prompt, assistant_message, hook_status, user_question, approval,
                    helper_task)
enum class CompanionMessageStatus { passive, pending, resolved, failed };
BOOST_DESCRIBE_ENUM(CompanionMessageStatus, passive, pending, resolved, failed)
// How a request the feed showed ended: the user's decision, or why there was none. Kept on its
// entry so every page, one that reloads too, says the same.
enum class CompanionRequestEnding {
    allowed,
    denied,
    asked_in_terminal,
    expired,
    withdrawn,
    handed_back,
    answered_in_terminal,
    agent_gone,
    declined_no_terminal
};
BOOST_DESCRIBE_ENUM(CompanionRequestEnding, allowed, denied, asked_in_terminal, expired, withdrawn, handed_back,
                    answered_in_terminal, agent_gone, declined_no_terminal)
enum class CompanionJumpTargetKind { session_location };
BOOST_DESCRIBE_ENUM(CompanionJumpTargetKind, session_location)
enum class CompanionActionKind { user_question, approval };
BOOST_DESCRIBE_ENUM(CompanionActionKind, user_question, approval)

struct CompanionJumpTarget {
    CompanionJumpTargetKind kind = CompanionJumpTargetKind::session_location;
    std::string provider;
    std::string session_id;
    friend bool operator==(const CompanionJumpTarget&, const CompanionJumpTarget&) = default;
};
BOOST_DESCRIBE_STRUCT(CompanionJumpTarget, (), (kind, provider, session_id))
json::RecordSpec json_spec(const CompanionJumpTarget*);

struct CompanionAction {
    std::string request_id;
    CompanionActionKind kind = CompanionActionKind::user_question;
    std::optional<std::string> tool_name;
    std::optional<nlohmann::json> response_metadata;
    std::optional<nlohmann::json> approval_request;
    friend bool operator==(const CompanionAction&, const CompanionAction&) = default;
};
BOOST_DESCRIBE_STRUCT(CompanionAction, (), (request_id, kind, tool_name, response_metadata, approval_request))
json::RecordSpec json_spec(const CompanionAction*);

struct CompanionMessage {
    std::string id;
    std::string provider;
    std::string session_id;
    std::string item_id;
    PetActivitySource source = PetActivitySource::hook;
    CompanionMessageKind kind = CompanionMessageKind::hook_status;
    std::uint64_t timestamp_ms = 0;
    CompanionMessageStatus status = CompanionMessageStatus::passive;
    std::optional<std::string> title;
    std::optional<std::string> session_title;
    std::optional<std::string> text;
    std::optional<std::string> summary;
    std::optional<CompanionJumpTarget> jump_target;
    std::optional<CompanionAction> request;
    // A request's entry once it ended.
    std::optional<CompanionRequestEnding> ending;
    friend bool operator==(const CompanionMessage&, const CompanionMessage&) = default;
};
BOOST_DESCRIBE_STRUCT(CompanionMessage, (),
                      (id, provider, session_id, item_id, source, kind, timestamp_ms, status, title, session_title,
                       text, summary, jump_target, request, ending))
json::RecordSpec json_spec(const CompanionMessage*);

struct CompanionFeed {
    std::vector<CompanionMessage> items;
    friend bool operator==(const CompanionFeed&, const CompanionFeed&) = default;
};
BOOST_DESCRIBE_STRUCT(CompanionFeed, (), (items))
json::RecordSpec json_spec(const CompanionFeed*);

// ---- the voice inbox's structured content, tagged by "kind"

// One task line: its text, and whether it is done.
struct VoiceInboxTaskItem {
    std::string text;
    bool completed = false;
    friend bool operator==(const VoiceInboxTaskItem&, const VoiceInboxTaskItem&) = default;
};
BOOST_DESCRIBE_STRUCT(VoiceInboxTaskItem, (), (text, completed))
json::RecordSpec json_spec(const VoiceInboxTaskItem*);

struct VoiceInboxTaskPayload {
    std::vector<VoiceInboxTaskItem> items;
    friend bool operator==(const VoiceInboxTaskPayload&, const VoiceInboxTaskPayload&) = default;
};
struct VoiceInboxMarkdownPayload {
    std::string markdown;
    friend bool operator==(const VoiceInboxMarkdownPayload&, const VoiceInboxMarkdownPayload&) = default;
};
// A captured passage: where it came from, its keywords, a summary and the text itself.
struct VoiceInboxExcerptPayload {
    std::optional<std::string> source;
    std::optional<std::string> source_time;
    std::optional<std::string> source_title;
    std::vector<std::string> keywords;
    std::optional<std::string> summary;
    std::string original_text;
    friend bool operator==(const VoiceInboxExcerptPayload&, const VoiceInboxExcerptPayload&) = default;
};
// Each form takes only its own members besides "kind": a model writes it against a closed schema.
struct VoiceInboxPayload {
    std::variant<VoiceInboxTaskPayload, VoiceInboxMarkdownPayload, VoiceInboxExcerptPayload> value;
    friend bool operator==(const VoiceInboxPayload&, const VoiceInboxPayload&) = default;
};
bool json_read(json::Reader& reader, json::NodeRef node, VoiceInboxPayload& out);
void json_write(json::Sink& sink, const VoiceInboxPayload& payload);

}  // namespace orvane::config

namespace orvane::settings_store {
template <>
struct SettingCodec<config::KeyboardEditionProfile> {
    static std::optional<config::KeyboardEditionProfile> decode(const nlohmann::json& value);
    static Result<void> encode(const config::KeyboardEditionProfile& value, nlohmann::json& out);
};
template <>
struct SettingCodec<config::WorkModesConfig> {
    // Reading needs the runtime's defaults: use read_work_modes_config on the raw value.
    static Result<void> encode(const config::WorkModesConfig& value, nlohmann::json& out);
};
}  // namespace orvane::settings_store
