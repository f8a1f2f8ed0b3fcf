#pragma once

// Opening a Bluetooth LE device by its address and verifying that it offers exactly one notifying
// FFF1 characteristic inside an FFF0 service: two attempts, each searching first a fresh resolution
// of the services and then the stack's cache, every wait bounded to 8 s.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "platform/ble.hpp"

namespace orvane::keyboard {

inline constexpr std::chrono::milliseconds kBleAwaitDeadline{8000};

// The text of a bounded wait that failed: "<label> timed out", or "<label>: <cause>".
std::string ble_await_error_text(std::string_view label, const platform::BleError& error);

struct VerifiedGattEndpoint {
    std::unique_ptr<platform::BleDevice> device;
    platform::BleGattService service;
    platform::BleGattCharacteristic characteristic;
};

// `fallback_probe` is set when probing paired devices outside the keyboard's container: a device
// that answers without the endpoint is then not tried a second time. The error reads
// "open verified RX83154 Windows endpoint <address>: <last error>".
std::expected<VerifiedGattEndpoint, std::string> open_verified_endpoint(platform::BleClient& ble, std::uint64_t address,
                                                                        bool fallback_probe);

// The line that announces the second attempt.
void log_endpoint_reopen(std::uint64_t address, bool fallback_probe, std::string_view diagnostic);

// Releases the service, then the device; never disconnects the link.
void close_gatt_endpoint(VerifiedGattEndpoint& endpoint);

}  // namespace orvane::keyboard
