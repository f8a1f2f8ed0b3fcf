#pragma once

// The HID candidate the discovery tests script: the RX83154 on Bluetooth at `address` (its
// physical id too), whose command interface is `path`.

#include <string>
#include <string_view>

#include "keyboard/discovered_devices.hpp"
#include "orvane_keyboard/driver.hpp"

namespace orvane::voice_keyboard::testing {

inline KeyboardHidCandidate rx83154_candidate_on_bluetooth(std::string_view address, std::string path) {
    KeyboardHidCandidate c;
    c.protocol = OrvaneKeyboardProtocolId::rx83154;
    c.transport = "bluetooth";
    c.vendor_id = kRx83154VendorId;
    c.product_id = kRx83154ProductId;
    c.physical_device_id = std::string(address);
    c.bluetooth_address = std::string(address);
    c.runtime_handle = std::move(path);
    c.capabilities = keyboard::rx83154_capabilities;
    return c;
}

}  // namespace orvane::voice_keyboard::testing
