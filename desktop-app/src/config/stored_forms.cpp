#include "config/stored_forms.hpp"

#include <algorithm>
#include <functional>

namespace orvane::config {

using json::Omit;
using json::RecordSpec;

json::RecordSpec json_spec(const FocusedInputTarget*) { return RecordSpec("FocusedInputTarget"); }
json::RecordSpec json_spec(const ApplicationTarget*) { return RecordSpec("ApplicationTarget"); }
json::RecordSpec json_spec(const AgentSessionTarget*) { return RecordSpec("AgentSessionTarget").camel_case(); }

json::VariantSpec json_spec(const KeyboardVoiceActivationTarget*) {
    return json::VariantSpec("KeyboardVoiceActivationTarget")
        .internally_tagged("type")
        .cases({"focused_input", "application", "agent_session"});
}

json::RecordSpec json_spec(const KeyboardAgentSessionTarget*) {
    return RecordSpec("KeyboardAgentSessionTarget").camel_case();
}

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
json::RecordSpec json_spec(const WorkModeActivate*) { return RecordSpec("WorkModeActivate").camel_case(); }
json::RecordSpec json_spec(const WorkModeSelectAgent*) {
    return RecordSpec("WorkModeSelectAgent").camel_case().field("agent_target", {.omit = Omit::when_none});
}
json::RecordSpec json_spec(const WorkModeSoftwareRemap*) { return RecordSpec("WorkModeSoftwareRemap").camel_case(); }
json::RecordSpec json_spec(const WorkModeSoftwareMacro*) { return RecordSpec("WorkModeSoftwareMacro"); }
json::RecordSpec json_spec(const WorkModeSendKey*) { return RecordSpec("WorkModeSendKey"); }
json::RecordSpec json_spec(const WorkModeKeyflow*) { return RecordSpec("WorkModeKeyflow").camel_case(); }
json::RecordSpec json_spec(const WorkModeScreenshot*) { return RecordSpec("WorkModeScreenshot"); }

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
json::EnumSpec json_spec(const WorkModeStatusBacklightMode*) {
    return json::EnumSpec("WorkModeStatusBacklightMode").otherwise("combined");
}
json::EnumSpec json_spec(const WorkModeVoiceTrigger*) { return json::EnumSpec("WorkModeVoiceTrigger"); }

json::RecordSpec json_spec(const ClassicKeyConfig*) { return RecordSpec("ClassicKeyConfig").camel_case(); }

json::RecordSpec json_spec(const EditionUnassigned*) { return RecordSpec("Unassigned"); }
json::RecordSpec json_spec(const EditionSelectAgent*) { return RecordSpec("SelectAgent"); }
json::RecordSpec json_spec(const EditionSendKey*) { return RecordSpec("SendKey"); }
json::RecordSpec json_spec(const EditionSoftwareRemap*) { return RecordSpec("SoftwareRemap"); }
json::RecordSpec json_spec(const EditionSoftwareMacro*) { return RecordSpec("SoftwareMacro"); }
json::RecordSpec json_spec(const EditionKeyflow*) { return RecordSpec("Keyflow"); }

json::VariantSpec json_spec(const KeyboardEditionAction*) {
    return json::VariantSpec("KeyboardEditionAction")
        .internally_tagged("type")
        .cases({"unassigned", "select_agent", "send_key", "software_remap", "software_macro", "keyflow"});
}

json::RecordSpec json_spec(const KeyboardEditionSlot*) { return RecordSpec("KeyboardEditionSlot"); }
json::RecordSpec json_spec(const KeyboardEditionProfile*) { return RecordSpec("KeyboardEditionProfile"); }
json::RecordSpec json_spec(const KeyboardEditionLegacyMigration*) {
    return RecordSpec("KeyboardEditionLegacyMigration");
}
json::VariantSpec json_spec(const LegacyHandoffFile*) { return json::VariantSpec("LegacyHandoffFile").untagged(); }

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
json::RecordSpec json_spec(const CompanionMessage*) {
    return RecordSpec("CompanionMessage")
        .camel_case()
        .field("title", {.omit = Omit::when_none})
        .field("session_title", {.omit = Omit::when_none})
        .field("text", {.omit = Omit::when_none})
        .field("summary", {.omit = Omit::when_none})
        .field("jump_target", {.omit = Omit::when_none})
        .field("request", {.omit = Omit::when_none});
}
json::RecordSpec json_spec(const CompanionFeed*) { return RecordSpec("CompanionFeed"); }

// ---- work modes: the stored form leaves the two lists out when they take the runtime's defaults

namespace {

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
    return RecordSpec("WorkModesConfig").camel_case().all_defaulted();
}

}  // namespace

