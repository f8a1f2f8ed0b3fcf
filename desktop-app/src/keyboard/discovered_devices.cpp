#include "keyboard/discovered_devices.hpp"

#include <algorithm>
#include <charconv>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/json/tree_text.hpp"
#include "base/logging.hpp"
#include "base/utf8.hpp"
#include "delivery/helpers.hpp"
#include "llm/small_services.hpp"

namespace orvane::voice_keyboard {

namespace {

bool equals_ascii_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
               return lower(x) == lower(y);
           });
}

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return out;
}

// Absent, or trimming to nothing, counts as absent.

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// A 16-bit hexadecimal number of either case with an optional leading "+".
std::optional<std::uint16_t> parse_hex16_id(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || !std::all_of(text.begin(), text.end(), is_hex_digit)) return std::nullopt;
    unsigned long value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (ec != std::errc{} || end != text.data() + text.size() || value > 0xffff) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

struct ModelRow {
    std::string_view model_id;
    std::string_view product;
    std::optional<std::uint8_t> key_count;
};

ModelRow model_row_for(const KeyboardHidCandidate& candidate) {
    switch (candidate.protocol) {
        case OrvaneKeyboardProtocolId::rx83154: return {"RX83154-Zentrova", "Orvane", 82};
        case OrvaneKeyboardProtocolId::zmk: return {"Orvane-ZMK", "Orvane", 3};
        case OrvaneKeyboardProtocolId::android_tv:
            if (candidate.vendor_id == 0x2717 && candidate.product_id == 0x32b8)
                return {"Xiaomi-Bluetooth-Remote-2-Pro", "Xiaomi", std::nullopt};
            break;
        case OrvaneKeyboardProtocolId::unknown: break;
    }
    return {"Android-TV-Remote", "Xiaomi", std::nullopt};
}

OrvaneKeyboardTransport transport_of_bus(std::string_view bus) {
    if (bus == "usb") return OrvaneKeyboardTransport::usb;
    if (bus == "bluetooth") return OrvaneKeyboardTransport::bluetooth;
    return OrvaneKeyboardTransport::unknown;
}

std::string_view text_or_dash(const std::optional<std::string>& text) { return text ? std::string_view(*text) : "-"; }

bool is_fff0_service(std::string_view service) {
    return equals_ascii_case(service, app_settings::kKeyboardMicrophoneServiceUuid) ||
           equals_ascii_case(service, "fff0");
}

bool is_rx83154_bluetooth(const OrvaneKeyboardDevice& d) {
    return d.protocol == OrvaneKeyboardProtocolId::rx83154 && d.transport == OrvaneKeyboardTransport::bluetooth;
}

bool carries_verified_microphone(const OrvaneKeyboardDevice& d) {
    const auto peripheral = delivery::trim_optional_owned_text(d.microphone.uuid);
    if (!peripheral || !d.microphone.service_uuid) return false;
    if (!is_fff0_service(utf8::trimmed(*d.microphone.service_uuid))) return false;
    if (!is_rx83154_bluetooth(d) || !d.microphone.support) return false;
    return d.matches_microphone_identity(*peripheral);
}

nlohmann::json optional_text_json(const std::optional<std::string>& text) {
    return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

// Members in the record's own order: nlohmann's object sorts its keys, so the text is joined here.
std::string ordered_object(std::initializer_list<std::pair<std::string_view, std::string>> members) {
    std::string out = "{";
    for (const auto& [key, value] : members) {
        if (out.size() > 1) out += ',';
        out += json::dump_tree(nlohmann::json(std::string(key)));
        out += ':';
        out += value;
    }
    out += '}';
    return out;
}

}  // namespace

