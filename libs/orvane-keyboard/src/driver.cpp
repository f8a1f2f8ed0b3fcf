#include "orvane_keyboard/driver.hpp"
#include "orvane_keyboard/tv_remote.hpp"

#include <algorithm>
#include <fmt/format.h>

#include "base/log.hpp"
#include "orvane_keyboard/rx83154_driver.hpp"

namespace orvane::keyboard {

namespace {

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

bool is_bluetooth(const KeyboardHidCandidate& c) { return equals_ignoring_ascii_case(c.transport, "bluetooth"); }

std::string_view trim(std::string_view text) {
    while (!text.empty() &&
           (text.front() == ' ' || text.front() == '\t' || text.front() == '\n' || text.front() == '\r'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

}  // namespace

// ---- Unsupported slots ----

std::unexpected<Error> KeyboardProtocolDriver::unsupported(std::string_view operation) const {
    return fail(fmt::format("protocol {} does not support {}", protocol_text(protocol_id()), operation));
}

Result<KeyboardDeviceInfo> KeyboardProtocolDriver::info(const KeyboardHardwareTarget&) { return unsupported("info"); }
Result<DeviceKeymap> KeyboardProtocolDriver::keymap_read(const KeyboardHardwareTarget&) {
    return unsupported("keymap-read");
}
Result<void> KeyboardProtocolDriver::keymap_write_binding(const KeyboardHardwareTarget&, const KeymapLayerSelector&,
                                                          std::uint64_t, const KeymapKey&, bool) {
    return unsupported("keymap-write");
}
Result<void> KeyboardProtocolDriver::keymap_write(const KeyboardHardwareTarget& target,
                                                  const KeymapLayerSelector& layer,
                                                  std::span<const KeymapWriteBinding> bindings, bool save) {
    // Entry by entry through the single write; the first failure ends the list.
    for (const auto& binding : bindings)
        ORVANE_TRY(keymap_write_binding(target, layer, binding.key_index, binding.key, save));
    return {};
}
Result<void> KeyboardProtocolDriver::lighting_write_key(const KeyboardHardwareTarget&, std::uint64_t, std::uint8_t,
                                                        std::uint8_t, std::uint8_t) {
    return unsupported("lighting-write");
}
Result<void> KeyboardProtocolDriver::lighting_write_keys(const KeyboardHardwareTarget& target,
                                                         std::span<const KeyColor> colors) {
    for (const auto& c : colors) ORVANE_TRY(lighting_write_key(target, c.key_index, c.red, c.green, c.blue));
    return {};
}
Result<KeyColorReading> KeyboardProtocolDriver::lighting_read_key(const KeyboardHardwareTarget&, std::uint64_t) {
    return unsupported("lighting-read");
}
Result<rx83154::Rx83154LightingReadout> KeyboardProtocolDriver::lighting_mode_read(const KeyboardHardwareTarget&) {
    return unsupported("lighting-read-mode");
}
Result<rx83154::Rx83154LightingReadout> KeyboardProtocolDriver::lighting_set(const KeyboardHardwareTarget&,
                                                                             const rx83154::KeyboardLightingUpdate&) {
    return unsupported("lighting-set");
}
Result<rx83154::Rx83154BatteryStatus> KeyboardProtocolDriver::battery_read(const KeyboardHardwareTarget&) {
    return unsupported("battery-read");
}

// ---- Classification and binding ----

bool is_rx83154_bluetooth_candidate(const KeyboardHidCandidate& c) noexcept {
    return c.protocol == OrvaneKeyboardProtocolId::rx83154 && c.vendor_id == rx83154_vendor_id &&
           c.product_id == rx83154_bluetooth_product_id && is_bluetooth(c);
}

void bind_ble_endpoint_to_hid_candidate(std::vector<KeyboardHidCandidate>& candidates,
                                        std::span<const VerifiedBleEndpoint> endpoints) {
    for (auto& c : candidates) {
        if (c.protocol == OrvaneKeyboardProtocolId::rx83154 && c.vendor_id == rx83154_vendor_id &&
            c.product_id == rx83154_bluetooth_product_id) {
            c.microphone_uuid.reset();
            c.microphone_service_uuid.reset();
            c.microphone_support = false;
            c.microphone_verified = false;
        }
    }
    std::vector<std::pair<std::size_t, std::size_t>> pairs;
    auto pair_once = [&](std::size_t candidate, std::size_t endpoint) {
        if (std::ranges::find(pairs, candidate, &std::pair<std::size_t, std::size_t>::first) == pairs.end())
            pairs.emplace_back(candidate, endpoint);
    };
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const auto& c = candidates[i];
        if (!is_rx83154_bluetooth_candidate(c)) continue;
        // By the device's own Bluetooth address: the endpoint's peripheral is that address.
        if (c.bluetooth_address) {
            std::size_t owners = 0;
            for (const auto& other : candidates)
                owners += is_rx83154_bluetooth_candidate(other) && other.bluetooth_address == c.bluetooth_address;
            std::vector<std::size_t> matches;
            for (std::size_t e = 0; e < endpoints.size(); ++e)
                if (platform::normalize_bluetooth_address(endpoints[e].peripheral) == c.bluetooth_address)
                    matches.push_back(e);
            if (owners == 1 && matches.size() == 1) {
                pair_once(i, matches.front());
                continue;
            }
        }
        if (!c.physical_device_id) continue;
        const auto id = trim(*c.physical_device_id);
        std::size_t owners = 0;
        for (const auto& other : candidates)
            owners += is_rx83154_bluetooth_candidate(other) && other.physical_device_id &&
                      equals_ignoring_ascii_case(*other.physical_device_id, id);
        std::vector<std::size_t> matches;
        for (std::size_t e = 0; e < endpoints.size(); ++e)
            if (equals_ignoring_ascii_case(endpoints[e].container, id)) matches.push_back(e);
        if (owners == 1 && matches.size() == 1) pair_once(i, matches.front());
    }
    if (pairs.empty() && !candidates.empty() && endpoints.size() == 1) {
        std::vector<std::size_t> eligible;
        for (std::size_t i = 0; i < candidates.size(); ++i)
            if (is_rx83154_bluetooth_candidate(candidates[i])) eligible.push_back(i);
        // A candidate whose address is known belongs to that address alone: guessing would give
        // it another keyboard's microphone.
        if (eligible.size() == 1 && !candidates[eligible.front()].bluetooth_address) {
            log::write(log::Level::warn, keyboard_driver_log_target,
                       "RX83154: no endpoint matched the HID container id; binding the only verified BLE endpoint to "
                       "the only HID candidate");
            pairs.emplace_back(eligible.front(), 0);
        }
    }
    for (auto [candidate, endpoint] : pairs) {
        auto& c = candidates[candidate];
        c.microphone_uuid = endpoints[endpoint].peripheral;
        c.microphone_service_uuid = endpoints[endpoint].service_uuid;
        c.microphone_support = true;
        c.microphone_verified = true;
    }
}

std::vector<std::pair<std::string, std::size_t>> bluetooth_container_pairs(
    std::span<const KeyboardHidCandidate> candidates) {
    std::vector<std::pair<std::string, std::size_t>> out;
    for (std::size_t i = 0; i < candidates.size(); ++i)
        if (is_bluetooth(candidates[i]) && candidates[i].physical_device_id)
            out.emplace_back(*candidates[i].physical_device_id, i);
    return out;
}

std::string_view hid_transport_text(platform::HidBusType bus) noexcept {
    switch (bus) {
        case platform::HidBusType::usb: return "usb";
        case platform::HidBusType::bluetooth: return "bluetooth";
        case platform::HidBusType::i2c: return "i2c";
        case platform::HidBusType::spi: return "spi";
        case platform::HidBusType::unknown: break;
    }
    return "unknown";
}

std::vector<HidDeviceSummary> hid_device_summaries(std::span<const platform::HidDeviceInfo> devices) {
    std::vector<HidDeviceSummary> out;
    out.reserve(devices.size());
    for (const auto& d : devices)
        out.push_back(HidDeviceSummary{std::string(hid_transport_text(d.bus_type)), d.path, d.manufacturer, d.product,
                                       d.serial_number, d.vendor_id, d.product_id, d.usage_page, d.usage});
    return out;
}

Result<void> initialize_windows_runtime_mta() { return {}; }

Result<std::vector<HidDeviceSummary>> list_hid_devices(platform::HidBackend& hid) {
    auto devices = ORVANE_TRY(hid.enumerate());
    return hid_device_summaries(devices);
}

std::vector<std::pair<std::uint16_t, std::uint16_t>> zmk_usb_id_pairs(std::span<const HidDeviceSummary> devices) {
    std::vector<std::pair<std::uint16_t, std::uint16_t>> out;
    for (const auto& d : devices)
        if (d.transport == "usb" && d.vendor_id == 0x1D50 && d.product_id == 0x615E)
            out.emplace_back(d.vendor_id, d.product_id);
    return out;
}

std::vector<std::string> prefer_dev_cu_ports(std::span<const std::string> ports) {
    std::vector<std::string> out;
    for (const auto& p : ports)
        if (p.starts_with("/dev/cu.")) out.push_back(p);
    return out;
}

std::optional<Rx83154HidInterface> rx83154_command_interface(const platform::HidDeviceInfo& device) {
    if (device.bus_type != platform::HidBusType::usb && device.bus_type != platform::HidBusType::bluetooth)
        return std::nullopt;
    if (!is_rx83154_command_usage(device.usage_page, device.usage)) return std::nullopt;
    auto summary = hid_device_summaries(std::span(&device, 1)).front();
    summary.transport = device.bus_type == platform::HidBusType::bluetooth ? "bluetooth" : "usb";
    return Rx83154HidInterface{std::move(summary), device.interface_number};
}

std::vector<KeyboardHidCandidate> finish_scan_candidates(std::map<std::string, KeyboardHidCandidate> by_key) {
    std::vector<KeyboardHidCandidate> out;
    out.reserve(by_key.size());
    for (auto& [key, candidate] : by_key) {
        std::ranges::sort(candidate.usages);
        auto [first, last] = std::ranges::unique(candidate.usages);
        candidate.usages.erase(first, last);
        out.push_back(std::move(candidate));
    }
    return out;
}

std::string format_discovery_pass_line(const DiscoveryPassLine& line) {
    if (line.count)
        return fmt::format("keyboard discovery {}: {} device(s)", protocol_text(line.protocol), *line.count);
    return fmt::format("keyboard discovery {}: failed: {}", protocol_text(line.protocol), line.count.error().message());
}

// ---- The table ----

KeyboardDrivers::KeyboardDrivers(platform::HidBackend& hid)
    : KeyboardDrivers(hid, std::make_unique<NotBuiltDriver>(OrvaneKeyboardProtocolId::zmk, zmk_capabilities),
                      std::make_unique<AndroidTvDriver>(hid)) {}

KeyboardDrivers::KeyboardDrivers(platform::HidBackend& hid, std::unique_ptr<KeyboardProtocolDriver> zmk,
                                 std::unique_ptr<KeyboardProtocolDriver> android_tv)
    : hid_(hid),
      zmk_(std::move(zmk)),
      rx83154_(std::make_unique<Rx83154Driver>(hid, locks_)),
      android_tv_(std::move(android_tv)) {}

KeyboardDrivers::~KeyboardDrivers() = default;

std::array<KeyboardProtocolDriver*, 3> KeyboardDrivers::keyboard_protocol_drivers() noexcept {
    return {zmk_.get(), rx83154_.get(), android_tv_.get()};
}

KeyboardProtocolDriver& KeyboardDrivers::driver_for_protocol(std::uint8_t id) noexcept {
    if (id == 0) return *zmk_;
    if (id == 1) return *rx83154_;
    return *android_tv_;
}

void KeyboardDrivers::fill_bluetooth_hid_container_ids(std::vector<KeyboardHidCandidate>& candidates) {
    for (auto& c : candidates) {
        if (!is_bluetooth(c)) continue;
        const auto path = std::string(trim(c.runtime_handle));
        if (path.empty() || path.find('\0') != std::string::npos) continue;
        auto address = hid_.bluetooth_address(path);
        if (!address) continue;
        if (!c.bluetooth_address) c.bluetooth_address = *address;
        if (!c.physical_device_id) c.physical_device_id = *address;
    }
}

DiscoveryPass KeyboardDrivers::run_discovery_pass(std::optional<OrvaneKeyboardProtocolId> filter) {
    DiscoveryPass pass;
    for (auto* driver : keyboard_protocol_drivers()) {
        const auto id = driver->protocol_id();
        if (filter && *filter != id) continue;
        auto found = driver->scan();
        if (!found) {
            pass.lines.push_back(DiscoveryPassLine{id, std::unexpected(found.error())});
            continue;
        }
        fill_bluetooth_hid_container_ids(*found);
        pass.lines.push_back(DiscoveryPassLine{id, found->size()});
        std::ranges::move(*found, std::back_inserter(pass.candidates));
    }
    return pass;
}

std::vector<KeyboardHidCandidate> KeyboardDrivers::discover_keyboard_devices(
    std::optional<OrvaneKeyboardProtocolId> filter) {
    auto pass = run_discovery_pass(filter);
    for (const auto& line : pass.lines)
        if (!line.count) log::write(log::Level::warn, keyboard_driver_log_target, format_discovery_pass_line(line));
    return std::move(pass.candidates);
}

}  // namespace orvane::keyboard
