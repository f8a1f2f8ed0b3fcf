#include "orvane_keyboard/ble_discovery.hpp"

#include <algorithm>
#include <set>

#include "mic_log.hpp"
#include "orvane_keyboard/ble_address.hpp"
#include "orvane_keyboard/ble_open.hpp"

namespace orvane::keyboard {

namespace {

constexpr std::string_view kBleDiscoveryLog = "orvane_keyboard::rx83154::audio::windows::discovery";

bool discovery_ascii_iequal(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

bool aep_in_scope(const PairedBleAep& aep, const std::vector<std::string>* scope) {
    if (!scope || scope->empty()) return true;
    if (!aep.container_id) return false;
    return std::any_of(scope->begin(), scope->end(),
                       [&](const std::string& id) { return discovery_ascii_iequal(id, *aep.container_id); });
}

std::uint64_t discovery_elapsed_ms(const BleDiscoveryOptions& options, std::chrono::steady_clock::time_point since) {
    const auto elapsed = options.now() - since;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

std::string_view discovery_dash_if_none(const std::optional<std::string>& text) {
    return text ? std::string_view(*text) : "-";
}

// Verifies each entry in scope (all of them when `scope` is null: fallback mode), one after another.
std::vector<VerifiedBleEndpoint> verify_ble_candidates(platform::BleClient& ble, const std::vector<std::string>* scope,
                                                       const std::vector<PairedBleAep>& entries) {
    const bool fallback = scope == nullptr;
    std::vector<VerifiedBleEndpoint> verified;
    for (const auto& entry : entries) {
        if (!aep_in_scope(entry, scope)) continue;
        std::optional<std::uint64_t> address = entry.address;
        if (!address) {
            auto resolved = ble.address_of(entry.id, kBleAwaitDeadline);
            if (!resolved) {
                mic_log(log::Level::debug, kBleDiscoveryLog,
                        "RX83154 BlueZ discovery: resolve BLE AEP address failed container_id={} diagnostic={}",
                        discovery_dash_if_none(entry.container_id),
                        ble_await_error_text("open BlueZ BLE device by id", resolved.error()));
                continue;
            }
            if (*resolved && **resolved != 0) address = *resolved;
        }
        if (!address) {
            mic_log(log::Level::debug, kBleDiscoveryLog,
                    "RX83154 BlueZ discovery: paired BLE AEP has no usable address container_id={}",
                    discovery_dash_if_none(entry.container_id));
            continue;
        }
        const std::string address_text = format_bluetooth_address(*address);
        const std::string label = entry.container_id ? *entry.container_id : address_text;
        if (fallback) {
            mic_log(log::Level::debug, kBleDiscoveryLog,
                    "RX83154 BlueZ discovery: probing fallback BLE candidate container={} address={}", label,
                    address_text);
        } else {
            mic_log(log::Level::debug, kBleDiscoveryLog,
                    "RX83154 BlueZ discovery: verifying scoped BLE endpoint container={} address={}", label,
                    address_text);
        }
        auto endpoint = open_verified_endpoint(ble, *address, fallback);
        if (!endpoint) {
            if (fallback) {
                mic_log(log::Level::debug, kBleDiscoveryLog,
                        "RX83154 BlueZ discovery: fallback BLE candidate excluded container_id={} address={} "
                        "diagnostic={}",
                        label, address_text, endpoint.error());
            } else {
                mic_log(log::Level::debug, kBleDiscoveryLog,
                        "RX83154 BlueZ discovery: scoped BLE endpoint is not verified container_id={} address={} "
                        "diagnostic={}",
                        label, address_text, endpoint.error());
            }
            continue;
        }
        close_gatt_endpoint(*endpoint);
        verified.push_back({label, address_text, std::string(kRx83154MicServiceUuid)});
    }
    return verified;
}

}  // namespace

std::vector<PairedBleAep> merge_aeps_by_address(std::vector<PairedBleAep> records) {
    std::vector<PairedBleAep> merged;
    for (auto& record : records) {
        if (!record.address) {
            merged.push_back(std::move(record));
            continue;
        }
        auto earlier = std::find_if(merged.begin(), merged.end(),
                                    [&](const PairedBleAep& entry) { return entry.address == record.address; });
        if (earlier == merged.end()) {
            merged.push_back(std::move(record));
        } else if (!earlier->container_id && record.container_id) {
            *earlier = std::move(record);
        }
    }
    return merged;
}

MicDiscoveryResult verified_discovery(platform::BleClient& ble, const std::vector<std::string>& scope,
                                      bool allow_fallback, const BleDiscoveryOptions& options) {
    const auto started = options.now();
    auto paired = ble.paired_devices(kBleAwaitDeadline);
    if (!paired) {
        const auto kind = paired.error().kind == platform::BleErrorKind::no_bluetooth
                              ? MicDiscoveryFailure::Kind::no_bluetooth
                              : MicDiscoveryFailure::Kind::other;
        return std::unexpected(MicDiscoveryFailure{
            kind, ble_await_error_text("enumerate paired BlueZ BLE association endpoints", paired.error())});
    }
    std::vector<PairedBleAep> records;
    for (auto& device : *paired) {
        PairedBleAep record{device.address, std::move(device.id), std::move(device.container)};
        if (record.id.empty()) {
            mic_log(log::Level::warn, kBleDiscoveryLog,
                    "RX83154 BlueZ discovery: read BLE AEP id failed container_id={} address={} error={}",
                    discovery_dash_if_none(record.container_id),
                    record.address ? format_bluetooth_address(*record.address) : std::string("-"), "empty id");
            continue;
        }
        records.push_back(std::move(record));
    }
    const std::size_t record_count = records.size();
    const auto merged = merge_aeps_by_address(std::move(records));
    mic_log(log::Level::debug, kBleDiscoveryLog,
            "RX83154 BlueZ paired BLE AEP enumeration returned {} record(s), {} unique address(es), {} with "
            "container id elapsed_ms={}",
            record_count,
            std::count_if(merged.begin(), merged.end(), [](const auto& e) { return e.address.has_value(); }),
            std::count_if(merged.begin(), merged.end(), [](const auto& e) { return e.container_id.has_value(); }),
            discovery_elapsed_ms(options, started));

    const auto scoped = static_cast<std::size_t>(
        std::count_if(merged.begin(), merged.end(), [&](const auto& e) { return aep_in_scope(e, &scope); }));
    // An empty scope puts every entry in scope, and the first pass is already the fallback probe.
    auto verified = verify_ble_candidates(ble, scope.empty() ? nullptr : &scope, merged);
    if (verified.empty() && scoped == 0 && !scope.empty() && allow_fallback) {
        mic_log(log::Level::warn, kBleDiscoveryLog,
                "RX83154 BlueZ discovery found no BLE AEP matching the HID container; probing paired BLE "
                "candidates once");
        verified = verify_ble_candidates(ble, nullptr, merged);
    }
    std::stable_sort(verified.begin(), verified.end(), [](const auto& a, const auto& b) {
        return std::tie(a.container, a.peripheral) < std::tie(b.container, b.peripheral);
    });
    verified.erase(std::unique(verified.begin(), verified.end()), verified.end());
    mic_log(log::Level::debug, kBleDiscoveryLog,
            "RX83154 BlueZ verified discovery completed elapsed_ms={} scoped_candidates={} verified_endpoints={}",
            discovery_elapsed_ms(options, started), scoped, verified.size());
    return verified;
}

MicDiscoveryResult discover_keyboard_microphones(platform::BleClient& ble,
                                                 const std::vector<std::optional<std::string>>& hid_addresses,
                                                 const BleDiscoveryOptions& options) {
    if (hid_addresses.empty()) return std::vector<VerifiedBleEndpoint>{};
    std::vector<std::string> scope;
    for (const auto& text : hid_addresses) {
        if (!text) continue;
        const auto address = parse_bluetooth_address(*text);
        if (!address) {
            mic_log(log::Level::debug, kBleDiscoveryLog,
                    "RX83154 BlueZ discovery: HID candidate address is not a Bluetooth address address={}", *text);
            continue;
        }
        auto container = bluetooth_container_text(*address);
        if (std::find(scope.begin(), scope.end(), container) == scope.end()) scope.push_back(std::move(container));
    }
    if (!scope.empty()) return verified_discovery(ble, scope, false, options);
    // A keyboard of unknown address: any paired device with a notifying FFF1 could be taken for it,
    // so the probe runs only when exactly one keyboard could be meant.
    if (hid_addresses.size() != 1) {
        mic_log(log::Level::warn, kBleDiscoveryLog,
                "RX83154 BlueZ discovery: {} HID candidates without a Bluetooth address; not probing paired BLE "
                "devices",
                hid_addresses.size());
        return std::vector<VerifiedBleEndpoint>{};
    }
    auto found = verified_discovery(ble, {}, true, options);
    if (found)
        for (const auto& endpoint : *found)
            mic_log(log::Level::info, kBleDiscoveryLog,
                    "RX83154 BlueZ discovery: fallback probe bound BLE endpoint address={} container={}",
                    endpoint.peripheral, endpoint.container);
    return found;
}

std::string format_verified_endpoint_line(const VerifiedBleEndpoint& endpoint) {
    return fmt::format("RX83154 verified keyboard microphone endpoint container={} peripheral={} service={}",
                       endpoint.container, endpoint.peripheral, endpoint.service_uuid);
}

void log_discovered_microphones(const MicDiscoveryResult& result) {
    if (!result) {
        mic_log(log::Level::warn, kBleDiscoveryLog, "RX83154 keyboard microphone discovery failed kind={} error={}",
                result.error().kind == MicDiscoveryFailure::Kind::no_bluetooth ? "no_bluetooth" : "other",
                result.error().text);
        return;
    }
    for (const auto& endpoint : *result)
        mic_log(log::Level::info, kBleDiscoveryLog, "{}", format_verified_endpoint_line(endpoint));
}

}  // namespace orvane::keyboard