void log_hid_candidate(std::string_view stage, std::size_t index, const KeyboardHidCandidate& c) {
    if (!log::enabled(log::Level::debug)) return;
    std::string usages;
    for (const auto& usage : c.usages) {
        if (!usages.empty()) usages += ',';
        usages += usage;
    }
    ORVANE_LOG_DEBUG(kOrvaneDevicesLog,
                     "[OrvaneKeyboard] HID candidate stage={} index={} protocol={} vid={:04x} pid={:04x} bus={} "
                     "interface={} physical_device_id={} microphone_support={} microphone_uuid={} "
                     "microphone_service_uuid={} configurable_target=\"{}\" manufacturer=\"{}\" product=\"{}\" "
                     "display_name=\"{}\" serial=\"{}\" usages={} runtime_handle=\"{}\"",
                     stage, index, keyboard::protocol_text(c.protocol), c.vendor_id, c.product_id, c.transport,
                     c.interface ? std::to_string(*c.interface) : std::string("-"), text_or_dash(c.physical_device_id),
                     c.microphone_support, text_or_dash(c.microphone_uuid), text_or_dash(c.microphone_service_uuid),
                     c.configurable_target, text_or_dash(c.manufacturer), text_or_dash(c.product),
                     text_or_dash(c.display_name), text_or_dash(c.serial), usages.empty() ? std::string("-") : usages,
                     c.runtime_handle);
}

void log_device_candidate(std::string_view stage, std::size_t index, const OrvaneKeyboardDevice& d) {
    const auto hex_or_dash = [](const std::optional<std::uint16_t>& v) {
        return v ? fmt::format("0x{:04x}", *v) : std::string("-");
    };
    ORVANE_LOG_DEBUG(kOrvaneDevicesLog,
                     "[OrvaneKeyboard] device candidate stage={} index={} device_id={} physical_device_id={} "
                     "protocol={} transport={} vid={:04x} pid={:04x} usage_page={} usage={} configurable={} "
                     "key_count={} per_key_lighting={} microphone_support={} microphone_uuid={} "
                     "microphone_service_uuid={} display_name=\"{}\" model_id=\"{}\"",
                     stage, index, d.id, text_or_dash(d.physical_device_id), protocol_debug_name(d.protocol),
                     transport_debug_name(d.transport), d.vendor_id, d.product_id, hex_or_dash(d.usage_page),
                     hex_or_dash(d.usage), d.configurable,
                     d.key_count ? std::to_string(*d.key_count) : std::string("-"), d.supports_per_key_lighting,
                     d.microphone.support, text_or_dash(d.microphone.uuid), text_or_dash(d.microphone.service_uuid),
                     d.display_name, text_or_dash(d.model_id));
}

std::string_view transport_name(OrvaneKeyboardTransport transport) noexcept {
    switch (transport) {
        case OrvaneKeyboardTransport::usb: return "usb";
        case OrvaneKeyboardTransport::bluetooth: return "bluetooth";
        case OrvaneKeyboardTransport::unknown: break;
    }
    return "unknown";
}

std::string_view transport_debug_name(OrvaneKeyboardTransport transport) noexcept {
    switch (transport) {
        case OrvaneKeyboardTransport::usb: return "Usb";
        case OrvaneKeyboardTransport::bluetooth: return "Bluetooth";
        case OrvaneKeyboardTransport::unknown: break;
    }
    return "Unknown";
}

std::string_view protocol_debug_name(OrvaneKeyboardProtocolId protocol) noexcept {
    switch (protocol) {
        case OrvaneKeyboardProtocolId::zmk: return "Zmk";
        case OrvaneKeyboardProtocolId::rx83154: return "Rx83154";
        case OrvaneKeyboardProtocolId::android_tv: return "AndroidTv";
        case OrvaneKeyboardProtocolId::unknown: break;
    }
    return "Unknown";
}

bool OrvaneKeyboardDevice::matches_microphone_identity(std::string_view peripheral_uuid) const {
    if (!delivery::trim_optional_owned_text(physical_device_id) || !microphone.uuid) return false;
    return equals_ascii_case(*microphone.uuid, utf8::trim_white_space(peripheral_uuid));
}

