#pragma once

// The plain records the keyboard drivers exchange: which driver, what one key means to the
// program, how a keyboard stores a binding, and a keymap as a driver reads it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orvane::keyboard {

// `unknown` is a keyboard of no recognised protocol: no driver serves it.
enum class OrvaneKeyboardProtocolId : std::uint8_t { zmk = 0, rx83154 = 1, android_tv = 2, unknown = 3 };

// "zmk", "rx83154", "android_tv" or "unknown".
std::string_view protocol_text(OrvaneKeyboardProtocolId id) noexcept;

// The program's meaning of one key: one key name, a chord of names, or nothing.
struct KeymapKeyName {
    std::string name;
    friend bool operator==(const KeymapKeyName&, const KeymapKeyName&) = default;
};
struct KeymapChord {
    std::vector<std::string> names;
    friend bool operator==(const KeymapChord&, const KeymapChord&) = default;
};
struct KeymapDisabled {
    friend bool operator==(const KeymapDisabled&, const KeymapDisabled&) = default;
};
using KeymapKey = std::variant<KeymapKeyName, KeymapChord, KeymapDisabled>;

// A list of names by its length: none is disabled, one a key, more a chord.
KeymapKey keymap_key_from_names(std::vector<std::string> names);

struct ZmkKeyBinding {
    std::int32_t behavior_id = 0;
    std::uint32_t param1 = 0;
    std::uint32_t param2 = 0;
    friend bool operator==(const ZmkKeyBinding&, const ZmkKeyBinding&) = default;
};
// The 3-byte RX83154 keymap entry in the order the keyboard stores it: kind first.
struct Rx83154KeyBinding {
    std::uint8_t kind = 0;
    std::uint8_t data1 = 0;
    std::uint8_t data2 = 0;
    friend bool operator==(const Rx83154KeyBinding&, const Rx83154KeyBinding&) = default;
};
using DeviceKeyBinding = std::variant<ZmkKeyBinding, Rx83154KeyBinding>;

struct DeviceKeymapBinding {
    std::optional<KeymapKey> key;
    std::string label;
    DeviceKeyBinding raw;
    std::uint64_t key_index = 0;
    friend bool operator==(const DeviceKeymapBinding&, const DeviceKeymapBinding&) = default;
};

struct DeviceKeymapLayer {
    std::string name;
    std::vector<DeviceKeymapBinding> bindings;
    std::optional<std::uint32_t> layer_id;
    std::uint64_t index = 0;
    friend bool operator==(const DeviceKeymapLayer&, const DeviceKeymapLayer&) = default;
};

struct DeviceKeymap {
    std::vector<DeviceKeymapLayer> layers;
    OrvaneKeyboardProtocolId protocol = OrvaneKeyboardProtocolId::rx83154;
    friend bool operator==(const DeviceKeymap&, const DeviceKeymap&) = default;
};

struct KeymapLayerIndex {
    std::uint64_t index = 0;
};
struct KeymapLayerId {
    std::uint32_t id = 0;
};
using KeymapLayerSelector = std::variant<KeymapLayerIndex, KeymapLayerId>;

struct KeymapKeyAssignment {
    std::uint64_t key_index = 0;
    KeymapKey key;
};

}  // namespace orvane::keyboard
