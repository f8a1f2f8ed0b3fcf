#include "orvane_keyboard/device_keymap_records.hpp"

#include <algorithm>
#include <fmt/format.h>

#include "base/log.hpp"
#include "orvane_keyboard/key_actions.hpp"

namespace orvane::keyboard {
namespace {

constexpr std::string_view device_keymap_log_target = "orvane_keyboard::device_keymap";

std::string target_display(const KeyboardHardwareTarget& target) {
    struct Visitor {
        std::string operator()(const AutomaticTarget&) const { return "auto"; }
        std::string operator()(const UsbIdTarget& t) const {
            return fmt::format("usb {:04x}:{:04x}", t.vendor_id, t.product_id);
        }
        std::string operator()(const SerialPortTarget& t) const { return "serial " + t.port; }
        std::string operator()(const HidPathTarget& t) const { return "hid " + t.path; }
    };
    return std::visit(Visitor{}, target);
}

OrvaneKeyAction action_from_device_key(const std::optional<KeymapKey>& key) {
    if (!key) return KeyActionDisabled{};
    if (const auto* name = std::get_if<KeymapKeyName>(&*key)) return KeyActionKey{name->name};
    if (const auto* chord = std::get_if<KeymapChord>(&*key)) return KeyActionChord{chord->names};
    return KeyActionDisabled{};
}

std::uint8_t at_most_255(std::uint64_t n) { return static_cast<std::uint8_t>(std::min<std::uint64_t>(n, 255)); }

}  // namespace

// The key action as the record engine sees an enumeration with data.
struct KeyActionForm {
    OrvaneKeyAction value;
};
json::VariantSpec json_spec(const KeyActionForm*) {
    return json::VariantSpec("OrvaneKeyAction")
        .adjacently_tagged("type", "value")
        .cases({"key", "chord", "activate", "confirm", "cancel", "disabled"});
}

bool json_read(json::Reader& r, json::NodeRef n, KeyActionKey& out) { return json::detail::read_value(r, n, out.name); }
void json_write(json::Sink& s, const KeyActionKey& key) { json::detail::write_value(s, key.name); }
bool json_read(json::Reader& r, json::NodeRef n, KeyActionChord& out) {
    return json::detail::read_value(r, n, out.names);
}
void json_write(json::Sink& s, const KeyActionChord& chord) { json::detail::write_value(s, chord.names); }
bool json_read(json::Reader& r, json::NodeRef n, OrvaneKeyAction& out) {
    KeyActionForm form;
    if (!json::detail::read_value(r, n, form)) return false;
    out = std::move(form.value);
    // The engine checks a case without content but leaves the value as it was, so the case is
    // taken from the tag it has just accepted.
    json::NodeRef tag;
    if (n.kind() == json::Kind::array) {
        tag = n.first_child();
    } else {
        json::for_each_member(n, [&](std::string_view key, json::NodeRef, json::NodeRef value) {
            if (key == "type") tag = value;
        });
    }
    const std::string_view spelling = tag.node().text;
    if (spelling == "activate") out = KeyActionActivate{};
    if (spelling == "confirm") out = KeyActionConfirm{};
    if (spelling == "cancel") out = KeyActionCancel{};
    if (spelling == "disabled") out = KeyActionDisabled{};
    return true;
}
void json_write(json::Sink& s, const OrvaneKeyAction& action) { json::detail::write_value(s, KeyActionForm{action}); }

std::string_view keymap_source_text(OrvaneKeymapSource source) noexcept {
    switch (source) {
        case OrvaneKeymapSource::device: return "device";
        case OrvaneKeymapSource::cache: return "cache";
        case OrvaneKeymapSource::default_keymap: break;
    }
    return "default";
}

Result<KeyboardHardwareTarget> resolve_hardware_target(const OrvaneKeyboardDevice& device) {
    KeyboardHardwareTarget target;
    switch (device.protocol) {
        case OrvaneKeyboardProtocolId::zmk:
            if (device.transport != "usb")
                return fail("ZMK Studio keymap access requires a USB CDC RPC endpoint for this build.");
            target = UsbIdTarget{device.vendor_id, device.product_id};
            break;
        case OrvaneKeyboardProtocolId::rx83154:
            if (!device.runtime_hid_endpoint)
                return fail("missing runtime HID endpoint for stable device identity: " + device.id);
            target = HidPathTarget{*device.runtime_hid_endpoint};
            break;
        case OrvaneKeyboardProtocolId::android_tv:
            return fail("Android TV input device " + device.id + " does not support keymap or lighting writes");
        case OrvaneKeyboardProtocolId::unknown:
            return fail("Unsupported Orvane keyboard protocol for device " + device.id);
    }
    if (log::enabled(log::Level::debug)) {
        log::write(log::Level::debug, device_keymap_log_target,
                   fmt::format("[OrvaneKeyboard] hardware target resolved device_id={} protocol={} transport={} "
                               "target={}",
                               device.id, protocol_text(device.protocol), device.transport, target_display(target)));
    }
    return target;
}

Result<DeviceKeymap> read_keyboard_keymap_via_driver(KeyboardDrivers& drivers, const OrvaneKeyboardDevice& device,
                                                     OrvaneKeyboardProtocolId protocol) {
    auto target = resolve_hardware_target(device);
    if (!target) return std::unexpected(target.error());
    const auto shown = target_display(*target);
    if (log::enabled(log::Level::debug)) {
        log::write(log::Level::debug, device_keymap_log_target,
                   fmt::format("[OrvaneKeyboard] driver keymap read started device_id={} protocol={} target={}",
                               device.id, protocol_text(protocol), shown));
    }
    auto keymap = drivers.driver_for_protocol(static_cast<std::uint8_t>(protocol)).keymap_read(*target);
    if (!keymap) {
        log::write(log::Level::warn, device_keymap_log_target,
                   fmt::format("[OrvaneKeyboard] driver keymap read failed device_id={} protocol={} target={}: {}",
                               device.id, protocol_text(protocol), shown, keymap.error().message()));
        return keymap;
    }
    if (log::enabled(log::Level::debug)) {
        log::write(log::Level::debug, device_keymap_log_target,
                   fmt::format("[OrvaneKeyboard] driver keymap read completed device_id={} protocol={} layers={} "
                               "first_layer_keys={}",
                               device.id, protocol_text(protocol), keymap->layers.size(),
                               keymap->layers.empty() ? 0 : keymap->layers.front().bindings.size()));
    }
    return keymap;
}

Result<void> write_keyboard_keymap_via_driver(KeyboardDrivers& drivers, const OrvaneKeyboardDevice& device,
                                              OrvaneKeyboardProtocolId protocol, const OrvaneKeyboardKeymap& keymap,
                                              bool save) {
    auto target = resolve_hardware_target(device);
    if (!target) return std::unexpected(target.error());
    // The write check of the key actions: each binding in its canonical form, one per key.
    auto bindings = ORVANE_TRY(validate_keymap_for_write(keymap.model_id, keymap.key_count, keymap.key_bindings));
    std::vector<KeymapWriteBinding> actions;
    actions.reserve(bindings.size());
    for (const auto& binding : bindings) {
        KeymapKey key = KeymapDisabled{};
        if (const auto* name = std::get_if<KeyActionKey>(&binding.action)) {
            key = KeymapKeyName{name->name};
        } else if (const auto* chord = std::get_if<KeyActionChord>(&binding.action)) {
            key = KeymapChord{chord->names};
        } else if (!std::holds_alternative<KeyActionDisabled>(binding.action)) {
            static constexpr std::array<std::string_view, 6> names{"Key",     "Chord",  "Activate",
                                                                   "Confirm", "Cancel", "Disabled"};
            return fail("unsupported Orvane keymap action: " + std::string(names[binding.action.index()]));
        }
        actions.push_back({binding.key_index, std::move(key)});
    }
    const auto shown = target_display(*target);
    if (log::enabled(log::Level::debug)) {
        log::write(log::Level::debug, device_keymap_log_target,
                   fmt::format("[OrvaneKeyboard] driver keymap write started device_id={} protocol={} target={} "
                               "layer={} actions={} save_last={}",
                               device.id, protocol_text(protocol), shown, keymap.layer, actions.size(), save));
    }
    auto written = drivers.driver_for_protocol(static_cast<std::uint8_t>(protocol))
                       .keymap_write(*target, KeymapLayerIndex{keymap.layer}, actions, save);
    if (!written) {
        log::write(log::Level::warn, device_keymap_log_target,
                   fmt::format("[OrvaneKeyboard] driver keymap write failed device_id={} protocol={} target={} "
                               "actions={}: {}",
                               device.id, protocol_text(protocol), shown, actions.size(), written.error().message()));
        return written;
    }
    if (log::enabled(log::Level::debug)) {
        log::write(log::Level::debug, device_keymap_log_target,
                   fmt::format("[OrvaneKeyboard] driver keymap write completed device_id={} protocol={} target={} "
                               "actions={}",
                               device.id, protocol_text(protocol), shown, actions.size()));
    }
    return {};
}

OrvaneKeyboardKeymap build_orvane_keyboard_keymap(const OrvaneKeyboardDevice& device, OrvaneKeyboardProtocolId protocol,
                                                  std::string_view model_name, const DeviceKeymap& keymap,
                                                  bool writable, std::optional<std::string> message,
                                                  const ShortcutKeyDefaults& defaults) {
    OrvaneKeyboardKeymap out;
    out.device_id = device.id;
    out.product = device.product;
    out.model_id = device.model_id.value_or(std::string(model_name));
    const DeviceKeymapLayer* first = keymap.layers.empty() ? nullptr : &keymap.layers.front();
    if (device.key_count) {
        out.key_count = *device.key_count;
    } else if (out.model_id == voice_keyboard_model_name) {
        out.key_count = 82;
    } else if (out.model_id == zmk_board_model_name) {
        out.key_count = 3;
    } else {
        out.key_count = first ? at_most_255(first->bindings.size()) : 3;
    }
    if (first) {
        out.layer = at_most_255(first->index);
        out.key_bindings.reserve(out.key_count);
        for (std::uint32_t index = 0; index < out.key_count; ++index) {
            auto found = std::ranges::find(first->bindings, index, &DeviceKeymapBinding::key_index);
            out.key_bindings.push_back({static_cast<std::uint8_t>(index), found == first->bindings.end()
                                                                              ? OrvaneKeyAction{KeyActionDisabled{}}
                                                                              : action_from_device_key(found->key)});
        }
    } else {
        out.layer = 0;
        out.key_bindings = defaults.keymap_action_for_key(false, out.key_count);
    }
    out.protocol = protocol;
    out.writable = writable;
    out.source = OrvaneKeymapSource::device;
    out.message = std::move(message);
    return out;
}

}  // namespace orvane::keyboard