std::string keyboard_device_json_text(const OrvaneKeyboardDevice& d) {
    const auto text = [](const std::optional<std::string>& t) { return json::dump_tree(optional_text_json(t)); };
    const auto number = [](const auto& v) { return v ? std::to_string(*v) : std::string("null"); };
    const auto flag = [](bool b) { return std::string(b ? "true" : "false"); };
    return ordered_object({
        {"deviceId", json::dump_tree(nlohmann::json(d.id))},
        {"product", json::dump_tree(nlohmann::json(d.product))},
        {"modelId", text(d.model_id)},
        {"protocol", json::dump_tree(nlohmann::json(std::string(keyboard::protocol_text(d.protocol))))},
        {"displayName", json::dump_tree(nlohmann::json(d.display_name))},
        {"serialNumber", text(d.serial_number)},
        {"physicalDeviceId", text(d.physical_device_id)},
        {"vendorId", std::to_string(d.vendor_id)},
        {"productId", std::to_string(d.product_id)},
        {"usagePage", number(d.usage_page)},
        {"usage", number(d.usage)},
        {"transport", json::dump_tree(nlohmann::json(std::string(transport_name(d.transport))))},
        {"configurable", flag(d.configurable)},
        {"keyCount", number(d.key_count)},
        {"supportsPerKeyLighting", flag(d.supports_per_key_lighting)},
        {"capabilities", ordered_object({{"inputMonitoring", flag(d.capabilities.input_monitoring)},
                                         {"keymap", flag(d.capabilities.keymap)},
                                         {"lighting", flag(d.capabilities.lighting)},
                                         {"battery", flag(d.capabilities.battery)},
                                         {"microphone", flag(d.capabilities.microphone)}})},
        {"microphone", ordered_object({{"support", flag(d.microphone.support)},
                                       {"uuid", text(d.microphone.uuid)},
                                       {"serviceUuid", text(d.microphone.service_uuid)}})},
    });
}

std::string keyboard_device_list_json_text(std::span<const OrvaneKeyboardDevice> devices) {
    std::string out = "[";
    for (const auto& device : devices) {
        if (out.size() > 1) out += ',';
        out += keyboard_device_json_text(device);
    }
    return out + "]";
}

std::optional<std::string> canonical_guid(std::string_view text) {
    std::string digits;
    if (text.size() == 36) {
        for (std::size_t i = 0; i < text.size(); ++i) {
            const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
            if (hyphen_place != (text[i] == '-')) return std::nullopt;
            if (!hyphen_place) digits += text[i];
        }
    } else if (text.size() == 32) {
        digits = text;
    } else {
        return std::nullopt;
    }
    if (!std::all_of(digits.begin(), digits.end(), is_hex_digit)) return std::nullopt;
    digits = lower_ascii(digits);
    return fmt::format("{}-{}-{}-{}-{}", digits.substr(0, 8), digits.substr(8, 4), digits.substr(12, 4),
                       digits.substr(16, 4), digits.substr(20));
}

std::optional<OrvaneKeyboardDevice> keyboard_device_from_candidate(const KeyboardHidCandidate& candidate) {
    const ModelRow model = model_row_for(candidate);
    const std::string product_name =
        delivery::trim_optional_owned_text(candidate.product).value_or(std::string(model.model_id));
    std::optional<std::string> manufacturer = delivery::trim_optional_owned_text(candidate.manufacturer);
    if (manufacturer && equals_ascii_case(*manufacturer, "manufacturer")) manufacturer.reset();
    std::string display_name;
    if (auto given = delivery::trim_optional_owned_text(candidate.display_name)) {
        display_name = *given;
    } else if (manufacturer) {
        display_name = *manufacturer + " " + product_name;
    } else {
        display_name = product_name;
    }
    const OrvaneKeyboardTransport transport = transport_of_bus(candidate.transport);

    const std::optional<std::string> physical = delivery::trim_optional_owned_text(candidate.physical_device_id);
    std::optional<std::string> physical_identity;
    if (physical) {
        std::string_view rest = *physical;
        while (!rest.empty() && (rest.front() == '{' || rest.front() == '}')) rest.remove_prefix(1);
        while (!rest.empty() && (rest.back() == '{' || rest.back() == '}')) rest.remove_suffix(1);
        if (!rest.empty()) physical_identity = canonical_guid(rest).value_or(std::string(rest));
    }
    std::string identity;
    if (physical_identity) {
        identity = "physical:" + *physical_identity;
    } else if (auto serial = delivery::trim_optional_owned_text(candidate.serial)) {
        identity = "serial:" + *serial;
    } else if (transport == OrvaneKeyboardTransport::usb) {
        identity = "singleton";
    } else {
        return std::nullopt;
    }

    OrvaneKeyboardDevice d;
    d.id = fmt::format("{:04x}:{:04x}:{}:{}", candidate.vendor_id, candidate.product_id, transport_name(transport),
                       identity);
    const bool own_keyboard =
        candidate.protocol == OrvaneKeyboardProtocolId::rx83154 || candidate.protocol == OrvaneKeyboardProtocolId::zmk;
    d.product = own_keyboard ? "Orvane" : "Xiaomi";
    d.model_id = std::string(model.model_id);
    d.protocol = candidate.protocol;
    d.display_name = std::move(display_name);
    d.serial_number = candidate.serial;
    d.physical_device_id = physical;
    d.vendor_id = candidate.vendor_id;
    d.product_id = candidate.product_id;
    if (auto pair = llm::parse_hex_id_pair(candidate.usages)) {
        d.usage_page = pair->first;
        d.usage = pair->second;
    }
    d.transport = transport;
    d.configurable = candidate.protocol == OrvaneKeyboardProtocolId::rx83154 ||
                     (candidate.protocol == OrvaneKeyboardProtocolId::zmk && candidate.transport == "usb");
    d.key_count = model.key_count;
    d.supports_per_key_lighting = candidate.protocol == OrvaneKeyboardProtocolId::rx83154;
    d.capabilities =
        OrvaneKeyboardCapabilities{.input_monitoring = candidate.capabilities.input_monitoring,
                                   .keymap = candidate.capabilities.keymap,
                                   .lighting = candidate.capabilities.lighting,
                                   .battery = candidate.capabilities.battery,
                                   .microphone = candidate.microphone_verified || candidate.microphone_support};
    d.microphone = OrvaneKeyboardMicrophone{.support = candidate.microphone_support,
                                            .uuid = candidate.microphone_uuid,
                                            .service_uuid = candidate.microphone_service_uuid};
    if (std::string handle = utf8::trimmed(candidate.runtime_handle); !handle.empty())
        d.runtime_hid_endpoint = std::move(handle);
    return d;
}

