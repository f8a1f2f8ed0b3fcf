#pragma once

// The RX83154 keyboard model of the device management: its constants, what its keymap can do, and
// its keymap read and write through the driver. A keymap that cannot be read is shown from the
// shortcut registry's defaults, marked not writable; such a keymap is never written back.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "orvane_keyboard/device_keymap_records.hpp"
#include "orvane_keyboard/driver.hpp"

namespace orvane::keyboard {

KeyboardModelCapabilities rx83154_model_capabilities(const OrvaneKeyboardDevice& device);
// Never fails: a failed read turns into the default keymap, with the cause in its message.
OrvaneKeyboardKeymap read_rx83154_model_keymap(KeyboardDrivers& drivers, const ShortcutKeyDefaults& defaults,
                                               const OrvaneKeyboardDevice& device);
// Writes the edited keymap and answers it as read back from the keyboard.
Result<OrvaneKeyboardKeymap> write_rx83154_model_keymap(KeyboardDrivers& drivers, const ShortcutKeyDefaults& defaults,
                                                        const OrvaneKeyboardDevice& device,
                                                        const OrvaneKeyboardKeymap& keymap);

// Holds no keyboard state: only the program's driver table and the registry's defaults it works with.
class Rx83154KeyboardModel final : public KeyboardModel {
public:
    static constexpr OrvaneKeyboardProtocolId protocol = OrvaneKeyboardProtocolId::rx83154;
    static constexpr std::string_view model_name = voice_keyboard_model_name;
    static constexpr std::uint8_t default_key_count = 82;
    static constexpr std::uint8_t layer_count = 1;
    static constexpr std::string_view note = "RX83154 adds protocol-native per-key lighting control.";

    Rx83154KeyboardModel(KeyboardDrivers& drivers, ShortcutKeyDefaults defaults)
        : drivers_(drivers), defaults_(std::move(defaults)) {}

    OrvaneKeyboardProtocolId protocol_id() const override { return protocol; }
    OrvaneKeyboardProtocolId log_protocol_id() const override { return protocol; }
    KeyboardModelCapabilities capabilities(const OrvaneKeyboardDevice& device) const override {
        return rx83154_model_capabilities(device);
    }
    Result<OrvaneKeyboardKeymap> read_keymap(const OrvaneKeyboardDevice& device) override {
        return read_rx83154_model_keymap(drivers_, defaults_, device);
    }
    Result<OrvaneKeyboardKeymap> write_keymap(const OrvaneKeyboardDevice& device,
                                              const OrvaneKeyboardKeymap& keymap) override {
        return write_rx83154_model_keymap(drivers_, defaults_, device, keymap);
    }

    // "RX83154 keymap read failed: <cause>. Showing the default keymap."
    static std::string fallback_message(std::string_view read_error);
    // Only a keymap read from the device, and writable, goes back to it.
    static Result<void> check_writable(OrvaneKeymapSource source, bool writable);

private:
    KeyboardDrivers& drivers_;
    ShortcutKeyDefaults defaults_;
};

}  // namespace orvane::keyboard
