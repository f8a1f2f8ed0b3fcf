#pragma once

// Finding the voice keyboard's microphone among the paired Bluetooth LE devices: the paired devices
// merged by address, kept when they belong to one of the keyboards' HID containers, and verified
// one after another by opening their FFF0/FFF1 endpoint.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "orvane_keyboard/ble_endpoint.hpp"
#include "platform/ble.hpp"

namespace orvane::keyboard {

// One paired device as the search sees it.
struct PairedBleAep {
    std::optional<std::uint64_t> address;
    std::string id;
    std::optional<std::string> container_id;
    friend bool operator==(const PairedBleAep&, const PairedBleAep&) = default;
};

// The first record of each address stays, unless it has no container and a later one has: then the
// later one takes its place. Records without an address all stay.
std::vector<PairedBleAep> merge_aeps_by_address(std::vector<PairedBleAep> records);

struct MicDiscoveryFailure {
    // no_bluetooth: the machine has no Bluetooth stack or adapter; there is no keyboard microphone
    // to find, and dictation uses the system microphone.
    enum class Kind : std::uint8_t { no_bluetooth, other };
    Kind kind = Kind::other;
    std::string text;
};

using MicDiscoveryResult = std::expected<std::vector<VerifiedBleEndpoint>, MicDiscoveryFailure>;

struct BleDiscoveryOptions {
    std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
};

// The search over a scope of container ids (empty: every paired device is in scope, and probed as
// a fallback). When nothing is in a non-empty scope and `allow_fallback` is set, every paired
// device is probed once. The result is sorted by container, then address, without repeats.
MicDiscoveryResult verified_discovery(platform::BleClient& ble, const std::vector<std::string>& scope,
                                      bool allow_fallback, const BleDiscoveryOptions& options = {});

// Both searches block on the Bluetooth stack (each wait bounded to 8 s): run them off the async
// workers, on the blocking pool.
//
// The program's entry at start: the Bluetooth addresses of the voice keyboard's HID candidates
// (none for a candidate whose address is unknown). Discovery is scoped to the candidates'
// addresses; only when there is exactly one candidate and it has no address are the paired
// devices probed, and the address bound is logged. No candidate: nothing is searched.
MicDiscoveryResult discover_keyboard_microphones(platform::BleClient& ble,
                                                 const std::vector<std::optional<std::string>>& hid_addresses,
                                                 const BleDiscoveryOptions& options = {});

// "RX83154 verified keyboard microphone endpoint container=... peripheral=... service=...".
std::string format_verified_endpoint_line(const VerifiedBleEndpoint& endpoint);
// Logs that line at info level for each endpoint, or the failure's kind and text at warn level.
void log_discovered_microphones(const MicDiscoveryResult& result);

}  // namespace orvane::keyboard
