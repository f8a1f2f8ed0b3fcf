#pragma once

// What the device management asks of the RX83154 keyboard model: its constants, what its keymap
// can do, the message of a keymap shown from the defaults because the read failed, and the refusal
// to write such a keymap back. The keymap records themselves belong to the device management.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "orvane_keyboard/keymap_records.hpp"

namespace orvane::keyboard {

struct KeyboardModelCapabilities {
    std::string note;
    // The second flag says the keymap can be written; the device management reads only that one.
    std::array<bool, 4> flags{};
    std::uint32_t key_count = 0;
    std::uint32_t layer_count = 0;
    friend bool operator==(const KeyboardModelCapabilities&, const KeyboardModelCapabilities&) = default;
};

enum class OrvaneKeymapSource : std::uint8_t { device, cache, default_keymap };

struct Rx83154KeyboardModel {
    static constexpr OrvaneKeyboardProtocolId protocol = OrvaneKeyboardProtocolId::rx83154;
    static constexpr std::string_view model_name = "RX83154-Zentrova";
    static constexpr std::uint32_t default_key_count = 82;
    static constexpr std::uint32_t layer_count = 1;
    static constexpr std::string_view note = "RX83154 adds protocol-native per-key lighting control.";

    static KeyboardModelCapabilities capabilities(std::optional<std::uint32_t> device_key_count);
    // "RX83154 keymap read failed: <cause>. Showing the default keymap."
    static std::string fallback_message(std::string_view read_error);
    // Only a keymap read from the device, and writable, goes back to it.
    static Result<void> check_writable(OrvaneKeymapSource source, bool writable);
};

}  // namespace orvane::keyboard
