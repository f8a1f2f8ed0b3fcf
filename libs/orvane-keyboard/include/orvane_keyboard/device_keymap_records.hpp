#pragma once

// The device management's side of a keymap: the keyboard as it knows it, the keymap the pages see,
// what a keyboard model can do, and the keymap read and write through the protocol drivers. The
// default bindings belong to the shortcut registry, which the program hands in.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "base/json/record.hpp"
#include "orvane_keyboard/driver.hpp"
#include "orvane_keyboard/keymap_records.hpp"

namespace orvane::keyboard {

// What a key of a keymap does.
struct KeyActionKey {
    std::string name;
    friend bool operator==(const KeyActionKey&, const KeyActionKey&) = default;
};
struct KeyActionChord {
    std::vector<std::string> names;
    friend bool operator==(const KeyActionChord&, const KeyActionChord&) = default;
};
struct KeyActionActivate {
    friend bool operator==(const KeyActionActivate&, const KeyActionActivate&) = default;
};
struct KeyActionConfirm {
    friend bool operator==(const KeyActionConfirm&, const KeyActionConfirm&) = default;
};
struct KeyActionCancel {
    friend bool operator==(const KeyActionCancel&, const KeyActionCancel&) = default;
};
struct KeyActionDisabled {
    friend bool operator==(const KeyActionDisabled&, const KeyActionDisabled&) = default;
};
using OrvaneKeyAction =
    std::variant<KeyActionKey, KeyActionChord, KeyActionActivate, KeyActionConfirm, KeyActionCancel, KeyActionDisabled>;

struct OrvaneKeyBinding {
    std::uint8_t key_index = 0;
    OrvaneKeyAction action = KeyActionDisabled{};
    friend bool operator==(const OrvaneKeyBinding&, const OrvaneKeyBinding&) = default;
};

enum class OrvaneKeymapSource : std::uint8_t { device, cache, default_keymap };

// "device", "cache" or "default".
std::string_view keymap_source_text(OrvaneKeymapSource source) noexcept;

// One connected keyboard, as far as keymaps need it.
struct OrvaneKeyboardDevice {
    std::string id;
    std::string product;
    std::optional<std::string> model_id;
    OrvaneKeyboardProtocolId protocol = OrvaneKeyboardProtocolId::rx83154;
    std::string transport;  // "usb", "bluetooth" or "unknown"
    std::uint16_t vendor_id = 0;
    std::uint16_t product_id = 0;
    std::optional<std::uint8_t> key_count;
    // The HID path the keyboard is reached through while it stays connected; never shown.
    std::optional<std::string> runtime_hid_endpoint;
};

// Fields in the order of its JSON form.
struct OrvaneKeyboardKeymap {
    std::string device_id;
    std::string product;
    std::string model_id;
    OrvaneKeyboardProtocolId protocol = OrvaneKeyboardProtocolId::rx83154;
    OrvaneKeymapSource source = OrvaneKeymapSource::device;
    bool writable = false;
    std::uint8_t key_count = 0;
    std::uint8_t layer = 0;
    std::vector<OrvaneKeyBinding> key_bindings;
    std::optional<std::string> message;
    friend bool operator==(const OrvaneKeyboardKeymap&, const OrvaneKeyboardKeymap&) = default;
};

// JSON forms, as the pages send and receive them. A key action is {"type": ..., "value": ...}, the
// value only for "key" (a text) and "chord" (a list of texts).
BOOST_DESCRIBE_STRUCT(KeyActionActivate, (), ())
BOOST_DESCRIBE_STRUCT(KeyActionConfirm, (), ())
BOOST_DESCRIBE_STRUCT(KeyActionCancel, (), ())
BOOST_DESCRIBE_STRUCT(KeyActionDisabled, (), ())
bool json_read(json::Reader& r, json::NodeRef n, KeyActionKey& out);
void json_write(json::Sink& s, const KeyActionKey& key);
bool json_read(json::Reader& r, json::NodeRef n, KeyActionChord& out);
void json_write(json::Sink& s, const KeyActionChord& chord);
bool json_read(json::Reader& r, json::NodeRef n, OrvaneKeyAction& out);
void json_write(json::Sink& s, const OrvaneKeyAction& action);

BOOST_DESCRIBE_STRUCT(OrvaneKeyBinding, (), (key_index, action))
inline json::RecordSpec json_spec(const OrvaneKeyBinding*) { return json::RecordSpec("OrvaneKeyBinding").camel_case(); }

BOOST_DESCRIBE_ENUM(OrvaneKeymapSource, device, cache, default_keymap)
inline json::EnumSpec json_spec(const OrvaneKeymapSource*) {
    return json::EnumSpec("OrvaneKeymapSource").rename("default_keymap", "default");
}
BOOST_DESCRIBE_ENUM(OrvaneKeyboardProtocolId, zmk, rx83154, android_tv, unknown)
inline json::EnumSpec json_spec(const OrvaneKeyboardProtocolId*) { return json::EnumSpec("OrvaneKeyboardProtocolId"); }

BOOST_DESCRIBE_STRUCT(OrvaneKeyboardKeymap, (),
                      (device_id, product, model_id, protocol, source, writable, key_count, layer, key_bindings,
                       message))
inline json::RecordSpec json_spec(const OrvaneKeyboardKeymap*) {
    // "message" may be absent from an object, but the array form must carry all ten values.
    return json::RecordSpec("OrvaneKeyboardKeymap").camel_case();
}

struct KeyboardModelCapabilities {
    std::optional<std::string> note;
    // The second flag says the keymap can be written; the device management reads only that one.
    std::array<bool, 4> flags{};
    std::uint8_t key_count = 0;
    std::uint8_t layer_count = 0;
    friend bool operator==(const KeyboardModelCapabilities&, const KeyboardModelCapabilities&) = default;
};

inline constexpr std::string_view voice_keyboard_model_name = "RX83154-Zentrova";
inline constexpr std::string_view zmk_board_model_name = "Orvane-ZMK";

// The shortcut registry's default bindings, handed in by the program.
struct ShortcutKeyDefaults {
    // (flag, key count) -> one binding per key index from 0 to count - 1.
    std::function<std::vector<OrvaneKeyBinding>(bool, std::uint8_t)> keymap_action_for_key;
    // (model name, flag, bindings) -> the bindings with the model's voice key applied.
    std::function<std::vector<OrvaneKeyBinding>(std::string_view, bool, std::vector<OrvaneKeyBinding>)>
        default_voice_key_binding;
};

// The per-protocol keyboard model of the device management.
class KeyboardModel {
public:
    virtual ~KeyboardModel() = default;
    virtual OrvaneKeyboardProtocolId protocol_id() const = 0;
    virtual OrvaneKeyboardProtocolId log_protocol_id() const = 0;
    virtual KeyboardModelCapabilities capabilities(const OrvaneKeyboardDevice& device) const = 0;
    virtual Result<OrvaneKeyboardKeymap> read_keymap(const OrvaneKeyboardDevice& device) = 0;
    virtual Result<OrvaneKeyboardKeymap> write_keymap(const OrvaneKeyboardDevice& device,
                                                      const OrvaneKeyboardKeymap& keymap) = 0;
};

// The driver target of a device: an RX83154 by its runtime HID endpoint, a ZMK keyboard on USB by
// its ids; the rest are refused.
Result<KeyboardHardwareTarget> resolve_hardware_target(const OrvaneKeyboardDevice& device);

Result<DeviceKeymap> read_keyboard_keymap_via_driver(KeyboardDrivers& drivers, const OrvaneKeyboardDevice& device,
                                                     OrvaneKeyboardProtocolId protocol);
// Writes every binding of the keymap to its layer, in ascending key order.
Result<void> write_keyboard_keymap_via_driver(KeyboardDrivers& drivers, const OrvaneKeyboardDevice& device,
                                              OrvaneKeyboardProtocolId protocol, const OrvaneKeyboardKeymap& keymap,
                                              bool save);

// The pages' keymap of a keymap read from a device; the defaults serve a keymap without layers.
OrvaneKeyboardKeymap build_orvane_keyboard_keymap(const OrvaneKeyboardDevice& device, OrvaneKeyboardProtocolId protocol,
                                                  std::string_view model_name, const DeviceKeymap& keymap,
                                                  bool writable, std::optional<std::string> message,
                                                  const ShortcutKeyDefaults& defaults);

}  // namespace orvane::keyboard
