#pragma once

// Shortcut actions: the record that binds one trigger to one workflow, its steps and targets, their
// JSON forms, normalisation, validation, the default actions and the text form in log lines.
//
// Everything here is a pure function on values; whoever holds the managed list takes its lock.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"
#include "base/json/record.hpp"

namespace orvane::shortcut {

// ---- small enumerations

enum class VoiceShortcutActivationMode { long_press, short_press };
BOOST_DESCRIBE_ENUM(VoiceShortcutActivationMode, long_press, short_press)
json::EnumSpec json_spec(const VoiceShortcutActivationMode*);

// Carried from dispatch into a voice or polish flow.
enum class ShortcutStartTrigger { ConfiguredGesture, DoubleTap };

enum class SystemVoiceActionScenario { dictation, translate, vibe_coding, text_assistant };
BOOST_DESCRIBE_ENUM(SystemVoiceActionScenario, dictation, translate, vibe_coding, text_assistant)
json::EnumSpec json_spec(const SystemVoiceActionScenario*);

enum class SystemHotkeyBehavior { single_press, double_press };
BOOST_DESCRIBE_ENUM(SystemHotkeyBehavior, single_press, double_press)
json::EnumSpec json_spec(const SystemHotkeyBehavior*);

// What happens when a preparatory step fails: the workflow stops. Read and checked, never written.
enum class ShortcutWorkflowFailurePolicy { stop_workflow };
BOOST_DESCRIBE_ENUM(ShortcutWorkflowFailurePolicy, stop_workflow)
json::EnumSpec json_spec(const ShortcutWorkflowFailurePolicy*);

// ---- the identity of one desktop application (five optional texts; {} is a valid identity)

struct ShortcutAppTarget {
    std::optional<std::string> macos_bundle_id;
    std::optional<std::string> macos_app_name;
    std::optional<std::string> windows_exe;
    std::optional<std::string> windows_app_user_model_id;
    std::optional<std::string> display_name;
    friend bool operator==(const ShortcutAppTarget&, const ShortcutAppTarget&) = default;
};
BOOST_DESCRIBE_STRUCT(ShortcutAppTarget, (),
                      (macos_bundle_id, macos_app_name, windows_exe, windows_app_user_model_id, display_name))
json::RecordSpec json_spec(const ShortcutAppTarget*);

// ---- where voice work is aimed

struct FocusedInput {
    friend bool operator==(const FocusedInput&, const FocusedInput&) = default;
};
struct AgentConversation {
    std::string provider;
    std::optional<std::string> session_id;
    friend bool operator==(const AgentConversation&, const AgentConversation&) = default;
};
struct ShortcutActivationTarget {
    std::variant<FocusedInput, AgentConversation> value;
    bool is_focused_input() const { return std::holds_alternative<FocusedInput>(value); }
    friend bool operator==(const ShortcutActivationTarget&, const ShortcutActivationTarget&) = default;
};
// Irregular form: "type" chooses; four spellings read as the focused input; the provider is
// trimmed and checked; its own error texts.
bool json_read(json::Reader& reader, json::NodeRef node, ShortcutActivationTarget& out);
void json_write(json::Sink& sink, const ShortcutActivationTarget& target);

// The supported coding agents, compared byte for byte: the text itself for "claude-code", "claude"
// or "codex", nothing for anything else (and for no text).
std::optional<std::string> supported_agent_provider(std::optional<std::string_view> provider);

// ---- workflow steps (the delivery kinds double as the targets of the same names)

struct WakeApp {
    ShortcutAppTarget app;
    std::uint64_t timeout_ms = 5000;
    std::optional<std::uint64_t> wait_ms;
    ShortcutWorkflowFailurePolicy failure_policy = ShortcutWorkflowFailurePolicy::stop_workflow;
    friend bool operator==(const WakeApp&, const WakeApp&) = default;
};
BOOST_DESCRIBE_STRUCT(WakeApp, (), (app, timeout_ms, wait_ms, failure_policy))
json::RecordSpec json_spec(const WakeApp*);

struct VerifyFrontmost {
    ShortcutAppTarget app;
    std::vector<std::string> title_keywords;
    std::uint64_t timeout_ms = 1500;
    ShortcutWorkflowFailurePolicy failure_policy = ShortcutWorkflowFailurePolicy::stop_workflow;
    friend bool operator==(const VerifyFrontmost&, const VerifyFrontmost&) = default;
};
BOOST_DESCRIBE_STRUCT(VerifyFrontmost, (), (app, title_keywords, timeout_ms, failure_policy))
json::RecordSpec json_spec(const VerifyFrontmost*);

struct SendSystemHotkey {
    std::optional<ShortcutAppTarget> app;
    SystemHotkeyBehavior behavior = SystemHotkeyBehavior::single_press;
    std::string shortcut;
    std::uint64_t timeout_ms = 1000;
    bool wait_for_trigger_release = true;
    std::uint64_t debounce_ms = 120;
    ShortcutWorkflowFailurePolicy failure_policy = ShortcutWorkflowFailurePolicy::stop_workflow;
    friend bool operator==(const SendSystemHotkey&, const SendSystemHotkey&) = default;
};
BOOST_DESCRIBE_STRUCT(SendSystemHotkey, (),
                      (app, behavior, shortcut, timeout_ms, wait_for_trigger_release, debounce_ms, failure_policy))
json::RecordSpec json_spec(const SendSystemHotkey*);

struct Wait {
    std::uint64_t millis = 0;
    friend bool operator==(const Wait&, const Wait&) = default;
};
BOOST_DESCRIBE_STRUCT(Wait, (), (millis))
json::RecordSpec json_spec(const Wait*);

struct RunKeyflow {
    std::string keyflow_id;
    ShortcutWorkflowFailurePolicy failure_policy = ShortcutWorkflowFailurePolicy::stop_workflow;
    friend bool operator==(const RunKeyflow&, const RunKeyflow&) = default;
};
BOOST_DESCRIBE_STRUCT(RunKeyflow, (), (keyflow_id, failure_policy))
json::RecordSpec json_spec(const RunKeyflow*);

struct Activate {
    ShortcutActivationTarget activation_target;
    friend bool operator==(const Activate&, const Activate&) = default;
};
BOOST_DESCRIBE_STRUCT(Activate, (), (activation_target))
json::RecordSpec json_spec(const Activate*);

struct VoiceInput {
    std::optional<std::string> template_id;
    std::optional<std::string> target_language;
    ShortcutActivationTarget activation_target;
    friend bool operator==(const VoiceInput&, const VoiceInput&) = default;
};
BOOST_DESCRIBE_STRUCT(VoiceInput, (), (template_id, target_language, activation_target))
json::RecordSpec json_spec(const VoiceInput*);

struct Keyflow {
    std::string keyflow_id;
    friend bool operator==(const Keyflow&, const Keyflow&) = default;
};
BOOST_DESCRIBE_STRUCT(Keyflow, (), (keyflow_id))
json::RecordSpec json_spec(const Keyflow*);

struct SendKey {
    std::string shortcut;
    friend bool operator==(const SendKey&, const SendKey&) = default;
};
BOOST_DESCRIBE_STRUCT(SendKey, (), (shortcut))
json::RecordSpec json_spec(const SendKey*);

struct SystemVoiceAction {
    SystemVoiceActionScenario scenario = SystemVoiceActionScenario::dictation;
    std::optional<std::string> target_language;
    ShortcutActivationTarget activation_target;
    friend bool operator==(const SystemVoiceAction&, const SystemVoiceAction&) = default;
};
BOOST_DESCRIBE_STRUCT(SystemVoiceAction, (), (scenario, target_language, activation_target))
json::RecordSpec json_spec(const SystemVoiceAction*);

struct AskAnything {
    friend bool operator==(const AskAnything&, const AskAnything&) = default;
};
BOOST_DESCRIBE_STRUCT(AskAnything, (), ())
json::RecordSpec json_spec(const AskAnything*);

struct Screenshot {
    friend bool operator==(const Screenshot&, const Screenshot&) = default;
};
BOOST_DESCRIBE_STRUCT(Screenshot, (), ())
json::RecordSpec json_spec(const Screenshot*);

// Twelve kinds; the first five prepare, the other seven deliver.
struct ShortcutWorkflowStep {
    std::variant<WakeApp, VerifyFrontmost, SendSystemHotkey, Wait, RunKeyflow, Activate, VoiceInput, Keyflow, SendKey,
                 SystemVoiceAction, AskAnything, Screenshot>
        value;
    friend bool operator==(const ShortcutWorkflowStep&, const ShortcutWorkflowStep&) = default;
};
json::VariantSpec json_spec(const ShortcutWorkflowStep*);
// Canonical form: "type" first, default-valued behaviour, absent texts and the focused input left
// out, the failure policy never written.
void json_write(json::Sink& sink, const ShortcutWorkflowStep& step);

// The single target of an action: what its delivery step stands for, or the older stored form.
struct ShortcutActionTarget {
    std::variant<Activate, VoiceInput, Keyflow, SendKey, SystemVoiceAction, AskAnything, Screenshot> value;
    friend bool operator==(const ShortcutActionTarget&, const ShortcutActionTarget&) = default;
};
// "polish_template" reads as "voice_input"; written with "voice_input".
bool json_read(json::Reader& reader, json::NodeRef node, ShortcutActionTarget& out);
void json_write(json::Sink& sink, const ShortcutActionTarget& target);

// ---- the action

struct ShortcutAction {
    std::string id;
    std::string shortcut;  // an accelerator, or a device input label for linked devices
    VoiceShortcutActivationMode activation_mode = VoiceShortcutActivationMode::long_press;
    std::vector<ShortcutWorkflowStep> steps;
    ShortcutActionTarget target;
    friend bool operator==(const ShortcutAction&, const ShortcutAction&) = default;
};
BOOST_DESCRIBE_STRUCT(ShortcutAction, (), (id, shortcut, activation_mode, steps, target))
json::RecordSpec json_spec(const ShortcutAction*);

// The read form of an action: as stored, as sent by the pages, as linked to an input device.
struct ShortcutActionWire {
    std::string id;
    std::string shortcut;
    VoiceShortcutActivationMode activation_mode = VoiceShortcutActivationMode::long_press;
    std::vector<ShortcutWorkflowStep> steps;
    std::optional<ShortcutActionTarget> target;  // the legacy single target
};
BOOST_DESCRIBE_STRUCT(ShortcutActionWire, (), (id, shortcut, activation_mode, steps, target))
json::RecordSpec json_spec(const ShortcutActionWire*);

// ---- conversion and normalisation

// Deepest nesting the removed-target search walks; deeper values are refused.
inline constexpr std::size_t kMaxShortcutActionDepth = 64;

// True when an object anywhere in `value` has the "type" "active_agent_binding" or
// "agent_binding"; an error when `value` nests deeper than kMaxShortcutActionDepth.
Result<bool> contains_removed_agent_binding(const nlohmann::json& value);

Result<ShortcutAction> shortcut_action_from_wire(const nlohmann::json& value);
Result<ShortcutAction> shortcut_action_from_steps(std::string id, std::string shortcut,
                                                  VoiceShortcutActivationMode mode,
                                                  std::vector<ShortcutWorkflowStep> steps);
std::optional<ShortcutActionTarget> normalize_shortcut_action_target(const ShortcutWorkflowStep& step);
ShortcutWorkflowStep workflow_step_from_target(const ShortcutActionTarget& target);
ShortcutWorkflowStep normalize_workflow_step(const ShortcutWorkflowStep& step);
ShortcutActivationTarget normalize_agent_session_target(const ShortcutActivationTarget& target);
ShortcutAction normalize_shortcut_action_config(ShortcutAction action);
ShortcutActionTarget shortcut_action_delivery_target(const ShortcutAction& action);
// Whether a delivery target runs the vibe-coding voice turn: the system voice action of that
// scenario, or a voice input polished under the "vibe_coding" template (the default polish
// shortcut's). Pressed in either activation mode, such a turn carries out an armed completion
// continuation.
bool is_vibe_coding_target(const ShortcutActionTarget& target);
// The target language of a vibe-coding target; none for any other target.
std::optional<std::string> vibe_coding_target_language(const ShortcutActionTarget& target);
bool is_delivery_step(const ShortcutWorkflowStep& step);

// The action's JSON object, keys in declaration order (text) or as a value tree (byte order).
std::string shortcut_action_to_text(const ShortcutAction& action);
nlohmann::json shortcut_action_to_value(const ShortcutAction& action);

// ---- validation

// The parts of the shortcut grammar validation uses, behind an interface so a caller can stand in
// its own.
class ShortcutSyntax {
public:
    virtual ~ShortcutSyntax() = default;
    // The trimmed accelerator, or "Shortcut cannot be empty", "Shortcut contains an invalid control
    // character" or the parser's own message.
    virtual Result<std::string> parse_shortcut_accelerator(std::string_view text) const = 0;
    // The same texts, for the shortcut of a system hotkey step.
    virtual Result<std::string> validate_system_hotkey_shortcut(std::string_view text) const = 0;
    // One key: "Key cannot be empty", "Key contains an invalid control character", the one-key
    // message for a "+" combination, or the key parser's message.
    virtual Result<std::string> validate_system_key_name(std::string_view text) const = 0;
};

// The program's grammar (shortcut/grammar.hpp) behind that interface.
const ShortcutSyntax& shortcut_grammar();

enum class TriggerKind { accelerator, device_input_label };

Result<void> validate_shortcut_action(const ShortcutAction& action, TriggerKind trigger, const ShortcutSyntax& syntax);
Result<void> validate_agent_conversation_target(const ShortcutActivationTarget& target);
Result<void> validate_shortcut_app_target(const ShortcutAppTarget& app);

// ---- defaults for an installation without a saved list

std::vector<ShortcutAction> default_shortcut_actions(std::string_view voice_shortcut,
                                                     VoiceShortcutActivationMode voice_activation_mode,
                                                     std::string_view polish_shortcut,
                                                     std::string_view polish_template_id);

// ---- log-line renderings

enum class TemporaryShortcutKey : std::uint8_t;  // shortcut/registry.hpp

std::string render(const ShortcutAction& action);
std::string render(VoiceShortcutActivationMode mode);
std::string render(const ShortcutActionTarget& target);
std::string render(const ShortcutActivationTarget& target);
std::string render(SystemVoiceActionScenario scenario);
std::string render(const ShortcutWorkflowStep& step);
std::string render(const ShortcutAppTarget& app);
std::string render(ShortcutWorkflowFailurePolicy policy);
std::string render(SystemHotkeyBehavior behavior);
std::string render(TemporaryShortcutKey key);                 // the temporary layers' action names
std::string_view log_name(VoiceShortcutActivationMode mode);  // "long_press", "short_press"
std::string_view log_name(ShortcutStartTrigger trigger);      // "ConfiguredGesture", "DoubleTap"

}  // namespace orvane::shortcut
