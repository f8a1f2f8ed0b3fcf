/*
 * Spells a 16-bit UUID in lowercase 128-bit form; 0x180F starts "0000180f-".
 */
#include <cstdio>

#include "platform/ble.hpp"

namespace orvane::platform {

std::string ble_uuid16(std::uint16_t value) {
    // 36 characters and the terminating null.
    char text[37];
    std::snprintf(text, sizeof text, "0000%04x-0000-1000-8000-00805f9b34fb", static_cast<unsigned>(value));
    return text;
}

}  // namespace orvane::platform