std::vector<OrvaneKeyboardDevice> build_device_list(std::span<const KeyboardHidCandidate> candidates) {
    std::vector<OrvaneKeyboardDevice> devices;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        auto device = keyboard_device_from_candidate(candidates[i]);
        if (!device) {
            ORVANE_LOG_DEBUG(kOrvaneDevicesLog,
                             "[OrvaneKeyboard] HID candidate skipped stage=matched index={} protocol={} vid={:04x} "
                             "pid={:04x} path={}",
                             i, keyboard::protocol_text(candidates[i].protocol), candidates[i].vendor_id,
                             candidates[i].product_id, candidates[i].runtime_handle);
            continue;
        }
        log_device_candidate("matched", i, *device);
        devices.push_back(std::move(*device));
    }
    std::stable_sort(devices.begin(), devices.end(), [](const OrvaneKeyboardDevice& a, const OrvaneKeyboardDevice& b) {
        return std::tie(a.vendor_id, a.product_id, a.id) < std::tie(b.vendor_id, b.product_id, b.id);
    });
    const std::size_t before = devices.size();
    devices.erase(
        std::unique(devices.begin(), devices.end(),
                    [](const OrvaneKeyboardDevice& a, const OrvaneKeyboardDevice& b) { return a.id == b.id; }),
        devices.end());
    if (devices.size() != before) {
        ORVANE_LOG_INFO(kOrvaneDevicesLog, "[OrvaneKeyboard] HID discovery deduped before={} after={} removed={}",
                        before, devices.size(), before - devices.size());
    }
    for (std::size_t i = 0; i < devices.size(); ++i) log_device_candidate("result", i, devices[i]);
    ORVANE_LOG_INFO(kOrvaneDevicesLog, "[OrvaneKeyboard] HID discovery completed scanned={} matched={}",
                    candidates.size(), devices.size());
    return devices;
}

std::optional<OrvaneKeyboardDevice> resolve_legacy_device_id(std::string_view device_id,
                                                             std::span<const OrvaneKeyboardDevice> devices) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const auto colon = device_id.find(':', start);
        parts.push_back(device_id.substr(start, colon == std::string_view::npos ? colon : colon - start));
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
    if (parts.size() >= 3 && (parts[2] == "usb" || parts[2] == "bluetooth" || parts[2] == "unknown"))
        return std::nullopt;
    if (parts.size() < 2) return std::nullopt;
    const auto vendor = parse_hex16_id(parts[0]);
    const auto product = parse_hex16_id(parts[1]);
    if (!vendor || !product) return std::nullopt;
    const OrvaneKeyboardDevice* found = nullptr;
    for (const auto& device : devices) {
        if (device.vendor_id != *vendor || device.product_id != *product) continue;
        if (found) return std::nullopt;
        found = &device;
    }
    if (!found) return std::nullopt;
    return *found;
}

