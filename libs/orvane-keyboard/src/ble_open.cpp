#include "orvane_keyboard/ble_open.hpp"

#include <optional>
#include <vector>

#include "mic_log.hpp"
#include "orvane_keyboard/ble_address.hpp"
#include "orvane_keyboard/ble_endpoint.hpp"

namespace orvane::keyboard {

namespace {

constexpr std::string_view kBleOpenLog = "orvane_keyboard::rx83154::audio::windows";
constexpr std::string_view kBleEndpointNotFound = "FFF0/FFF1 Notify endpoint was not found";

struct BleGattCandidate {
    platform::BleGattService service;
    platform::BleGattCharacteristic characteristic;
};

// One search of the opened device with one cache mode: the endpoint, nothing (none), or an error.
std::expected<std::optional<BleGattCandidate>, std::string> search_gatt_endpoint(platform::BleDevice& device,
                                                                                 platform::BleCacheMode mode) {
    auto services = device.services(kRx83154MicServiceUuid, mode, kBleAwaitDeadline);
    if (!services) return std::unexpected(ble_await_error_text("query RX83154 BlueZ FFF0 services", services.error()));
    std::vector<BleGattCandidate> candidates;
    for (const auto& service : *services) {
        auto characteristics = device.characteristics(service, kRx83154MicCharacteristicUuid, mode, kBleAwaitDeadline);
        // The candidates found so far are let go without releasing their services.
        if (!characteristics)
            return std::unexpected(
                ble_await_error_text("query RX83154 BlueZ FFF1 characteristics", characteristics.error()));
        bool gave_candidate = false;
        for (const auto& characteristic : *characteristics) {
            if ((characteristic.properties & platform::kGattNotify) == 0) continue;
            candidates.push_back({service, characteristic});
            gave_candidate = true;
        }
        if (!gave_candidate) device.release_service(service);
    }
    if (candidates.size() == 1) return std::optional<BleGattCandidate>(std::move(candidates.front()));
    for (const auto& candidate : candidates) device.release_service(candidate.service);
    return std::optional<BleGattCandidate>();
}

}  // namespace

std::string ble_await_error_text(std::string_view label, const platform::BleError& error) {
    if (error.kind == platform::BleErrorKind::timed_out) return std::string(label) + " timed out";
    return std::string(label) + ": " + error.message;
}

void log_endpoint_reopen(std::uint64_t address, bool fallback_probe, std::string_view diagnostic) {
    if (fallback_probe) {
        mic_log(log::Level::debug, kBleOpenLog,
                "RX83154 BlueZ BLE candidate probe failed transiently; reopening same address once address={} "
                "diagnostic={}",
                format_bluetooth_address(address), diagnostic);
    } else {
        mic_log(log::Level::warn, kBleOpenLog,
                "RX83154 BlueZ target GATT endpoint was not verified; reopening same address once address={} "
                "diagnostic={}",
                format_bluetooth_address(address), diagnostic);
    }
}

std::expected<VerifiedGattEndpoint, std::string> open_verified_endpoint(platform::BleClient& ble, std::uint64_t address,
                                                                        bool fallback_probe) {
    std::string last_error(kBleEndpointNotFound);
    for (int attempt = 1; attempt <= 2; ++attempt) {
        auto device = ble.open(address, kBleAwaitDeadline);
        if (!device) {
            last_error = ble_await_error_text("open BlueZ BLE address", device.error());
            if (attempt == 1) {
                log_endpoint_reopen(address, fallback_probe, last_error);
                continue;
            }
            break;
        }
        std::optional<std::string> mode_error;
        for (auto mode : {platform::BleCacheMode::uncached, platform::BleCacheMode::cached}) {
            auto found = search_gatt_endpoint(**device, mode);
            if (!found) {
                mode_error = std::move(found.error());
                continue;
            }
            if (*found) return VerifiedGattEndpoint{std::move(*device), (*found)->service, (*found)->characteristic};
        }
        last_error = mode_error ? *mode_error : std::string(kBleEndpointNotFound);
        (*device)->close();
        if (attempt == 1 && (mode_error || !fallback_probe)) {
            log_endpoint_reopen(address, fallback_probe, last_error);
            continue;
        }
        break;
    }
    return std::unexpected("open verified RX83154 BlueZ endpoint " + format_bluetooth_address(address) + ": " +
                           last_error);
}

void close_gatt_endpoint(VerifiedGattEndpoint& endpoint) {
    if (!endpoint.device) return;
    endpoint.device->release_service(endpoint.service);
    endpoint.device->close();
}

}  // namespace orvane::keyboard
