#include "orvane_keyboard/ble_address.hpp"

#include <fmt/format.h>

namespace orvane::keyboard {

namespace {

int ble_hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool ble_is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

std::optional<std::uint64_t> parse_bluetooth_address(std::string_view text) {
    while (!text.empty() && ble_is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && ble_is_space(text.back())) text.remove_suffix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t address = 0;
    int digits = 0;
    for (char c : text) {
        if (c == ':' || c == '-') continue;
        const int value = ble_hex_digit_value(c);
        if (value < 0) return std::nullopt;
        // More than twelve digits is refused below; stop accumulating so nothing overflows.
        if (++digits <= 12) address = (address << 4) | static_cast<std::uint64_t>(value);
    }
    if (digits != 12) return std::nullopt;
    return address;
}

std::string format_bluetooth_address(std::uint64_t address) {
    return fmt::format("{:02X}:{:02X}:{:02X}:{:02X}:{:02X}:{:02X}", (address >> 40) & 0xff, (address >> 32) & 0xff,
                       (address >> 24) & 0xff, (address >> 16) & 0xff, (address >> 8) & 0xff, address & 0xff);
}

std::string bluetooth_container_text(std::uint64_t address) {
    return fmt::format("{:012x}", address & 0xffff'ffff'ffffULL);
}

}  // namespace orvane::keyboard
