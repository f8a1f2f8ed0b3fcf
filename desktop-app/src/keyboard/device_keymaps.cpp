#include "keyboard/device_keymaps.hpp"

#include <fmt/format.h>

#include "base/logging.hpp"
#include "keyboard/device_lighting.hpp"
#include "llm/small_services.hpp"
#include "orvane_keyboard/key_actions.hpp"
#include "orvane_keyboard/rx83154_model.hpp"

namespace orvane::voice_keyboard {
namespace {

using keyboard::KeyActionKey;
using keyboard::OrvaneKeymapSource;

constexpr std::string_view kKeyboardProtocolLog = "app_lib::orvane_devices::keyboard_protocol";

// The built-in keymap of a keymap read from a keyboard without layers: its key mode's template.
keyboard::ShortcutKeyDefaults keymap_mode_defaults() {
    return keyboard::ShortcutKeyDefaults{
        .keymap_action_for_key =
            [](bool, std::uint8_t count) {
                return keyboard::default_keymap_bindings(keyboard::OrvaneKeyMode::keymap, count);
            },
        .default_voice_key_binding = [](std::string_view, bool,
                                        std::vector<keyboard::OrvaneKeyBinding> bindings) { return bindings; }};
}

Result<void> check_keymap_writable(const OrvaneKeyboardKeymap& keymap) {
    return keyboard::Rx83154KeyboardModel::check_writable(keymap.source, keymap.writable);
}

OrvaneKeyboardKeymap zmk_fallback_keymap(const OrvaneKeyboardDevice& device, std::string message) {
    OrvaneKeyboardKeymap keymap;
    keymap.device_id = device.id;
    keymap.product = device.product;
    keymap.model_id = device.model_id.value_or(std::string(keyboard::zmk_board_model_name));
    keymap.protocol = OrvaneKeyboardProtocolId::zmk;
    keymap.source = OrvaneKeymapSource::default_keymap;
    keymap.writable = false;
    keymap.key_count = 3;
    keymap.layer = 0;
    keymap.key_bindings =
        keyboard::complete_key_bindings(keyboard::zmk_board_model_name, keyboard::OrvaneKeyMode::keymap,
                                        {{0, KeyActionKey{"F13"}}, {1, KeyActionKey{"F14"}}, {2, KeyActionKey{"F15"}}});
    keymap.message = std::move(message);
    return keymap;
}

class ZmkKeymapAdapter final : public KeyboardProtocolAdapter {
public:
    explicit ZmkKeymapAdapter(keyboard::KeyboardDrivers& drivers) : drivers_(drivers) {}
    OrvaneKeyboardProtocolId protocol_id() const override { return OrvaneKeyboardProtocolId::zmk; }
    KeyboardModelCapabilities capabilities(const OrvaneKeyboardDevice& device) const override {
        const auto reported = llm::zmk_keymap_capabilities(transport_name(device.transport));
        return KeyboardModelCapabilities{
            reported.note,
            {reported.first_flag, reported.keymap_writable, reported.third_flag, reported.per_key_lighting},
            reported.key_count,
            reported.layer_count};
    }
    Result<OrvaneKeyboardKeymap> read_keymap(const OrvaneKeyboardDevice& device) override {
        return read_zmk_keymap_with_fallback(drivers_, device);
    }
    Result<OrvaneKeyboardKeymap> write_keymap(const OrvaneKeyboardDevice& device,
                                              const OrvaneKeyboardKeymap& keymap) override {
        ORVANE_TRY(check_keymap_writable(keymap));
        const auto target = keymap_device_of(device);
        ORVANE_TRY(
            keyboard::write_keyboard_keymap_via_driver(drivers_, target, OrvaneKeyboardProtocolId::zmk, keymap, true));
        auto fresh =
            ORVANE_TRY(keyboard::read_keyboard_keymap_via_driver(drivers_, target, OrvaneKeyboardProtocolId::zmk));
        return keyboard::build_orvane_keyboard_keymap(target, OrvaneKeyboardProtocolId::zmk,
                                                      keyboard::zmk_board_model_name, fresh, true, std::nullopt,
                                                      keymap_mode_defaults());
    }

private:
    keyboard::KeyboardDrivers& drivers_;
};

class Rx83154KeymapAdapter final : public KeyboardProtocolAdapter {
public:
    explicit Rx83154KeymapAdapter(keyboard::KeyboardDrivers& drivers) : model_(drivers, keymap_mode_defaults()) {}
    OrvaneKeyboardProtocolId protocol_id() const override { return OrvaneKeyboardProtocolId::rx83154; }
    KeyboardModelCapabilities capabilities(const OrvaneKeyboardDevice& device) const override {
        return model_.capabilities(keymap_device_of(device));
    }
    Result<OrvaneKeyboardKeymap> read_keymap(const OrvaneKeyboardDevice& device) override {
        return model_.read_keymap(keymap_device_of(device));
    }
    Result<OrvaneKeyboardKeymap> write_keymap(const OrvaneKeyboardDevice& device,
                                              const OrvaneKeyboardKeymap& keymap) override {
        return model_.write_keymap(keymap_device_of(device), keymap);
    }

private:
    keyboard::Rx83154KeyboardModel model_;
};

std::string_view default_model_of(OrvaneKeyboardProtocolId protocol) {
    switch (protocol) {
        case OrvaneKeyboardProtocolId::rx83154: return keyboard::voice_keyboard_model_name;
        case OrvaneKeyboardProtocolId::android_tv: return "Android-TV-Remote";
        case OrvaneKeyboardProtocolId::zmk:
        case OrvaneKeyboardProtocolId::unknown: break;
    }
    return keyboard::zmk_board_model_name;
}

std::string message_text(const OrvaneKeyboardKeymap& keymap) { return keymap.message.value_or("-"); }

}  // namespace

std::string_view keymap_source_debug_name(keyboard::OrvaneKeymapSource source) noexcept {
    switch (source) {
        case OrvaneKeymapSource::cache: return "Cache";
        case OrvaneKeymapSource::default_keymap: return "Default";
        case OrvaneKeymapSource::device: break;
    }
    return "Device";
}

keyboard::OrvaneKeyboardDevice keymap_device_of(const OrvaneKeyboardDevice& device) {
    return keyboard::OrvaneKeyboardDevice{.id = device.id,
                                          .product = device.product,
                                          .model_id = device.model_id,
                                          .protocol = device.protocol,
                                          .transport = std::string(transport_name(device.transport)),
                                          .vendor_id = device.vendor_id,
                                          .product_id = device.product_id,
                                          .key_count = device.key_count,
                                          .runtime_hid_endpoint = device.runtime_hid_endpoint};
}

Result<std::unique_ptr<KeyboardProtocolAdapter>> keyboard_protocol_adapter(keyboard::KeyboardDrivers& drivers,
                                                                           const OrvaneKeyboardDevice& device) {
    ORVANE_TRY(refuse_unsupported_keyboard_protocol(device));
    if (device.protocol == OrvaneKeyboardProtocolId::zmk)
        return std::unique_ptr<KeyboardProtocolAdapter>(std::make_unique<ZmkKeymapAdapter>(drivers));
    return std::unique_ptr<KeyboardProtocolAdapter>(std::make_unique<Rx83154KeymapAdapter>(drivers));
}

OrvaneKeyboardKeymap read_zmk_keymap_with_fallback(keyboard::KeyboardDrivers& drivers,
                                                   const OrvaneKeyboardDevice& device) {
    if (device.transport != OrvaneKeyboardTransport::usb)
        return zmk_fallback_keymap(device, std::string(kZmkNoPortMessage));
    const auto target = keymap_device_of(device);
    auto layers = keyboard::read_keyboard_keymap_via_driver(drivers, target, OrvaneKeyboardProtocolId::zmk);
    if (layers) {
        return keyboard::build_orvane_keyboard_keymap(target, OrvaneKeyboardProtocolId::zmk,
                                                      keyboard::zmk_board_model_name, *layers, true, std::nullopt,
                                                      keymap_mode_defaults());
    }
    const std::string error = layers.error().message();
    ORVANE_LOG_WARN(kKeyboardProtocolLog,
                    "[OrvaneKeyboard] ZMK Studio USB CDC keymap read failed device_id={} vid={:04x} pid={:04x}: {}",
                    device.id, device.vendor_id, device.product_id, error);
    return zmk_fallback_keymap(device,
                               "ZMK Studio USB CDC keymap read failed: " + error + ". Showing the default keymap.");
}

Result<OrvaneKeyboardKeymap> read_keymap_blocking(keyboard::KeyboardDrivers& drivers, OrvaneKeyboardDevice device) {
    auto adapter = ORVANE_TRY(keyboard_protocol_adapter(drivers, device));
    const auto protocol = protocol_debug_name(device.protocol);
    ORVANE_LOG_DEBUG(kOrvaneDevicesLog,
                     "[OrvaneKeyboard] keymap read blocking started device_id={} protocol={} transport={}", device.id,
                     protocol, transport_debug_name(device.transport));
    auto keymap = adapter->read_keymap(device);
    if (!keymap) {
        ORVANE_LOG_WARN(kOrvaneDevicesLog, "[OrvaneKeyboard] keymap read blocking failed device_id={} protocol={}: {}",
                        device.id, protocol, keymap.error().message());
        return keymap;
    }
    if (keymap->source != OrvaneKeymapSource::device || !keymap->writable) {
        ORVANE_LOG_DEBUG(kOrvaneDevicesLog,
                         "[OrvaneKeyboard] keymap read blocking returned fallback display data device_id={} "
                         "protocol={} source={} writable={} bindings={} message={}",
                         device.id, protocol, keymap_source_debug_name(keymap->source), keymap->writable,
                         keymap->key_bindings.size(), message_text(*keymap));
    } else {
        ORVANE_LOG_DEBUG(kOrvaneDevicesLog,
                         "[OrvaneKeyboard] keymap read blocking completed device_id={} protocol={} source={} "
                         "writable={} bindings={}",
                         device.id, protocol, keymap_source_debug_name(keymap->source), keymap->writable,
                         keymap->key_bindings.size());
    }
    return keymap;
}

Result<OrvaneKeyboardKeymap> write_keymap_blocking(keyboard::KeyboardDrivers& drivers, OrvaneKeyboardDevice device,
                                                   OrvaneKeyboardKeymap keymap) {
    auto adapter = ORVANE_TRY(keyboard_protocol_adapter(drivers, device));
    const auto protocol = protocol_debug_name(device.protocol);
    ORVANE_LOG_DEBUG(kOrvaneDevicesLog,
                     "[OrvaneKeyboard] keymap write blocking started device_id={} protocol={} transport={} layer={} "
                     "bindings={}",
                     device.id, protocol, transport_debug_name(device.transport), keymap.layer,
                     keymap.key_bindings.size());
    auto written = [&]() -> Result<OrvaneKeyboardKeymap> {
        ORVANE_TRY(check_keymap_writable(keymap));
        // Every binding is checked against the model before a byte reaches the keyboard.
        keymap.key_bindings = ORVANE_TRY(
            keyboard::validate_keymap_for_write(keymap.model_id, keymap.key_count, std::move(keymap.key_bindings)));
        return adapter->write_keymap(device, keymap);
    }();
    if (!written) {
        ORVANE_LOG_WARN(kOrvaneDevicesLog, "[OrvaneKeyboard] keymap write blocking failed device_id={} protocol={}: {}",
                        device.id, protocol, written.error().message());
        return written;
    }
    ORVANE_LOG_DEBUG(kOrvaneDevicesLog,
                     "[OrvaneKeyboard] keymap write blocking completed device_id={} protocol={} source={} "
                     "writable={} bindings={}",
                     device.id, protocol, keymap_source_debug_name(written->source), written->writable,
                     written->key_bindings.size());
    return written;
}

Result<OrvaneKeyboardKeymap> write_profile_keymap_blocking(keyboard::KeyboardDrivers& drivers,
                                                           OrvaneKeyboardDevice device, std::uint8_t layer,
                                                           std::vector<keyboard::OrvaneKeyBinding> bindings) {
    auto adapter = ORVANE_TRY(keyboard_protocol_adapter(drivers, device));
    const auto capabilities = adapter->capabilities(device);
    const auto protocol = protocol_debug_name(adapter->protocol_id());
    if (!capabilities.flags[1]) {
        return fail("Keyboard Profile keymap write is not available for " + std::string(protocol) + " device " +
                    device.id);
    }
    if (layer >= capabilities.layer_count) {
        return fail(fmt::format("Orvane keymap layer out of range: {} >= {}", layer, capabilities.layer_count));
    }
    const std::string model_id = device.model_id.value_or(std::string(default_model_of(adapter->protocol_id())));
    OrvaneKeyboardKeymap keymap;
    keymap.device_id = device.id;
    keymap.product = device.product;
    keymap.model_id = model_id;
    keymap.key_bindings =
        ORVANE_TRY(keyboard::validate_keymap_for_write(model_id, capabilities.key_count, std::move(bindings)));
    keymap.protocol = adapter->protocol_id();
    keymap.key_count = capabilities.key_count;
    keymap.layer = layer;
    keymap.source = OrvaneKeymapSource::device;
    keymap.writable = true;
    ORVANE_LOG_DEBUG(kOrvaneDevicesLog,
                     "[OrvaneKeyboard] Keyboard Profile keymap write blocking started device_id={} protocol={} "
                     "transport={} layer={} bindings={}",
                     device.id, protocol, transport_debug_name(device.transport), layer, keymap.key_bindings.size());
    auto written =
        keyboard::write_keyboard_keymap_via_driver(drivers, keymap_device_of(device), adapter->protocol_id(), keymap,
                                                   adapter->protocol_id() == OrvaneKeyboardProtocolId::zmk);
    if (!written) {
        ORVANE_LOG_WARN(kOrvaneDevicesLog,
                        "[OrvaneKeyboard] Keyboard Profile keymap write blocking failed device_id={} protocol={}: {}",
                        device.id, protocol, written.error().message());
        return std::unexpected(written.error());
    }
    ORVANE_LOG_DEBUG(kOrvaneDevicesLog,
                     "[OrvaneKeyboard] Keyboard Profile keymap write blocking completed device_id={} protocol={} "
                     "source={} writable={} bindings={}",
                     device.id, protocol, keymap_source_debug_name(keymap.source), keymap.writable,
                     keymap.key_bindings.size());
    return keymap;
}

}  // namespace orvane::voice_keyboard
