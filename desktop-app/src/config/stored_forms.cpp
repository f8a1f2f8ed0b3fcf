/*
 * Tells the JSON layer how stored and page-bound records are spelled and which members may be
 * missing, mostly through json_spec overloads selected by a null-able pointer to the type.
 * Work-mode, pet and companion records turn multi-word members into camelCase, while the keyboard
 * edition keeps snake_case. ClassicKeyTarget and PetState have hand-written readers because they
 * accept more spellings than they write. Work modes pass through an intermediate record whose
 * optional lists let the runtime's defaults fill what is absent, and the codecs at the end connect
 * these forms to the settings store.
 */
#include "config/stored_forms.hpp"

#include <algorithm>
#include <functional>

namespace orvane::config {

using json::Omit;
using json::RecordSpec;

json::RecordSpec json_spec(const FocusedInputTarget*) { return RecordSpec("FocusedInputTarget"); }
json::RecordSpec json_spec(const ApplicationTarget*) { return RecordSpec("ApplicationTarget"); }
// The case rule matters here because of session_id, stored as "sessionId"; the two records above
// have no multi-word member.
json::RecordSpec json_spec(const AgentSessionTarget*) { return RecordSpec("AgentSessionTarget").camel_case(); }

// The names pair by position with the alternatives of the variant in the header: "application" is
// second, as ApplicationTarget is. Reordering one list without the other would read stored targets
// as the wrong type.
json::VariantSpec json_spec(const KeyboardVoiceActivationTarget*) {
    return json::VariantSpec("KeyboardVoiceActivationTarget")
        .internally_tagged("type")
        .cases({"focused_input", "application", "agent_session"});
}

json::RecordSpec json_spec(const KeyboardAgentSessionTarget*) {
    return RecordSpec("KeyboardAgentSessionTarget").camel_case();
}

// Fields are named here by their C++ members, not by their JSON spelling: "target_app" is the
// member stored as "targetApp". An empty optional leaves its key out of the output instead of
// writing null.
json::RecordSpec json_spec(const WorkModeVoiceAction*) {
    return RecordSpec("WorkModeVoiceAction")
        .camel_case()
        .field("target_language", {.omit = Omit::when_none})
        .field("target_app", {.omit = Omit::when_none})
        .field("target_keyflow_id", {.omit = Omit::when_none})
        .field("activation_target", {.omit = Omit::when_none});
}
json::RecordSpec json_spec(const WorkModeVoiceInput*) {
    return RecordSpec("WorkModeVoiceInput").camel_case().field("template_id", {.omit = Omit::when_none});
}
// The activation target is not optional here, unlike in WorkModeVoiceAction, so an action without
// one does not read.
json::RecordSpec json_spec(const WorkModeActivate*) { return RecordSpec("WorkModeActivate").camel_case(); }
json::RecordSpec json_spec(const WorkModeSelectAgent*) {
    return RecordSpec("WorkModeSelectAgent").camel_case().field("agent_target", {.omit = Omit::when_none});
}
json::RecordSpec json_spec(const WorkModeSoftwareRemap*) { return RecordSpec("WorkModeSoftwareRemap").camel_case(); }
// Shared by every record that holds typed macro steps; delay_after_ms is stored as "delayAfterMs".
json::RecordSpec json_spec(const SoftwareMacroStep*) { return RecordSpec("SoftwareMacroStep").camel_case(); }
json::RecordSpec json_spec(const WorkModeSoftwareMacro*) { return RecordSpec("WorkModeSoftwareMacro"); }
json::RecordSpec json_spec(const WorkModeSendKey*) { return RecordSpec("WorkModeSendKey"); }
json::RecordSpec json_spec(const WorkModeKeyflow*) { return RecordSpec("WorkModeKeyflow").camel_case(); }
json::RecordSpec json_spec(const WorkModeScreenshot*) { return RecordSpec("WorkModeScreenshot"); }

// Nine names for nine alternatives, matched by position as for the voice target. A new action
// needs its name at the same index as its type in the variant, and renaming one makes actions
// already stored under the old name unreadable.
json::VariantSpec json_spec(const WorkModeKeyAction*) {
    return json::VariantSpec("WorkModeKeyAction")
        .internally_tagged("type")
        .cases({"voice_action", "voice_input", "activate", "select_agent", "software_remap", "software_macro",
                "send_key", "keyflow", "screenshot"});
}

json::EnumSpec json_spec(const WorkMode*) { return json::EnumSpec("WorkMode"); }
json::EnumSpec json_spec(const WorkModeStatusBacklightPattern*) {
    return json::EnumSpec("WorkModeStatusBacklightPattern");
}
// The fallback keeps an unfamiliar mode name from failing the whole work-mode configuration; the
// pattern above has no such fallback.
json::EnumSpec json_spec(const WorkModeStatusBacklightMode*) {
    return json::EnumSpec("WorkModeStatusBacklightMode").otherwise("combined");
}
json::EnumSpec json_spec(const WorkModeVoiceTrigger*) { return json::EnumSpec("WorkModeVoiceTrigger"); }

// Picks the reader by node kind: an object goes through the tagged target, anything else must read
// as text. A text is kept as it stands, without a check against the two known names.
bool json_read(json::Reader& r, json::NodeRef n, ClassicKeyTarget& out) {
    if (n.node().kind != json::Kind::object) return json::detail::read_value(r, n, out.text);
    KeyboardVoiceActivationTarget target;
    // The whole target is decoded even though just its kind is used, so a malformed object fails
    // the read and leaves `out` untouched.
    if (!json::detail::read_value(r, n, target)) return false;
    // For example, an object with type "application" and a valid app becomes "unassigned"; the app
    // itself is dropped and is not written back.
    out.text = std::holds_alternative<FocusedInputTarget>(target.value) ? "focused_input" : "unassigned";
    return true;
}
void json_write(json::Sink& s, const ClassicKeyTarget& target) { s.string(target.text); }

json::RecordSpec json_spec(const ClassicKeyConfig*) { return RecordSpec("ClassicKeyConfig").camel_case(); }

json::RecordSpec json_spec(const EditionUnassigned*) { return RecordSpec("Unassigned"); }
// Without camel_case the member stays "session_id", while the work-mode agent target stores
// "sessionId"; the two forms are not interchangeable.
json::RecordSpec json_spec(const EditionSelectAgent*) { return RecordSpec("SelectAgent"); }
json::RecordSpec json_spec(const EditionSendKey*) { return RecordSpec("SendKey"); }
json::RecordSpec json_spec(const EditionSoftwareRemap*) { return RecordSpec("SoftwareRemap"); }
// The steps are raw JSON values here, so their shortcut and delay are not checked by this read,
// unlike those of WorkModeSoftwareMacro.
json::RecordSpec json_spec(const EditionSoftwareMacro*) { return RecordSpec("SoftwareMacro"); }
json::RecordSpec json_spec(const EditionKeyflow*) { return RecordSpec("Keyflow"); }

// Paired by position with the edition's own variant, whose order differs from the work modes':
// "send_key" is third here and seventh there.
json::VariantSpec json_spec(const KeyboardEditionAction*) {
    return json::VariantSpec("KeyboardEditionAction")
        .internally_tagged("type")
        .cases({"unassigned", "select_agent", "send_key", "software_remap", "software_macro", "keyflow"});
}

json::RecordSpec json_spec(const KeyboardEditionSlot*) { return RecordSpec("KeyboardEditionSlot"); }
json::RecordSpec json_spec(const KeyboardEditionProfile*) { return RecordSpec("KeyboardEditionProfile"); }
json::RecordSpec json_spec(const KeyboardEditionLegacyMigration*) {
    // A migration without keyflows hands over the profile alone.
    return RecordSpec("KeyboardEditionLegacyMigration").field("keyflows", {.defaulted = true});
}
// With no tag, the members tell the forms apart: a migration has "profile" at its top level, a
// bare profile has "slots".
json::VariantSpec json_spec(const LegacyHandoffFile*) { return json::VariantSpec("LegacyHandoffFile").untagged(); }

// Every name a pet state is read from, each state's names in alphabetical order: the
// unknown-variant text lists them in this order.
enum class PetStateInputName : std::uint8_t { celebrate, error, idle, sleep, busy, thinking, listening, pending };
BOOST_DESCRIBE_ENUM(PetStateInputName, celebrate, error, idle, sleep, busy, thinking, listening, pending)
json::EnumSpec json_spec(const PetStateInputName*) { return json::EnumSpec("PetState"); }

// Reads the wider set of names first, then folds it into the four states, so an unknown name fails
// before `out` is changed. "thinking" gives busy and "sleep" gives idle. A new input name needs a
// case here as well as an enumerator above.
bool json_read(json::Reader& r, json::NodeRef n, PetState& out) {
    PetStateInputName name{};
    if (!json::read(r, n, name)) return false;
    switch (name) {
        case PetStateInputName::celebrate:
        case PetStateInputName::error:
        case PetStateInputName::idle:
        case PetStateInputName::sleep: out = PetState::idle; break;
        case PetStateInputName::busy:
        case PetStateInputName::thinking: out = PetState::busy; break;
        case PetStateInputName::listening: out = PetState::listening; break;
        case PetStateInputName::pending: out = PetState::pending; break;
    }
    return true;
}

// Only the folded state is left to write, so a session read as "celebrate" goes out as "idle".
void json_write(json::Sink& s, const PetState& state) {
    switch (state) {
        case PetState::idle: s.string("idle"); return;
        case PetState::busy: s.string("busy"); return;
        case PetState::listening: s.string("listening"); return;
        case PetState::pending: s.string("pending"); return;
    }
}

json::RecordSpec json_spec(const PetActiveSession*) {
    return RecordSpec("PetActiveSession")
        .camel_case()
        .field("user_message", {.omit = Omit::when_none})
        .field("assistant_message", {.omit = Omit::when_none});
}
json::RecordSpec json_spec(const CompanionJumpTarget*) { return RecordSpec("CompanionJumpTarget").camel_case(); }
json::RecordSpec json_spec(const CompanionAction*) {
    return RecordSpec("CompanionAction")
        .camel_case()
        .field("tool_name", {.omit = Omit::when_none})
        .field("response_metadata", {.omit = Omit::when_none})
        .field("approval_request", {.omit = Omit::when_none});
}
// The listed members are the optional ones; an optional added to the struct needs its own line
// here to be left out when empty in the same way.
json::RecordSpec json_spec(const CompanionMessage*) {
    return RecordSpec("CompanionMessage")
        .camel_case()
        .field("title", {.omit = Omit::when_none})
        .field("session_title", {.omit = Omit::when_none})
        .field("text", {.omit = Omit::when_none})
        .field("summary", {.omit = Omit::when_none})
        .field("jump_target", {.omit = Omit::when_none})
        .field("request", {.omit = Omit::when_none})
        .field("ending", {.omit = Omit::when_none});
}
json::RecordSpec json_spec(const CompanionFeed*) { return RecordSpec("CompanionFeed"); }

// ---- work modes: the stored form leaves the two lists out when they take the runtime's defaults

namespace {

// Mirror of WorkModesConfig, except that the two lists are optional, which separates a list that
// was never stored from one stored empty. The other initial values stand in for missing members,
// so they must stay equal to those of WorkModesConfig.
struct StoredWorkModesConfig {
    WorkMode mode = WorkMode::classic;
    WorkModeStatusBacklightPattern status_backlight_pattern = WorkModeStatusBacklightPattern::steady;
    WorkModeStatusBacklightMode status_backlight_mode = WorkModeStatusBacklightMode::combined;
    std::uint8_t status_backlight_effect = 17;
    std::vector<std::string> status_backlight_key_colors = {"#00ff00", "#ffd700", "#cc0000"};
    std::uint16_t status_backlight_timeout_seconds = 120;
    std::optional<std::vector<WorkModeKeyAction>> classic_actions;
    std::optional<std::vector<ClassicKeyConfig>> classic_keys;
};
BOOST_DESCRIBE_STRUCT(StoredWorkModesConfig, (),
                      (mode, status_backlight_pattern, status_backlight_mode, status_backlight_effect,
                       status_backlight_key_colors, status_backlight_timeout_seconds, classic_actions, classic_keys))
json::RecordSpec json_spec(const StoredWorkModesConfig*) {
    // Every member may be missing, so an empty object reads as a full configuration with default
    // lists.
    return RecordSpec("WorkModesConfig").camel_case().all_defaulted();
}

}  // namespace

namespace {

// Takes the record by value so that its colours and lists can be moved out instead of copied.
WorkModesConfig work_modes_config_from_stored(StoredWorkModesConfig read, const WorkModeDefaults& defaults) {
    WorkModesConfig config;
    // The stored mode has already been decoded by now and is dropped: "multi" reads without error
    // and still yields classic.
    config.mode = WorkMode::classic;
    config.status_backlight_pattern = read.status_backlight_pattern;
    config.status_backlight_mode = read.status_backlight_mode;
    config.status_backlight_effect = read.status_backlight_effect;
    config.status_backlight_key_colors = std::move(read.status_backlight_key_colors);
    config.status_backlight_timeout_seconds = read.status_backlight_timeout_seconds;
    // Presence decides, not length: a stored empty list stays empty, and the runtime is asked for
    // its defaults only when the list is absent. The keys below follow the same rule
    // independently, so one list can be stored while the other is a default.
    config.classic_actions =
        read.classic_actions ? std::move(*read.classic_actions) : defaults.default_classic_actions();
    config.classic_keys = read.classic_keys ? std::move(*read.classic_keys) : defaults.default_classic_keys();
    return config;
}

}  // namespace

// A failed decode returns its error at once, before the defaults are asked for.
Result<WorkModesConfig> read_work_modes_config(const nlohmann::json& stored, const WorkModeDefaults& defaults) {
    return work_modes_config_from_stored(ORVANE_TRY(json::from_value<StoredWorkModesConfig>(stored)), defaults);
}

Result<WorkModesConfig> read_work_modes_config_text(std::string_view stored, const WorkModeDefaults& defaults) {
    return work_modes_config_from_stored(ORVANE_TRY(json::from_text<StoredWorkModesConfig>(stored)), defaults);
}

nlohmann::json work_modes_config_to_json(const WorkModesConfig& config) {
    StoredWorkModesConfig stored;
    stored.mode = WorkMode::classic;
    stored.status_backlight_pattern = config.status_backlight_pattern;
    stored.status_backlight_mode = config.status_backlight_mode;
    stored.status_backlight_effect = config.status_backlight_effect;
    stored.status_backlight_key_colors = config.status_backlight_key_colors;
    stored.status_backlight_timeout_seconds = config.status_backlight_timeout_seconds;
    // Assigning engages both optionals, so an empty list is written as an empty list and reads
    // back empty instead of turning into the defaults.
    stored.classic_actions = config.classic_actions;
    stored.classic_keys = config.classic_keys;
    return json::to_value(stored);
}

}  // namespace orvane::config

namespace orvane::settings_store {

// Reduces a decoding error to nullopt, so the reason is lost to the caller; code that needs the
// message has to call json::from_value itself.
std::optional<config::KeyboardEditionProfile> SettingCodec<config::KeyboardEditionProfile>::decode(
    const nlohmann::json& value) {
    auto read = json::from_value<config::KeyboardEditionProfile>(value);
    if (!read) return std::nullopt;
    return std::move(*read);
}

Result<void> SettingCodec<config::KeyboardEditionProfile>::encode(const config::KeyboardEditionProfile& value,
                                                                  nlohmann::json& out) {
    out = json::to_value(value);
    return {};
}

// Shares the conversion above, so what the store saves has the mode forced to classic too.
Result<void> SettingCodec<config::WorkModesConfig>::encode(const config::WorkModesConfig& value, nlohmann::json& out) {
    out = config::work_modes_config_to_json(value);
    return {};
}

}  // namespace orvane::settings_store
