/*
 * Converts the linkage records to and from JSON, checks and normalizes a configuration, and keeps
 * it in the settings store under one key. A new configuration goes through validation before it is
 * saved, and a loaded one is validated again before it is applied, because loading checks only
 * that the text can be read. The last step towards the monitor copies the device identity into the
 * keyboard library's own type.
 */
#include "input_linkage/linkage_records.hpp"

#include <algorithm>

#include "base/utf8.hpp"
#include "settings_store/settings_keys.hpp"

namespace orvane::input_linkage {

json::RecordSpec json_spec(const HidTrigger*) { return json::RecordSpec("HidTrigger").camel_case(); }
json::RecordSpec json_spec(const InputDeviceIdentity*) { return json::RecordSpec("InputDeviceIdentity").camel_case(); }
// The triggers are the one field marked as defaulted. The monitor thread does not use them: it
// watches for slot ids.
json::RecordSpec json_spec(const InputDeviceLink*) {
    return json::RecordSpec("InputDeviceLink").camel_case().field("triggers", {.defaulted = true});
}
json::RecordSpec json_spec(const InputDeviceLinkageConfig*) {
    return json::RecordSpec("InputDeviceLinkageConfig").camel_case();
}
json::EnumSpec json_spec(const InputDeviceLinkagePhase*) { return json::EnumSpec("InputDeviceLinkagePhase"); }
json::RecordSpec json_spec(const InputDeviceLinkageStatus*) {
    return json::RecordSpec("InputDeviceLinkageStatus").camel_case();
}
json::RecordSpec json_spec(const InputDeviceLinkageSnapshot*) {
    return json::RecordSpec("InputDeviceLinkageSnapshot").camel_case();
}
// Reads the value as a plain tree first, because the conversion from the stored form works on a
// whole value. A failed conversion is reported at this node with its own message, and out is left
// unchanged.
bool json_read(json::Reader& reader, json::NodeRef node, LinkedShortcutAction& out) {
    nlohmann::json stored;
    if (!json::detail::read_any(reader, node, stored)) return false;
    auto action = shortcut::shortcut_action_from_wire(stored);
    if (!action) return reader.custom(action.error().message(), node);
    out.action = std::move(*action);
    return true;
}

// Writes the inner action directly, with no object around it for the wrapper, which matches the
// level at which json_read starts.
void json_write(json::Sink& sink, const LinkedShortcutAction& action) { json::write(sink, action.action); }

// Works on its own copy and returns it normalized, stopping at the first failure. A disabled
// configuration may have no links, but it still needs both ids, and the links it does have are
// checked in full.
Result<InputDeviceLinkageConfig> validate_input_device_linkage_config(InputDeviceLinkageConfig config) {
    config.profile_id = utf8::trimmed(config.profile_id);
    config.device.device_id = utf8::trimmed(config.device.device_id);
    if (config.device.physical_device_id) {
        auto physical = utf8::trimmed(*config.device.physical_device_id);
        // An id of blanks only becomes none, so later code does not meet an empty physical id.
        config.device.physical_device_id =
            physical.empty() ? std::nullopt : std::optional<std::string>(std::move(physical));
    }
    if (config.profile_id.empty() || config.device.device_id.empty()) {
        return fail("input Device Profile linkage requires profile and device identity");
    }
    if (config.enabled && config.links.empty()) {
        return fail("enabled input Device Profile linkage requires at least one link");
    }
    for (auto& link : config.links) {
        link.slot_id = utf8::trimmed(link.slot_id);
        if (link.slot_id.empty()) return fail("input Device Profile link requires slot id");
        // Sorting has to come first, as unique removes only neighbouring duplicates. Triggers
        // order by usage page, then usage: (7,5), (7,4), (7,5) sorts to (7,4), (7,5), (7,5) and
        // ends as (7,4), (7,5).
        std::ranges::sort(link.triggers);
        auto [first, last] = std::ranges::unique(link.triggers);
        link.triggers.erase(first, last);
        auto checked = shortcut::validate_shortcut_action(link.action.action, shortcut::TriggerKind::device_input_label,
                                                          shortcut::shortcut_grammar());
        if (!checked) return std::unexpected(std::move(checked).error());
    }
    return config;
}

std::optional<InputDeviceLinkageConfig> load_input_device_linkage_config(
    const settings_store::SettingsStore& settings) {
    // Read from the stored text: a key given twice is refused, which a value tree would hide.
    const auto text = settings.setting_text(settings_store::keys::kInputDeviceProfileLinkage);
    if (!text) return std::nullopt;
    auto config = json::from_text<InputDeviceLinkageConfig>(*text);
    // The reason for a failed read is dropped, so callers cannot tell a damaged value from a
    // missing one.
    if (!config) return std::nullopt;
    return std::move(*config);
}

// Stores the configuration as given, without checking it; callers pass one that validation has
// returned.
Result<void> save_input_device_linkage_setting(settings_store::SettingsStore& settings,
                                               const InputDeviceLinkageConfig& config) {
    return settings.write_setting(settings_store::keys::kInputDeviceProfileLinkage, config);
}

Result<void> remove_input_device_linkage_setting(settings_store::SettingsStore& settings) {
    auto removed = settings.remove_settings_config_key(settings_store::keys::kInputDeviceProfileLinkage);
    if (!removed) return std::unexpected(std::move(removed).error());
    return {};
}

// The fields are matched by position, so their order must follow the keyboard type's declaration.
// Several neighbours are optional strings, and swapping two of those would still compile.
keyboard::InputDeviceIdentity monitor_identity(const InputDeviceIdentity& identity) {
    return {identity.device_id, identity.vendor_id,     identity.product_id,         identity.transport,
            identity.product,   identity.serial_number, identity.physical_device_id, identity.diagnostic_path};
}

}  // namespace orvane::input_linkage

namespace orvane::settings_store {

// Decodes from a value tree, where a repeated key can no longer be seen;
// load_input_device_linkage_config reads the text for that reason.
std::optional<input_linkage::InputDeviceLinkageConfig> SettingCodec<input_linkage::InputDeviceLinkageConfig>::decode(
    const nlohmann::json& value) {
    auto config = json::from_value<input_linkage::InputDeviceLinkageConfig>(value);
    if (!config) return std::nullopt;
    return std::move(*config);
}

// Has no failure of its own and returns a Result only to fit the codec's form.
Result<void> SettingCodec<input_linkage::InputDeviceLinkageConfig>::encode(
    const input_linkage::InputDeviceLinkageConfig& value, nlohmann::json& out) {
    out = json::to_value(value);
    return {};
}

}  // namespace orvane::settings_store
