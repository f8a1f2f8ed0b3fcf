#pragma once

// A Bluetooth LE endpoint verified as a voice keyboard's microphone: the FFF0 service with exactly
// one notifying FFF1 characteristic. It holds no open device; the stream opens it again by address.

#include <string>
#include <string_view>

namespace orvane::keyboard {

inline constexpr std::string_view kRx83154MicServiceUuid = "0000fff0-0000-1000-8000-00805f9b34fb";
inline constexpr std::string_view kRx83154MicCharacteristicUuid = "0000fff1-0000-1000-8000-00805f9b34fb";

struct VerifiedBleEndpoint {
    std::string container;   // the HID container it belongs to, or the address text without one
    std::string peripheral;  // the address, "12:34:56:78:9A:BC"
    std::string service_uuid = std::string(kRx83154MicServiceUuid);
    friend bool operator==(const VerifiedBleEndpoint&, const VerifiedBleEndpoint&) = default;
};

}  // namespace orvane::keyboard
