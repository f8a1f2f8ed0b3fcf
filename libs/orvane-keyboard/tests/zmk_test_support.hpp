/*
 * Lets tests state requests and wire bytes compactly: one helper joins an id and a subsystem
 * request, the other turns hex text into the byte vectors that are encoded against or decoded.
 */
#pragma once

// Helpers the ZMK tests share: bytes written as hex text.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "orvane_keyboard/zmk_studio_messages.hpp"

namespace orvane::keyboard::zmk_testing {

inline ZmkRequest request(std::uint32_t id, decltype(ZmkRequest::subsystem) subsystem) {
    ZmkRequest r;
    r.request_id = id;
    r.subsystem = std::move(subsystem);
    return r;
}

// "08 01 1a" as bytes; spaces are ignored.
inline std::vector<std::uint8_t> hex(std::string_view text) {
    std::vector<std::uint8_t> out;
    // Holds the first digit of a pair, or -1 between pairs: for "1a" it is 1, then 1 << 4 | 10
    // gives 26.
    int pending = -1;
    for (char c : text) {
        int v = -1;
        if (c >= '0' && c <= '9') v = c - '0';
        if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        if (v < 0) continue;
        if (pending < 0) {
            pending = v;
        } else {
            out.push_back(static_cast<std::uint8_t>(pending << 4 | v));
            pending = -1;
        }
    }
    return out;
}

}  // namespace orvane::keyboard::zmk_testing