Result<WorkModesConfig> read_work_modes_config(const nlohmann::json& stored, const WorkModeDefaults& defaults) {
    auto read = ORVANE_TRY(json::from_value<StoredWorkModesConfig>(stored));
    WorkModesConfig config;
    config.mode = WorkMode::classic;
    config.status_backlight_pattern = read.status_backlight_pattern;
    config.status_backlight_mode = read.status_backlight_mode;
    config.status_backlight_effect = read.status_backlight_effect;
    config.status_backlight_key_colors = std::move(read.status_backlight_key_colors);
    config.status_backlight_timeout_seconds = read.status_backlight_timeout_seconds;
    config.classic_actions =
        read.classic_actions ? std::move(*read.classic_actions) : defaults.default_classic_actions();
    config.classic_keys = read.classic_keys ? std::move(*read.classic_keys) : defaults.default_classic_keys();
    return config;
}

nlohmann::json work_modes_config_to_json(const WorkModesConfig& config) {
    StoredWorkModesConfig stored;
    stored.mode = WorkMode::classic;
    stored.status_backlight_pattern = config.status_backlight_pattern;
    stored.status_backlight_mode = config.status_backlight_mode;
    stored.status_backlight_effect = config.status_backlight_effect;
    stored.status_backlight_key_colors = config.status_backlight_key_colors;
    stored.status_backlight_timeout_seconds = config.status_backlight_timeout_seconds;
    stored.classic_actions = config.classic_actions;
    stored.classic_keys = config.classic_keys;
    return json::to_value(stored);
}

// ---- the voice inbox payload: "kind" names the case; the task case allows "items" alone

namespace {

const std::vector<std::string>& payload_kinds() {
    static const std::vector<std::string> kinds = {"task", "markdown", "excerpt"};
    return kinds;
}

// The case named by `tag`, or false with the error recorded.
bool payload_kind(json::Reader& reader, json::NodeRef tag, std::string& kind) {
    if (tag.kind() != json::Kind::string) return reader.invalid_type(tag, "variant identifier");
    kind = std::string(tag.node().text);
    for (const auto& known : payload_kinds())
        if (known == kind) return true;
    return reader.unknown_variant(kind, payload_kinds(), tag);
}

}  // namespace

json::RecordSpec json_spec(const VoiceInboxTaskItem*) {
    return RecordSpec("VoiceInboxTaskItem").reject_unknown_keys().field("completed", {.defaulted = true});
}

namespace {

// The members of one payload form: each read into its field once, in any order, "kind" skipped.
struct PayloadMember {
    std::string_view name;
    std::function<bool(json::Reader&, json::NodeRef)> read;
    bool required = false;
    bool seen = false;
};

bool read_payload_members(json::Reader& reader, json::NodeRef node, std::vector<PayloadMember>& members) {
    std::vector<std::string> names;
    for (const auto& member : members) names.emplace_back(member.name);
    json::NodeRef key = node.first_child();
    for (std::uint32_t i = 0; i < node.node().count; ++i) {
        json::NodeRef value = key.next_sibling();
        const std::string_view name = key.node().text;
        if (name != "kind") {
            auto found = std::find_if(members.begin(), members.end(), [&](const auto& m) { return m.name == name; });
            if (found == members.end()) return reader.unknown_field(name, names, key);
            if (found->seen) return reader.duplicate_field(name, key);
            found->seen = true;
            if (!found->read(reader, value)) return false;
        }
        key = value.next_sibling();
    }
    for (const auto& member : members)
        if (member.required && !member.seen) return reader.missing_field(member.name, node);
    return true;
}

// The same members given by position after the "kind" element; trailing optional ones may be left off.
bool read_payload_positions(json::Reader& reader, json::NodeRef node, std::vector<PayloadMember>& members,
                            std::string_view expected) {
    const std::uint32_t count = node.node().count;
    if (count - 1 > members.size()) return reader.invalid_length(count - 1, expected, node);
    json::NodeRef at = node.first_child();
    for (std::uint32_t i = 1; i < count; ++i) {
        at = at.next_sibling();
        members[i - 1].seen = true;
        if (!members[i - 1].read(reader, at)) return false;
    }
    for (const auto& member : members)
        if (member.required && !member.seen) return reader.invalid_length(count - 1, expected, node);
    return true;
}

template <class T>
std::function<bool(json::Reader&, json::NodeRef)> into(T& field) {
    return
        [&field](json::Reader& reader, json::NodeRef value) { return json::detail::read_value(reader, value, field); };
}

bool read_payload_case(json::Reader& reader, json::NodeRef node, const std::string& kind, VoiceInboxPayload& out,
                       bool positional) {
    if (kind == "task") {
        VoiceInboxTaskPayload task;
        std::vector<PayloadMember> members{{"items", into(task.items)}};
        if (!(positional ? read_payload_positions(reader, node, members, "1 element in sequence")
                         : read_payload_members(reader, node, members)))
            return false;
        out.value = std::move(task);
        return true;
    }
    if (kind == "markdown") {
        VoiceInboxMarkdownPayload markdown;
        std::vector<PayloadMember> members{{"markdown", into(markdown.markdown), true}};
        if (!(positional ? read_payload_positions(reader, node, members, "1 element in sequence")
                         : read_payload_members(reader, node, members)))
            return false;
        out.value = std::move(markdown);
        return true;
    }
    VoiceInboxExcerptPayload excerpt;
    std::vector<PayloadMember> members{{"source", into(excerpt.source)},
                                       {"sourceTime", into(excerpt.source_time)},
                                       {"sourceTitle", into(excerpt.source_title)},
                                       {"keywords", into(excerpt.keywords)},
                                       {"summary", into(excerpt.summary)},
                                       {"originalText", into(excerpt.original_text)}};
    if (!(positional ? read_payload_positions(reader, node, members, "6 elements in sequence")
                     : read_payload_members(reader, node, members)))
        return false;
    out.value = std::move(excerpt);
    return true;
}

void write_optional_text(json::Sink& sink, std::string_view key, const std::optional<std::string>& text) {
    sink.key(key);
    if (text)
        sink.string(*text);
    else
        sink.null();
}

}  // namespace