Result<KeyboardHardwareTarget> resolve_hardware_target(const OrvaneKeyboardDevice& device) {
    KeyboardHardwareTarget target;
    switch (device.protocol) {
        case OrvaneKeyboardProtocolId::zmk:
            if (device.transport != OrvaneKeyboardTransport::usb)
                return fail("ZMK Studio keymap access requires a USB CDC RPC endpoint for this build.");
            target = keyboard::UsbIdTarget{device.vendor_id, device.product_id};
            break;
        case OrvaneKeyboardProtocolId::rx83154:
            if (!device.runtime_hid_endpoint)
                return fail("missing runtime HID endpoint for stable device identity: " + device.id);
            target = keyboard::HidPathTarget{*device.runtime_hid_endpoint};
            break;
        case OrvaneKeyboardProtocolId::android_tv:
            return fail("Android TV input device " + device.id + " does not support keymap or lighting writes");
        case OrvaneKeyboardProtocolId::unknown:
            return fail("Unsupported Orvane keyboard protocol for device " + device.id);
    }
    ORVANE_LOG_DEBUG(kOrvaneDevicesLog,
                     "[OrvaneKeyboard] hardware target resolved device_id={} protocol={} transport={} target={}",
                     device.id, protocol_debug_name(device.protocol), transport_debug_name(device.transport),
                     format_keyboard_hardware_target(target));
    return target;
}

std::string format_keyboard_hardware_target(const KeyboardHardwareTarget& target) {
    struct Form {
        std::string operator()(const keyboard::AutomaticTarget&) const { return "auto"; }
        std::string operator()(const keyboard::UsbIdTarget& t) const {
            return fmt::format("usb:{:04x}:{:04x}", t.vendor_id, t.product_id);
        }
        std::string operator()(const keyboard::SerialPortTarget& t) const { return "serial:" + t.port; }
        std::string operator()(const keyboard::HidPathTarget& t) const { return "hid-path:" + t.path; }
    };
    return std::visit(Form{}, target);
}

std::optional<OrvaneKeyboardDevice> select_lighting_device(const OrvaneDeviceConfig& config,
                                                           std::span<const OrvaneKeyboardDevice> devices) {
    const auto eligible = [](const OrvaneKeyboardDevice& d) {
        const bool identifiable = d.transport != OrvaneKeyboardTransport::unknown || d.vendor_id != 0 ||
                                  d.product_id != 0 || d.usage_page || d.usage;
        return d.protocol == OrvaneKeyboardProtocolId::rx83154 && d.supports_per_key_lighting && identifiable;
    };
    if (!config.selected_device_id) {
        for (const auto& d : devices)
            if (eligible(d)) return d;
        return std::nullopt;
    }
    for (const auto& d : devices)
        if (d.id == *config.selected_device_id && eligible(d)) return d;
    if (auto legacy = resolve_legacy_device_id(*config.selected_device_id, devices); legacy && eligible(*legacy)) {
        for (const auto& d : devices)
            if (d.id == legacy->id) return d;
    }
    return std::nullopt;
}

OrvaneDeviceConfig device_config_for_device(OrvaneKeyboardDevice device, OrvaneDeviceConfig config) {
    config.selected_device_id = device.id;
    config.enabled = true;
    if (std::string product = utf8::trimmed(device.product); !product.empty()) config.product = device.product;
    if (device.model_id) config.model_id = *device.model_id;
    return normalize_orvane_device_config(std::move(config));
}

keyboard::AudioDeviceIdentity audio_identity_of(const KeyboardMicrophoneTarget& target) {
    return keyboard::AudioDeviceIdentity{.device_id = target.device_id,
                                         .host_control_hid_path = target.runtime_hid_endpoint,
                                         .peripheral_uuid = target.peripheral_uuid,
                                         .service_uuid = target.service_uuid};
}

