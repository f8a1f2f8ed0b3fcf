#include "orvane_keyboard/zmk_driver.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <map>

#include "orvane_keyboard/binding_text.hpp"

namespace orvane::keyboard {

namespace {

std::string zmk_id_pair_text(std::uint16_t vendor_id, std::uint16_t product_id) {
    return fmt::format("{:04x}:{:04x}", vendor_id, product_id);
}

std::string zmk_behavior_name_key(std::string_view name) {
    while (!name.empty() && (name.front() == ' ' || name.front() == '\t' || name.front() == '\n' ||
                             name.front() == '\r' || name.front() == '\f' || name.front() == '\v'))
        name.remove_prefix(1);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t' || name.back() == '\n' || name.back() == '\r' ||
                             name.back() == '\f' || name.back() == '\v'))
        name.remove_suffix(1);
    std::string out(name);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace

Result<ZmkKeyBehaviors> find_zmk_key_behaviors(ZmkStudioClient& client) {
    const auto ids = ORVANE_TRY(zmk_list_all_behaviors(client));
    std::optional<std::int32_t> key_press;
    std::optional<std::int32_t> none;
    for (const auto id : ids) {
        auto details = zmk_get_behavior_details(client, id);
        if (!details) return fail(fmt::format("read ZMK behavior details {}: {}", id, details.error().message()));
        const auto name = zmk_behavior_name_key(details->display_name);
        const bool is_key_press = name == "kp" || name == "&kp" || name == "keypress" || name == "key press";
        const bool is_none = name == "none" || name == "&none";
        if (is_key_press || is_none) {
            if (details->id > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()))
                return fail(fmt::format("ZMK behavior id out of range: {}", details->id));
            (is_key_press ? key_press : none) = static_cast<std::int32_t>(details->id);
        }
        if (key_press && none) break;
    }
    if (!key_press) return fail("ZMK behavior &kp was not found");
    if (!none) return fail("ZMK behavior &none was not found");
    return ZmkKeyBehaviors{*key_press, *none};
}

Result<std::vector<KeyboardHidCandidate>> ZmkDriver::scan() {
    const auto devices = ORVANE_TRY(list_hid_devices(hid_));
    std::map<std::string, KeyboardHidCandidate> groups;
    for (const auto& d : devices) {
        if (d.vendor_id != zmk_vendor_id || d.product_id != zmk_product_id) continue;
        const auto key = fmt::format("{:04x}:{:04x}:{}:{}:{}:{}", d.vendor_id, d.product_id, d.transport, d.path,
                                     d.serial_number.value_or("-"), d.product.value_or("-"));
        auto [it, fresh] = groups.try_emplace(key);
        auto& c = it->second;
        if (fresh) {
            c.transport = d.transport;
            c.configurable_target = "--protocol zmk --usb " + zmk_id_pair_text(d.vendor_id, d.product_id);
            c.runtime_handle = d.path;
            c.manufacturer = d.manufacturer;
            c.product = d.product;
            c.serial = d.serial_number;
            c.vendor_id = d.vendor_id;
            c.product_id = d.product_id;
            c.capabilities = zmk_capabilities;
            c.protocol = OrvaneKeyboardProtocolId::zmk;
        }
        c.usages.push_back(fmt::format("{:04x}:{:04x}", d.usage_page, d.usage));
    }
    return finish_scan_candidates(std::move(groups));
}

Result<ZmkStudioClient> ZmkDriver::open_zmk_target(const KeyboardHardwareTarget& target) {
    if (const auto* usb = std::get_if<UsbIdTarget>(&target))
        return find_zmk_studio_port(serial_, usb->vendor_id, usb->product_id);
    if (const auto* port = std::get_if<SerialPortTarget>(&target)) return open_zmk_studio_port(serial_, port->port);
    if (std::holds_alternative<HidPathTarget>(target)) return fail("ZMK target does not support HID --path");

    const auto devices = ORVANE_TRY(list_hid_devices(hid_));
    auto pairs = zmk_usb_id_pairs(devices);
    std::ranges::sort(pairs);
    pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
    if (pairs.empty()) return fail("no Orvane USB HID candidate found; run scan and serial-list");
    if (pairs.size() > 1) {
        std::string listed;
        for (const auto& [vid, pid] : pairs) listed += (listed.empty() ? "" : ", ") + zmk_id_pair_text(vid, pid);
        return fail("multiple Orvane USB candidates found (" + listed + "); pass --usb <vid>:<pid>");
    }
    const auto [vendor_id, product_id] = pairs.front();
    const auto ports = ORVANE_TRY(serial_.list());
    std::vector<std::string> names;
    for (const auto& p : ports)
        if (p.vendor_id == vendor_id && p.product_id == product_id) names.push_back(p.port_name);
    if (auto preferred = prefer_dev_cu_ports(names); !preferred.empty()) names = std::move(preferred);
    if (names.empty()) return find_zmk_studio_port(serial_, vendor_id, product_id);
    if (names.size() == 1) return open_zmk_studio_port(serial_, names.front());
    std::string joined;
    for (const auto& n : names) joined += (joined.empty() ? "" : ", ") + n;
    return fail("multiple serial ports match " + zmk_id_pair_text(vendor_id, product_id) + ": " + joined +
                ". Pass --port <path>.");
}