bool json_read(json::Reader& reader, json::NodeRef node, VoiceInboxPayload& out) {
    std::string kind;
    if (node.kind() == json::Kind::object) {
        std::optional<json::NodeRef> tag;
        json::NodeRef key = node.first_child();
        for (std::uint32_t i = 0; i < node.node().count; ++i) {
            json::NodeRef value = key.next_sibling();
            if (key.node().text == "kind" && !tag) tag = value;
            key = value.next_sibling();
        }
        if (!tag) return reader.missing_field("kind", node);
        if (!payload_kind(reader, *tag, kind)) return false;
        return read_payload_case(reader, node, kind, out, false);
    }
    if (node.kind() == json::Kind::array) {
        if (node.node().count == 0) return reader.missing_field("kind", node);
        if (!payload_kind(reader, node.first_child(), kind)) return false;
        return read_payload_case(reader, node, kind, out, true);
    }
    return reader.invalid_type(node, "internally tagged enum VoiceInboxPayload");
}

void json_write(json::Sink& sink, const VoiceInboxPayload& payload) {
    sink.begin_object();
    sink.key("kind");
    if (const auto* task = std::get_if<VoiceInboxTaskPayload>(&payload.value)) {
        sink.string("task");
        sink.key("items");
        sink.begin_array();
        for (const auto& item : task->items) {
            sink.begin_object();
            sink.key("text");
            sink.string(item.text);
            sink.key("completed");
            sink.boolean(item.completed);
            sink.end_object();
        }
        sink.end_array();
    } else if (const auto* markdown = std::get_if<VoiceInboxMarkdownPayload>(&payload.value)) {
        sink.string("markdown");
        sink.key("markdown");
        sink.string(markdown->markdown);
    } else {
        const auto& excerpt = std::get<VoiceInboxExcerptPayload>(payload.value);
        sink.string("excerpt");
        write_optional_text(sink, "source", excerpt.source);
        write_optional_text(sink, "sourceTime", excerpt.source_time);
        write_optional_text(sink, "sourceTitle", excerpt.source_title);
        sink.key("keywords");
        sink.begin_array();
        for (const auto& keyword : excerpt.keywords) sink.string(keyword);
        sink.end_array();
        write_optional_text(sink, "summary", excerpt.summary);
        sink.key("originalText");
        sink.string(excerpt.original_text);
    }
    sink.end_object();
}

}  // namespace orvane::config

namespace orvane::settings_store {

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

Result<void> SettingCodec<config::WorkModesConfig>::encode(const config::WorkModesConfig& value, nlohmann::json& out) {
    out = config::work_modes_config_to_json(value);
    return {};
}

}  // namespace orvane::settings_store
