#pragma once

// Bluetooth addresses as text: the keyboard's identity on the BLE side and its HID container.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::keyboard {

// Reads an address written with colons, hyphens or no separators, white space around it ignored:
// exactly twelve hexadecimal digits, nothing but digits, ':' and '-'. None for anything else.
std::optional<std::uint64_t> parse_bluetooth_address(std::string_view text);

// "12:34:56:78:9A:BC": the low 48 bits, most significant byte first, upper-case digits.
std::string format_bluetooth_address(std::uint64_t address);

// "123456789abc": the container form in which the HID side names a Bluetooth keyboard.
std::string bluetooth_container_text(std::uint64_t address);

}  // namespace orvane::keyboard
