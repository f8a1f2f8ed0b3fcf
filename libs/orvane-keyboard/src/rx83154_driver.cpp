/*
 * Finds and opens RX83154 keyboards over HID, reads their info, keymap, lighting and battery
 * state, and writes bindings, key colours and lighting modes. Apart from scan, the driver methods
 * first turn a target into an open transport, then run their commands on it, partly through free
 * functions that take the transport. Both key tables are addressed by byte offset: key index times
 * three for the keymap, times four for custom lighting. Writes to these tables check the whole
 * batch against the device's key count before the first write, and compare what the keyboard reads
 * back with what was sent.
 */
#include "orvane_keyboard/rx83154_driver.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <set>

#include "orvane_keyboard/binding_text.hpp"
#include "orvane_keyboard/keys.hpp"

namespace orvane::keyboard {

namespace {

using rx83154::Rx83154Command;
namespace cmd = rx83154::cmd;

// Shared prefix for errors about one key, so a failure names the table, the step and the byte
// offset. Key 5 in the keymap gives "RX83154 keymap stage=write key=5 address=15".
std::string key_stage_text(std::string_view table, std::string_view stage, std::uint64_t key, std::uint16_t address) {
    return fmt::format("RX83154 {} stage={} key={} address={}", table, stage, key, address);
}

// The key limit of a table: the device's key count, at most `cap`.
Result<std::uint32_t> key_limit(Rx83154HidTransport& transport, std::uint32_t cap) {
    // Costs one device info read per call. With a cap of 96, a device reporting 100 keys yields 96
    // and one reporting 84 yields 84; valid indexes are below the result.
    auto info = ORVANE_TRY(read_rx83154_device_info(transport));
    return std::min(info.effective_key_count(), cap);
}

}  // namespace

Result<rx83154::Rx83154DeviceInfo> read_rx83154_device_info(Rx83154HidTransport& transport) {
    // Asks for a 64-byte window from the start of the info command and leaves its interpretation
    // to the parser, whose errors go straight to the caller.
    auto window = ORVANE_TRY(transport.read_block(cmd::read_device_info, 64));
    return rx83154::parse_rx83154_device_info(window);
}

// Works in three passes: check and encode all entries, write them, then read each one back. A bad
// index or duplicate is therefore found before anything is written. A failure in the later passes
// returns at once and does not undo entries already written.
Result<void> write_rx83154_keymap_verified(Rx83154HidTransport& transport,
                                           std::span<const Rx83154KeymapWriteEntry> entries) {
    // An empty batch succeeds without touching the device, not even for the key count.
    if (entries.empty()) return {};
    // The cap of 128 keeps the highest offset at 127 * 3 = 381, so the narrowing to 16 bits below
    // loses nothing.
    const auto limit = ORVANE_TRY(key_limit(transport, 128));
    struct Prepared {
        std::uint64_t key;
        std::uint16_t address;
        std::array<std::uint8_t, 3> bytes;
    };
    // Holds the encoded bytes so that the write and verify passes use the same values.
    std::vector<Prepared> prepared;
    std::set<std::uint64_t> seen;
    for (const auto& e : entries) {
        if (e.key_index >= limit)
            return fail(fmt::format("RX83154 key index out of range: {} >= {}", e.key_index, limit));
        // Two entries for one key would make the first one fail the final read-back, because the
        // second would have overwritten it by then.
        if (!seen.insert(e.key_index).second)
            return fail(fmt::format("RX83154 keymap contains duplicate key index: {}", e.key_index));
        // Kind first, as the keyboard stores and answers it.
        prepared.push_back(
            {e.key_index, static_cast<std::uint16_t>(e.key_index * 3), {e.raw.kind, e.raw.data1, e.raw.data2}});
    }
    // Begun only after the checks, and used for both the writes and the read-back.
    auto exchange = ORVANE_TRY(transport.begin_exchange());
    for (const auto& p : prepared) {
        auto request = ORVANE_TRY(Rx83154Command::create(cmd::write_keymap, p.address, p.bytes));
        auto response = ORVANE_TRY(transport.transact_now(exchange, request));
        // The transaction can succeed as a transfer while the keyboard rejects the command, so the
        // reply's own result code is tested as well.
        if (response.reply.response_result != rx83154::result_success)
            return fail(fmt::format("{} command=0x{:02x} failed: response_result=0x{:02x}",
                                    key_stage_text("keymap", "write", p.key, p.address), cmd::write_keymap,
                                    response.reply.response_result));
    }
    // Starts after the last write, so it checks the final state of the table and would also notice
    // a later write that disturbed an earlier key.
    for (const auto& p : prepared) {
        auto response =
            ORVANE_TRY(transport.transact_now(exchange, Rx83154Command::read_request(cmd::read_keymap, p.address, 3)));
        const auto& reply = response.reply;
        const auto stage = key_stage_text("keymap", "verify_read", p.key, p.address);
        if (reply.response_result != rx83154::result_success)
            return fail(fmt::format("{} command=0x{:02x} failed: response_result=0x{:02x}", stage, cmd::read_keymap,
                                    reply.response_result));
        // The comparison below reads three payload bytes without a bound of its own, so a shorter
        // reply has to be turned away first. A longer one is accepted and its extra bytes are
        // ignored.
        if (reply.payload.size() < 3)
            return fail(fmt::format("{} command=0x{:02x} returned short data: {} < 3", stage, cmd::read_keymap,
                                    reply.payload.size()));
        if (!std::equal(p.bytes.begin(), p.bytes.end(), reply.payload.begin()))
            return fail(
                fmt::format("{}: expected {}, read {}", key_stage_text("keymap", "verify_mismatch", p.key, p.address),
                            rx83154::hex_bytes(p.bytes), rx83154::hex_bytes(std::span(reply.payload).first(3))));
    }
    return {};
}

// Reads the four bytes of one key: metadata, red, green, blue. It runs inside the caller's
// exchange, so it can sit between that caller's writes, and `stage` tells the caller's different
// reads apart in error texts.
Result<std::array<std::uint8_t, 4>> read_custom_lighting_slot(Rx83154HidTransport& transport,
                                                              const Rx83154Exchange& exchange, std::uint64_t key_index,
                                                              std::uint16_t address, std::string_view stage) {
    auto response = ORVANE_TRY(
        transport.transact_now(exchange, Rx83154Command::read_request(cmd::read_custom_lighting, address, 4)));
    const auto& reply = response.reply;
    const auto prefix = key_stage_text("custom lighting", stage, key_index, address);
    if (reply.response_result != rx83154::result_success)
        return fail(fmt::format("{} command=0x{:02x} failed: response_result=0x{:02x}", prefix,
                                cmd::read_custom_lighting, reply.response_result));
    // Guards the four indexed reads in the return below.
    if (reply.payload.size() < 4)
        return fail(fmt::format("{} command=0x{:02x} returned short data: {} < 4", prefix, cmd::read_custom_lighting,
                                reply.payload.size()));
    return std::array<std::uint8_t, 4>{reply.payload[0], reply.payload[1], reply.payload[2], reply.payload[3]};
}

// Handles keys one at a time, unlike the keymap writer: fetch the metadata if needed, write, read
// back, then move on. A failure stops the batch with the earlier keys already written and
// verified.
Result<void> rx83154_write_custom_lighting(Rx83154HidTransport& transport,
                                           std::span<const Rx83154LightingEntry> entries) {
    if (entries.empty()) return {};
    // With at most 96 keys the last slot starts at 95 * 4 = 380 and ends at byte 383, which
    // matches the 384-byte table that lighting_read_key fetches.
    const auto limit = ORVANE_TRY(key_limit(transport, 96));
    // The whole batch is checked before the exchange begins, so a bad last entry does not leave
    // the first ones written.
    std::set<std::uint64_t> seen;
    for (const auto& e : entries) {
        if (e.key_index >= limit)
            return fail(fmt::format("RX83154 key index out of range: {} >= {}", e.key_index, limit));
        if (!seen.insert(e.key_index).second)
            return fail(fmt::format("RX83154 custom lighting contains duplicate key index: {}", e.key_index));
    }
    auto exchange = ORVANE_TRY(transport.begin_exchange());
    for (const auto& e : entries) {
        const auto address = static_cast<std::uint16_t>(e.key_index * 4);
        std::uint8_t metadata = 0;
        // A slot is written as a whole, so an entry without metadata must first fetch the current
        // byte 0; sending a zero instead would overwrite it. Such a key takes three transactions,
        // one with metadata takes two.
        if (e.metadata) {
            metadata = *e.metadata;
        } else {
            auto current =
                ORVANE_TRY(read_custom_lighting_slot(transport, exchange, e.key_index, address, "preserve_metadata"));
            metadata = current[0];
        }
        const std::array<std::uint8_t, 4> bytes{metadata, e.color.red, e.color.green, e.color.blue};
        auto request = ORVANE_TRY(Rx83154Command::create(cmd::write_custom_lighting, address, bytes));
        auto response = ORVANE_TRY(transport.transact_now(exchange, request));
        if (response.reply.response_result != rx83154::result_success)
            return fail(fmt::format("{} command=0x{:02x} failed: response_result=0x{:02x}",
                                    key_stage_text("custom lighting", "write", e.key_index, address),
                                    cmd::write_custom_lighting, response.reply.response_result));
        auto back = ORVANE_TRY(read_custom_lighting_slot(transport, exchange, e.key_index, address, "verify_read"));
        // Compares all four bytes, so a changed metadata byte fails the check just as a wrong
        // colour does.
        if (back != bytes)
            return fail(fmt::format("{}: expected {}, read {}",
                                    key_stage_text("custom lighting", "verify_mismatch", e.key_index, address),
                                    rx83154::hex_bytes(bytes), rx83154::hex_bytes(back)));
    }
    return {};
}

// Keeps the order of the bindings. The first key that has no device code fails the whole
// conversion, so no partial list comes back.
Result<std::vector<Rx83154KeymapWriteEntry>> rx83154_keymap_write_entries(
    std::span<const KeymapWriteBinding> bindings) {
    std::vector<Rx83154KeymapWriteEntry> out;
    out.reserve(bindings.size());
    for (const auto& b : bindings) out.push_back({b.key_index, ORVANE_TRY(rx83154_key_code_for_binding(b.key))});
    return out;
}

// Accepts just layer index 0 without saving; other requests fail here instead of being silently
// ignored. Both keymap write methods call it before they open the device.
Result<void> check_rx83154_keymap_write_args(const KeymapLayerSelector& layer, bool save) {
    if (const auto* id = std::get_if<KeymapLayerId>(&layer))
        return fail(fmt::format("RX83154 keymap-write does not support layer IDs, got {}", id->id));
    // std::get relies on the layer ID case having returned above; with that alternative still held
    // it would throw.
    if (const auto index = std::get<KeymapLayerIndex>(layer).index; index != 0)
        return fail(fmt::format("RX83154 keymap-write supports only layer index 0, got {}", index));
    if (save) return fail("RX83154 keymap-write does not support --save");
    return {};
}

Result<void> disable_rx83154_runtime_sync_lighting(Rx83154HidTransport& transport) {
    // Sent in the form of a read with address 0 and length 0: no data is expected, and the result
    // code alone decides success.
    auto response =
        ORVANE_TRY(transport.transact_locked(Rx83154Command::read_request(cmd::disable_sync_lighting, 0, 0)));
    return rx83154::check_rx83154_result(response.reply);
}

// Uses the key's text when the binding was decoded, and otherwise shows the three raw bytes, kind
// first, so an unknown binding can still be told apart.
std::string rx83154_binding_label(const Rx83154KeyBinding& raw, const std::optional<KeymapKey>& key) {
    if (key) return keymap_key_text(*key);
    const std::array<std::uint8_t, 3> bytes{raw.kind, raw.data1, raw.data2};
    return "raw(" + rx83154::hex_bytes(bytes) + ")";
}

// ---- The driver ----

Result<std::vector<KeyboardHidCandidate>> Rx83154Driver::scan() {
    auto devices = ORVANE_TRY(hid_.enumerate());
    // Keyed by path because one HID path can be listed several times, once per usage. The map also
    // gives the candidates a stable order by path.
    std::map<std::string, KeyboardHidCandidate> by_path;
    for (const auto& device : devices) {
        auto listed = rx83154_command_interface(device);
        // Devices without a usable command interface are skipped, as are those whose vendor or
        // product ID does not match; neither is an error.
        if (!listed) continue;
        const auto& s = listed->summary;
        if (s.vendor_id != rx83154_vendor_id ||
            (s.product_id != rx83154_usb_product_id && s.product_id != rx83154_bluetooth_product_id))
            continue;
        auto usage = fmt::format("{:04x}:{:04x}", s.usage_page, s.usage);
        // Leaves an existing entry alone, so the first listing of a path fills in the fields and
        // later ones add just their usage.
        auto [it, fresh] = by_path.try_emplace(s.path);
        auto& c = it->second;
        if (fresh) {
            c.transport = s.transport;
            // Doubles as the hint printed when several keyboards match, so it has to stay a valid
            // choice of target for the user.
            c.configurable_target = "--protocol rx83154 --path " + s.path;
            c.runtime_handle = s.path;
            c.manufacturer = s.manufacturer;
            c.product = s.product;
            c.serial = s.serial_number;
            c.interface = listed->interface_number;
            c.vendor_id = s.vendor_id;
            c.product_id = s.product_id;
            c.capabilities = rx83154_capabilities;
            c.protocol = OrvaneKeyboardProtocolId::rx83154;
        }
        c.usages.push_back(std::move(usage));
    }
    return finish_scan_candidates(std::move(by_path));
}

// An explicit USB ID or path is opened directly, without a scan. A target that names none of the
// handled kinds falls through to the scan, which must find exactly one candidate: none or several
// is an error.
Result<Rx83154HidTransport> Rx83154Driver::select_rx83154_hid_target(const KeyboardHardwareTarget& target) {
    if (const auto* usb = std::get_if<UsbIdTarget>(&target))
        return open_rx83154_hid_usb_id(hid_, locks_, usb->vendor_id, usb->product_id);
    if (std::holds_alternative<SerialPortTarget>(target)) return fail("RX83154 target does not support serial --port");
    if (const auto* path = std::get_if<HidPathTarget>(&target)) return open_rx83154_hid_path(hid_, locks_, path->path);
    auto candidates = ORVANE_TRY(scan());
    if (candidates.empty()) return fail("no RX83154 HID candidate found; run scan --protocol rx83154");
    if (candidates.size() > 1) {
        std::string hints;
        for (const auto& c : candidates) {
            if (!hints.empty()) hints += ", ";
            hints += c.configurable_target;
        }
        return fail("multiple RX83154 HID candidates found; choose one with " + hints);
    }
    return open_rx83154_hid_path(hid_, locks_, candidates.front().runtime_handle);
}

Result<KeyboardDeviceInfo> Rx83154Driver::info(const KeyboardHardwareTarget& target) {
    auto transport = ORVANE_TRY(select_rx83154_hid_target(target));
    auto info = ORVANE_TRY(read_rx83154_device_info(transport));
    KeyboardDeviceInfo out;
    // The product ID has to be read before the info is moved into the result on the next line.
    out.name = fmt::format("RX83154 PID 0x{:04x}", info.product_id);
    out.rx83154 = std::move(info);
    out.protocol = OrvaneKeyboardProtocolId::rx83154;
    return out;
}

Result<DeviceKeymap> Rx83154Driver::keymap_read(const KeyboardHardwareTarget& target) {
    auto transport = ORVANE_TRY(select_rx83154_hid_target(target));
    auto info = ORVANE_TRY(read_rx83154_device_info(transport));
    // Three bytes per key, so a device with 84 keys is asked for 252 bytes.
    auto bytes = ORVANE_TRY(transport.read_block(cmd::read_keymap, std::size_t(info.effective_key_count()) * 3));
    DeviceKeymapLayer layer;
    layer.name = "Layer 0";
    layer.index = 0;
    for (const auto& entry : rx83154::rx83154_keymap_entries(bytes)) {
        Rx83154KeyBinding raw{entry.kind, entry.data[0], entry.data[1]};
        auto key = keymap_key_from_device_binding(raw);
        auto label = describe_rx83154_binding(entry);
        // The raw bytes are kept next to the decoded key and the label, so a binding that cannot
        // be decoded is still reported in full.
        layer.bindings.push_back(DeviceKeymapBinding{std::move(key), std::move(label), raw, entry.key_index});
    }
    DeviceKeymap out;
    out.layers.push_back(std::move(layer));
    out.protocol = OrvaneKeyboardProtocolId::rx83154;
    return out;
}

Result<void> Rx83154Driver::keymap_write_binding(const KeyboardHardwareTarget& target, const KeymapLayerSelector& layer,
                                                 std::uint64_t key_index, const KeymapKey& key, bool save) {
    // Conversion and argument checks both come before the device is opened, so an unsupported
    // request fails without any traffic.
    const auto raw = ORVANE_TRY(rx83154_key_code_for_binding(key));
    ORVANE_TRY(check_rx83154_keymap_write_args(layer, save));
    auto transport = ORVANE_TRY(select_rx83154_hid_target(target));
    // A span over this one entry lets the batch writer do the range check, write and read-back.
    // The entry is a local and must outlive the call.
    const Rx83154KeymapWriteEntry entry{key_index, raw};
    return write_rx83154_keymap_verified(transport, std::span(&entry, 1));
}

Result<void> Rx83154Driver::keymap_write(const KeyboardHardwareTarget& target, const KeymapLayerSelector& layer,
                                         std::span<const KeymapWriteBinding> bindings, bool save) {
    ORVANE_TRY(check_rx83154_keymap_write_args(layer, save));
    auto entries = ORVANE_TRY(rx83154_keymap_write_entries(bindings));
    auto transport = ORVANE_TRY(select_rx83154_hid_target(target));
    return write_rx83154_keymap_verified(transport, entries);
}

// A batch of one, so a single key gets the same range check, metadata handling and verification as
// many.
Result<void> Rx83154Driver::lighting_write_key(const KeyboardHardwareTarget& target, std::uint64_t key_index,
                                               std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
    const KeyColor color{key_index, red, green, blue};
    return lighting_write_keys(target, std::span(&color, 1));
}

Result<void> Rx83154Driver::lighting_write_keys(const KeyboardHardwareTarget& target,
                                                std::span<const KeyColor> colors) {
    auto transport = ORVANE_TRY(select_rx83154_hid_target(target));
    std::vector<Rx83154LightingEntry> entries;
    entries.reserve(colors.size());
    // No metadata is given, which tells the writer to keep the byte the device already has in each
    // slot.
    for (const auto& c : colors) entries.push_back({c.key_index, std::nullopt, {c.red, c.green, c.blue}});
    return rx83154_write_custom_lighting(transport, entries);
}

Result<KeyColorReading> Rx83154Driver::lighting_read_key(const KeyboardHardwareTarget& target,
                                                         std::uint64_t key_index) {
    auto transport = ORVANE_TRY(select_rx83154_hid_target(target));
    const auto limit = ORVANE_TRY(key_limit(transport, 96));
    // Must precede the table access: the limit is at most 96, so the highest byte used is 95 * 4 +
    // 3 = 383, the last of the 384 requested.
    if (key_index >= limit) return fail(fmt::format("RX83154 key index out of range: {} >= {}", key_index, limit));
    auto table = ORVANE_TRY(transport.read_block(cmd::read_custom_lighting, 384));
    // Byte 0 of the slot is metadata, so the colour starts at offset 1. Key 2 takes its red, green
    // and blue from bytes 9, 10 and 11.
    const rx83154::Rgb rgb{table[key_index * 4 + 1], table[key_index * 4 + 2], table[key_index * 4 + 3]};
    return KeyColorReading{key_index, fmt::format("#{:02x}{:02x}{:02x}", rgb.red, rgb.green, rgb.blue), rgb};
}

Result<rx83154::Rx83154LightingReadout> Rx83154Driver::lighting_mode_read(const KeyboardHardwareTarget& target) {
    auto transport = ORVANE_TRY(select_rx83154_hid_target(target));
    // The gate is entered before the block is read, and the local keeps it until the method
    // returns.
    auto gate = ORVANE_TRY(transport.enter_function_info_gate());
    auto block = ORVANE_TRY(transport.read_function_info());
    return rx83154::rx83154_lighting_readout(block);
}

// Changes the lighting mode by reading the whole function info block, applying the update to it
// and writing it back, so settings the update does not touch are carried over from the device. The
// returned readout is built from the block that was sent, not from a second read.
Result<rx83154::Rx83154LightingReadout> Rx83154Driver::lighting_set(const KeyboardHardwareTarget& target,
                                                                    const rx83154::KeyboardLightingUpdate& update) {
    auto transport = ORVANE_TRY(select_rx83154_hid_target(target));
    // One gate spans the read, the change and the write, because the block written back is based
    // on the one just read.
    auto gate = ORVANE_TRY(transport.enter_function_info_gate());
    auto block = ORVANE_TRY(transport.read_function_info());
    // An update that cannot be applied fails here, before anything is written.
    auto changed = ORVANE_TRY(rx83154::apply_rx83154_lighting_change(block, update));
    ORVANE_TRY(transport.write_function_info(changed));
    // What was written: the write turns a forbidden 18 into 17.
    if (changed.bytes[1] == rx83154::effect_off) changed.bytes[1] = rx83154::effect_custom;
    return rx83154::rx83154_lighting_readout(changed);
}

Result<rx83154::Rx83154BatteryStatus> Rx83154Driver::battery_read(const KeyboardHardwareTarget& target) {
    auto transport = ORVANE_TRY(select_rx83154_hid_target(target));
    auto response = ORVANE_TRY(transport.transact_locked(Rx83154Command::read_request(cmd::read_battery, 0, 2)));
    // The result code is checked before the payload is parsed, so a rejected command is reported
    // as such and its payload is not taken for a battery status.
    ORVANE_TRY(rx83154::check_rx83154_result(response.reply));
    return rx83154::parse_rx83154_battery_status(response.reply.payload);
}

}  // namespace orvane::keyboard