Result<KeyboardDeviceInfo> ZmkDriver::info(const KeyboardHardwareTarget& target) {
    auto client = ORVANE_TRY(open_zmk_target(target));
    const auto answer = ORVANE_TRY(zmk_get_device_info(client));
    KeyboardDeviceInfo out;
    out.name = answer.name;
    std::string serial;
    for (const auto b : answer.serial_number) serial += fmt::format("{:02x}", b);
    out.serial_number = std::move(serial);
    out.protocol = OrvaneKeyboardProtocolId::zmk;
    return out;
}

Result<DeviceKeymap> ZmkDriver::keymap_read(const KeyboardHardwareTarget& target) {
    auto client = ORVANE_TRY(open_zmk_target(target));
    const auto keymap = ORVANE_TRY(zmk_get_keymap(client));
    std::vector<ZmkBehaviorBinding> all;
    for (const auto& layer : keymap.layers) all.insert(all.end(), layer.bindings.begin(), layer.bindings.end());
    const auto catalog = build_zmk_behavior_catalog(client, all);
    DeviceKeymap out;
    out.protocol = OrvaneKeyboardProtocolId::zmk;
    for (std::size_t i = 0; i < keymap.layers.size(); ++i) {
        const auto& layer = keymap.layers[i];
        DeviceKeymapLayer entry;
        entry.name = layer.name;
        entry.layer_id = layer.id;
        entry.index = i;
        for (std::size_t k = 0; k < layer.bindings.size(); ++k) {
            const auto& b = layer.bindings[k];
            const DeviceKeyBinding raw = ZmkKeyBinding{b.behavior_id, b.param1, b.param2};
            entry.bindings.push_back(
                DeviceKeymapBinding{keymap_key_from_device_binding(raw), describe_zmk_binding(b, catalog), raw, k});
        }
        out.layers.push_back(std::move(entry));
    }
    return out;
}

Result<void> ZmkDriver::keymap_write_binding(const KeyboardHardwareTarget& target, const KeymapLayerSelector& layer,
                                             std::uint64_t key_index, const KeymapKey& key, bool save) {
    const KeymapWriteBinding one{key_index, key};
    return keymap_write(target, layer, std::span(&one, 1), save);
}

Result<void> ZmkDriver::keymap_write(const KeyboardHardwareTarget& target, const KeymapLayerSelector& layer,
                                     std::span<const KeymapWriteBinding> bindings, bool save) {
    if (bindings.empty()) return {};
    auto client = ORVANE_TRY(open_zmk_target(target));
    const auto keymap = ORVANE_TRY(zmk_get_keymap(client));
    std::uint32_t layer_id = 0;
    if (const auto* by_id = std::get_if<KeymapLayerId>(&layer)) {
        layer_id = by_id->id;
    } else {
        const auto index = std::get<KeymapLayerIndex>(layer).index;
        if (index >= keymap.layers.size()) return fail(fmt::format("layer index out of range: {}", index));
        layer_id = keymap.layers[index].id;
    }
    const auto behaviors = ORVANE_TRY(find_zmk_key_behaviors(client));
    std::size_t written = 0;
    // The keys already sent stay in the keyboard's working keymap, unsaved: say how many.
    auto part_way = [&](const Error& error) {
        if (written == 0) return std::unexpected(error);
        return fail(fmt::format("{} ({} of {} key(s) were written before this and stay unsaved on the keyboard)",
                                error.message(), written, bindings.size()));
    };
    for (const auto& b : bindings) {
        if (b.key_index > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
            return part_way(Error(fmt::format("key position out of range: {}", b.key_index)));
        auto encoded = zmk_binding_for_keymap_key(b.key, behaviors.key_press_behavior_id, behaviors.none_behavior_id);
        if (!encoded) return part_way(encoded.error());
        if (auto sent = zmk_set_layer_binding(client, layer_id, static_cast<std::int32_t>(b.key_index), *encoded);
            !sent)
            return part_way(sent.error());
        ++written;
    }
    if (!save) return {};
    const auto outcome = ORVANE_TRY(zmk_save_changes(client));
    if (const auto* not_saved = std::get_if<ZmkNotSaved>(&outcome))
        return fail(fmt::format("save ZMK Studio keymap changes failed: {}", not_saved->code));
    return {};
}

}  // namespace orvane::keyboard