Result<std::string> validate_keyboard_audio_target(const OrvaneKeyboardDevice& d,
                                                   std::string_view requested_peripheral_uuid) {
    if (!is_rx83154_bluetooth(d) || d.vendor_id != kRx83154VendorId || d.product_id != kRx83154ProductId) {
        return fail(fmt::format(
            "resolved keyboard audio target is not the RX83154 Bluetooth device: device_id={} protocol={} "
            "transport={} vid={:04x} pid={:04x}",
            d.id, protocol_debug_name(d.protocol), transport_debug_name(d.transport), d.vendor_id, d.product_id));
    }
    if (!d.physical_device_id)
        return fail("resolved keyboard audio target has no stable physical device identity: device_id=" + d.id);
    if (!d.matches_microphone_identity(requested_peripheral_uuid)) {
        return fail(fmt::format(
            "resolved keyboard audio target does not match verified BLE identity: device_id={} physical_device_id={} "
            "discovered_peripheral_uuid={} requested_peripheral_uuid={}",
            d.id, *d.physical_device_id, text_or_dash(d.microphone.uuid), requested_peripheral_uuid));
    }
    if (d.runtime_hid_endpoint) return *d.runtime_hid_endpoint;
    return fail("resolved keyboard audio target has no current runtime HID endpoint: device_id=" + d.id);
}

Result<std::optional<KeyboardMicrophoneTarget>> single_verified_keyboard_microphone(
    std::span<const OrvaneKeyboardDevice> devices) {
    const OrvaneKeyboardDevice* found = nullptr;
    for (const auto& d : devices) {
        if (!is_rx83154_bluetooth(d) || !d.microphone.support) continue;
        if (found) return fail("multiple verified RX83154 microphones cannot share one audio subscription");
        found = &d;
    }
    if (!found) return std::optional<KeyboardMicrophoneTarget>{};
    const auto peripheral = delivery::trim_optional_owned_text(found->microphone.uuid);
    if (!peripheral) return fail("verified RX83154 microphone has no peripheral UUID");
    const auto service = delivery::trim_optional_owned_text(found->microphone.service_uuid);
    if (!service) return fail("verified RX83154 microphone has no service UUID");
    auto endpoint = ORVANE_TRY(validate_keyboard_audio_target(*found, *peripheral));
    return std::optional<KeyboardMicrophoneTarget>(KeyboardMicrophoneTarget{.device_id = found->id,
                                                                            .runtime_hid_endpoint = std::move(endpoint),
                                                                            .peripheral_uuid = *peripheral,
                                                                            .service_uuid = *service});
}

std::optional<app_settings::PreferredAudioInput> single_keyboard_audio_input(
    std::span<const OrvaneKeyboardDevice> devices) {
    const OrvaneKeyboardDevice* found = nullptr;
    for (const auto& d : devices) {
        if (!carries_verified_microphone(d)) continue;
        if (found) return std::nullopt;
        found = &d;
    }
    if (!found) return std::nullopt;
    return app_settings::PreferredAudioInput(
        app_settings::KeyboardAudioInput{.device_id = found->id,
                                         .display_name = found->display_name,
                                         .peripheral_uuid = utf8::trimmed(*found->microphone.uuid),
                                         .service_uuid = utf8::trimmed(*found->microphone.service_uuid)});
}

bool restore_microphone_from_retained_subscription(OrvaneKeyboardDevice& d,
                                                   const keyboard::AudioDeviceIdentity& retained,
                                                   bool verification_skipped) {
    if (d.id != retained.device_id || !is_rx83154_bluetooth(d) || d.vendor_id != kRx83154VendorId ||
        d.product_id != kRx83154ProductId || d.microphone.support)
        return false;
    d.capabilities.microphone = true;
    d.microphone.uuid = retained.peripheral_uuid;
    d.microphone.service_uuid = retained.service_uuid;
    d.microphone.support = true;
    if (verification_skipped) {
        ORVANE_LOG_DEBUG(kOrvaneDevicesLog,
                         "[OrvaneKeyboard] restored verified RX83154 microphone from healthy retained subscription "
                         "(GATT verification skipped) device_id={} peripheral_uuid={} service_uuid={}",
                         d.id, retained.peripheral_uuid, retained.service_uuid);
    } else {
        ORVANE_LOG_DEBUG(kOrvaneDevicesLog,
                         "[OrvaneKeyboard] restored verified RX83154 microphone from retained subscription "
                         "device_id={} peripheral_uuid={} service_uuid={}",
                         d.id, retained.peripheral_uuid, retained.service_uuid);
    }
    return true;
}

}  // namespace orvane::voice_keyboard
