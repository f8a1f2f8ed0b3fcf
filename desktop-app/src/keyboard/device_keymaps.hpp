#pragma once

// A connected keyboard's keymap as the pages and the work-mode profile read and write it: one
// adapter per protocol (ZMK over its Studio serial link, the RX83154 over HID) behind one
// interface, the ZMK read that falls back to the built-in keymap, and the blocking bodies the
// device commands and the profile keymap write run on the blocking pool. A keymap shown from a
// fallback ("source" not "device", or "writable" false) is never written back.

#include <cstdint>
#include <memory>
#include <vector>

#include "base/error.hpp"
#include "keyboard/discovered_devices.hpp"
#include "orvane_keyboard/device_keymap_records.hpp"

namespace orvane::voice_keyboard {

using keyboard::KeyboardModelCapabilities;
using keyboard::OrvaneKeyboardKeymap;

inline constexpr std::string_view kZmkNoPortMessage =
    "No ZMK Studio USB CDC serial port was available for this device. Showing the default keymap.";

class KeyboardProtocolAdapter {
public:
    virtual ~KeyboardProtocolAdapter() = default;
    virtual OrvaneKeyboardProtocolId protocol_id() const = 0;
    virtual KeyboardModelCapabilities capabilities(const OrvaneKeyboardDevice& device) const = 0;
    virtual Result<OrvaneKeyboardKeymap> read_keymap(const OrvaneKeyboardDevice& device) = 0;
    // Answers the keymap as the keyboard holds it after the write.
    virtual Result<OrvaneKeyboardKeymap> write_keymap(const OrvaneKeyboardDevice& device,
                                                      const OrvaneKeyboardKeymap& keymap) = 0;
};

// The adapter of the device's protocol; Android TV remotes and unknown keyboards are refused.
Result<std::unique_ptr<KeyboardProtocolAdapter>> keyboard_protocol_adapter(keyboard::KeyboardDrivers& drivers,
                                                                           const OrvaneKeyboardDevice& device);

// The keymap library's view of a listed keyboard.
keyboard::OrvaneKeyboardDevice keymap_device_of(const OrvaneKeyboardDevice& device);

// Never fails: a ZMK keyboard off USB, or one whose read fails, answers the built-in F13/F14/F15
// keymap, not writable, with the reason in its message.
OrvaneKeyboardKeymap read_zmk_keymap_with_fallback(keyboard::KeyboardDrivers& drivers,
                                                   const OrvaneKeyboardDevice& device);

Result<OrvaneKeyboardKeymap> read_keymap_blocking(keyboard::KeyboardDrivers& drivers, OrvaneKeyboardDevice device);
Result<OrvaneKeyboardKeymap> write_keymap_blocking(keyboard::KeyboardDrivers& drivers, OrvaneKeyboardDevice device,
                                                   OrvaneKeyboardKeymap keymap);
// The profile's bindings written to `layer` (saved on the keyboard for ZMK only); answers the
// keymap that was written, without reading it back.
Result<OrvaneKeyboardKeymap> write_profile_keymap_blocking(keyboard::KeyboardDrivers& drivers,
                                                           OrvaneKeyboardDevice device, std::uint8_t layer,
                                                           std::vector<keyboard::OrvaneKeyBinding> bindings);

// "Device", "Cache", "Default".
std::string_view keymap_source_debug_name(keyboard::OrvaneKeymapSource source) noexcept;

}  // namespace orvane::voice_keyboard
