#include "orvane_keyboard/rx83154_model.hpp"

namespace orvane::keyboard {
namespace {

OrvaneKeyboardKeymap rx83154_keymap_from_device(const OrvaneKeyboardDevice& device, const DeviceKeymap& keymap,
                                                const ShortcutKeyDefaults& defaults) {
    return build_orvane_keyboard_keymap(device, Rx83154KeyboardModel::protocol, Rx83154KeyboardModel::model_name,
                                        keymap, true, std::nullopt, defaults);
}

}  // namespace

KeyboardModelCapabilities rx83154_model_capabilities(const OrvaneKeyboardDevice& device) {
    return KeyboardModelCapabilities{std::string(Rx83154KeyboardModel::note),
                                     {true, true, false, true},
                                     device.key_count.value_or(Rx83154KeyboardModel::default_key_count),
                                     Rx83154KeyboardModel::layer_count};
}

OrvaneKeyboardKeymap read_rx83154_model_keymap(KeyboardDrivers& drivers, const ShortcutKeyDefaults& defaults,
                                               const OrvaneKeyboardDevice& device) {
    auto read = read_keyboard_keymap_via_driver(drivers, device, Rx83154KeyboardModel::protocol);
    if (read) return rx83154_keymap_from_device(device, *read, defaults);

    // The defaults always cover the full board, whatever the device says its key count is.
    auto bindings = defaults.default_voice_key_binding(
        Rx83154KeyboardModel::model_name, false,
        defaults.keymap_action_for_key(false, Rx83154KeyboardModel::default_key_count));
    OrvaneKeyboardKeymap fallback;
    fallback.device_id = device.id;
    fallback.product = device.product;
    fallback.model_id = device.model_id.value_or(std::string(Rx83154KeyboardModel::model_name));
    fallback.key_bindings = std::move(bindings);
    fallback.message = Rx83154KeyboardModel::fallback_message(read.error().message());
    fallback.writable = false;
    fallback.source = OrvaneKeymapSource::default_keymap;
    fallback.protocol = Rx83154KeyboardModel::protocol;
    fallback.key_count = device.key_count.value_or(Rx83154KeyboardModel::default_key_count);
    fallback.layer = 0;
    return fallback;
}

Result<OrvaneKeyboardKeymap> write_rx83154_model_keymap(KeyboardDrivers& drivers, const ShortcutKeyDefaults& defaults,
                                                        const OrvaneKeyboardDevice& device,
                                                        const OrvaneKeyboardKeymap& keymap) {
    ORVANE_TRY(Rx83154KeyboardModel::check_writable(keymap.source, keymap.writable));
    ORVANE_TRY(write_keyboard_keymap_via_driver(drivers, device, Rx83154KeyboardModel::protocol, keymap, false));
    auto fresh = ORVANE_TRY(read_keyboard_keymap_via_driver(drivers, device, Rx83154KeyboardModel::protocol));
    return rx83154_keymap_from_device(device, fresh, defaults);
}

std::string Rx83154KeyboardModel::fallback_message(std::string_view read_error) {
    return "RX83154 keymap read failed: " + std::string(read_error) + ". Showing the default keymap.";
}

Result<void> Rx83154KeyboardModel::check_writable(OrvaneKeymapSource source, bool writable) {
    if (source != OrvaneKeymapSource::device || !writable)
        return fail("This keymap is a local fallback draft; reconnect the device before writing.");
    return {};
}

}  // namespace orvane::keyboard
