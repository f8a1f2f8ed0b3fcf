#pragma once

// What the program and its key watchdog (synthetic_key_watchdog.hpp) share: the held keys as a
// bit per key code, the two-byte messages on their socket pair, and how the watchdog program is
// started. Kept to plain C++ without the standard library's allocating parts: the watchdog program
// is a few kilobytes and maps nothing of the program's.

#include <array>
#include <cstdint>

namespace orvane::platform::x11::watchdog_wire {

using KeyBits = std::array<std::uint8_t, 32>;

inline bool is_down(const KeyBits& keys, unsigned code) { return (keys[code / 8] & (1u << (code % 8))) != 0; }
inline void set_key(KeyBits& keys, unsigned code, bool down) {
    if (down) {
        keys[code / 8] = static_cast<std::uint8_t>(keys[code / 8] | (1u << (code % 8)));
    } else {
        keys[code / 8] = static_cast<std::uint8_t>(keys[code / 8] & ~(1u << (code % 8)));
    }
}

// A message: the change, then the key code.
inline constexpr char kDown = 'd';
inline constexpr char kUp = 'u';

// The watchdog program, beside the program that starts it. It finds its end of the socket pair and
// its own display connection on these descriptors; its arguments are the XTest opcode in decimal
// and the keys held down when it started, in kKeyBitsHexDigits hexadecimal digits.
inline constexpr const char* kProgramName = "orvane-key-watchdog";
inline constexpr int kLinkDescriptor = 3;
inline constexpr int kDisplayDescriptor = 4;
inline constexpr std::size_t kKeyBitsHexDigits = 2 * std::tuple_size_v<KeyBits>;

inline void write_hex(const KeyBits& keys, char (&out)[kKeyBitsHexDigits + 1]) {
    constexpr char kDigits[] = "0123456789abcdef";
    for (std::size_t i = 0; i < keys.size(); ++i) {
        out[2 * i] = kDigits[keys[i] >> 4];
        out[2 * i + 1] = kDigits[keys[i] & 0xF];
    }
    out[kKeyBitsHexDigits] = '\0';
}

// False unless `text` is exactly kKeyBitsHexDigits hexadecimal digits.
inline bool read_hex(const char* text, KeyBits& keys) {
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const int high = digit(text[2 * i]);
        const int low = high < 0 ? -1 : digit(text[2 * i + 1]);
        if (low < 0) return false;
        keys[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return text[kKeyBitsHexDigits] == '\0';
}

}  // namespace orvane::platform::x11::watchdog_wire
