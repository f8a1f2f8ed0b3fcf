#include "orvane_keyboard/rx83154_protocol.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace orvane::keyboard::rx83154 {

namespace {

constexpr std::array<std::uint16_t, 256> make_crc_table() {
    std::array<std::uint16_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint16_t crc = static_cast<std::uint16_t>(i);
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
        table[i] = crc;
    }
    return table;
}
constexpr auto crc_table = make_crc_table();

std::uint16_t crc_step(std::uint16_t crc, std::uint8_t byte) {
    return static_cast<std::uint16_t>((crc >> 8) ^ crc_table[(crc ^ byte) & 0xFF]);
}

bool is_host_control(std::uint8_t command) {
    return command == cmd::start_microphone || command == cmd::stop_microphone ||
           command == cmd::read_microphone_status;
}

std::uint16_t le16(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return static_cast<std::uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
}

std::string range_text(std::string_view what, unsigned value, unsigned limit) {
    return fmt::format("RX83154 light {} out of range: {}. Use 0..={}.", what, value, limit);
}

constexpr std::string_view read_only_effect_text = "RX83154 main lighting effect 18 is read-only and cannot be written";

}  // namespace

std::uint16_t crc16_modbus(std::span<const std::uint8_t> bytes) noexcept {
    std::uint16_t crc = 0xFFFF;
    for (auto byte : bytes) crc = crc_step(crc, byte);
    return crc;
}

std::uint16_t rx83154_command_crc(std::uint8_t command, std::uint16_t value, std::uint8_t length,
                                  std::span<const std::uint8_t> payload) noexcept {
    if (is_host_control(command)) return 0;
    std::uint16_t crc = 0xFFFF;
    crc = crc_step(crc, command);
    crc = crc_step(crc, static_cast<std::uint8_t>(value & 0xFF));
    crc = crc_step(crc, static_cast<std::uint8_t>(value >> 8));
    crc = crc_step(crc, length);
    for (auto byte : payload) crc = crc_step(crc, byte);
    return crc;
}

std::string payload_too_large_text(std::size_t length) {
    return fmt::format("RX83154 command payload is too large: {} > {}", length, max_payload);
}

Result<Rx83154Command> Rx83154Command::create(std::uint8_t command, std::uint16_t value,
                                              std::span<const std::uint8_t> payload) {
    if (payload.size() > max_payload) return fail(payload_too_large_text(payload.size()));
    Rx83154Command out;
    out.payload.assign(payload.begin(), payload.end());
    out.value = value;
    out.command = command;
    out.length = static_cast<std::uint8_t>(payload.size());
    out.crc = rx83154_command_crc(command, value, out.length, payload);
    return out;
}

Rx83154Command Rx83154Command::read_request(std::uint8_t command, std::uint16_t value, std::uint8_t length) {
    Rx83154Command out;
    out.value = value;
    out.command = command;
    out.length = length;
    out.crc = rx83154_command_crc(command, value, length, {});
    return out;
}

Result<Report> build_rx83154_report(const Rx83154Command& command) {
    if (command.payload.size() > max_payload) return fail(payload_too_large_text(command.payload.size()));
    Report report{};
    report[0] = command.report_id;
    report[1] = command.command;
    report[2] = static_cast<std::uint8_t>(command.value & 0xFF);
    report[3] = static_cast<std::uint8_t>(command.value >> 8);
    report[4] = command.length;
    report[5] = static_cast<std::uint8_t>(command.crc & 0xFF);
    report[6] = static_cast<std::uint8_t>(command.crc >> 8);
    report[7] = command.response_result;
    std::ranges::copy(command.payload, report.begin() + header_size);
    return report;
}

Result<Rx83154Command> parse_rx83154_command_report(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < report_size)
        return fail(fmt::format("RX83154 command report is too short: {} < {}", bytes.size(), report_size));
    const std::uint8_t length = bytes[4];
    if (length > max_payload)
        return fail(fmt::format("RX83154 command response length is too large: {} > {}", length, max_payload));
    Rx83154Command out;
    out.report_id = bytes[0];
    out.command = bytes[1];
    out.value = le16(bytes, 2);
    out.length = length;
    out.crc = le16(bytes, 5);
    out.response_result = bytes[7];
    out.payload.assign(bytes.begin() + header_size, bytes.begin() + header_size + length);
    return out;
}

bool rx83154_report_answers(std::span<const std::uint8_t> bytes, const Rx83154Command& request) noexcept {
    return bytes.size() > 3 && bytes[0] == report_id && bytes[1] == request.command && le16(bytes, 2) == request.value;
}

Result<void> check_rx83154_result(const Rx83154Command& reply) {
    if (reply.response_result == result_success) return {};
    return fail(
        fmt::format("RX83154 command 0x{:02x} failed: response_result=0x{:02x}", reply.command, reply.response_result));
}

Result<std::vector<Rx83154Command>> rx83154_write_commands(std::uint8_t command, std::span<const std::uint8_t> bytes) {
    const std::size_t chunks = (bytes.size() + max_payload - 1) / max_payload;
    if (chunks > max_write_chunks) return fail(fmt::format("RX83154 write address is too large for 0x{:02x}", command));
    std::vector<Rx83154Command> out;
    out.reserve(chunks);
    for (std::size_t i = 0; i < chunks; ++i) {
        auto chunk = bytes.subspan(i * max_payload, std::min(max_payload, bytes.size() - i * max_payload));
        out.push_back(ORVANE_TRY(Rx83154Command::create(command, static_cast<std::uint16_t>(i * max_payload), chunk)));
    }
    return out;
}

std::vector<std::pair<std::uint16_t, std::uint8_t>> rx83154_read_chunks(std::size_t length) {
    std::vector<std::pair<std::uint16_t, std::uint8_t>> out;
    for (std::size_t offset = 0; offset < length && offset <= 0xFFFF; offset += max_payload)
        out.emplace_back(static_cast<std::uint16_t>(offset),
                         static_cast<std::uint8_t>(std::min(max_payload, length - offset)));
    return out;
}

std::uint32_t Rx83154DeviceInfo::effective_key_count() const noexcept {
    std::uint32_t count = raw[6];
    if (count == 0) count = raw[4];
    if (count == 0) count = 128;
    return std::min<std::uint32_t>(count, 128);
}

std::uint32_t Rx83154DeviceInfo::lighting_key_count() const noexcept {
    return std::min<std::uint32_t>(effective_key_count(), 96);
}

Result<Rx83154DeviceInfo> parse_rx83154_device_info(std::span<const std::uint8_t> window) {
    if (window.size() < 64) return fail(fmt::format("RX83154 device info is too short: {} < 64", window.size()));
    Rx83154DeviceInfo info;
    std::copy_n(window.begin(), 64, info.raw.begin());
    info.signature_matches = window[0] == 0xAA && window[1] == 0xBB;
    info.product_id = le16(window, 2);
    info.fallback_key_count = window[4];
    info.byte5 = window[5];
    info.key_count_byte = window[6];
    info.small_count = window[9];
    info.small_count_clamped = std::min<std::uint8_t>(window[9], 4);
    info.value_at_10 = le16(window, 10);
    info.value_at_12 = le16(window, 12);
    info.byte14 = window[14];
    info.byte15 = window[15];
    return info;
}

std::vector<Rx83154KeymapEntry> rx83154_keymap_entries(std::span<const std::uint8_t> bytes) {
    std::vector<Rx83154KeymapEntry> out;
    out.reserve(bytes.size() / 3);
    for (std::size_t i = 0; i + 3 <= bytes.size(); i += 3)
        out.push_back(Rx83154KeymapEntry{i / 3, bytes[i], {bytes[i + 1], bytes[i + 2]}});
    return out;
}

Result<FunctionInfo> FunctionInfo::from_bytes(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < function_info_size)
        return fail(fmt::format("RX83154 function info is too short: {} < {}", bytes.size(), function_info_size));
    FunctionInfo info;
    std::copy_n(bytes.begin(), function_info_size, info.bytes.begin());
    return info;
}

std::uint16_t FunctionInfo::u16_at(std::size_t offset) const noexcept { return le16(bytes, offset); }

void FunctionInfo::set_u16_at(std::size_t offset, std::uint16_t value) noexcept {
    bytes[offset] = static_cast<std::uint8_t>(value & 0xFF);
    bytes[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

std::array<std::uint16_t, 3> FunctionInfo::idle_timeouts() const noexcept {
    return {u16_at(15), u16_at(19), u16_at(23)};
}

void FunctionInfo::set_idle_timeouts(std::array<std::uint16_t, 3> seconds) noexcept {
    set_u16_at(15, seconds[0]);
    set_u16_at(19, seconds[1]);
    set_u16_at(23, seconds[2]);
}

Result<void> apply_rx83154_lighting_update(FunctionInfo& info, const KeyboardLightingUpdate& update) {
    auto& b = info.bytes;
    const bool disabling = update.enabled.has_value() && !*update.enabled;
    if (update.effect) {
        if (*update.effect == effect_off || disabling) return fail(std::string(read_only_effect_text));
        if (*update.effect > effect_off) return fail(range_text("effect", *update.effect, effect_off));
        b[1] = *update.effect;
    } else if (disabling) {
        return fail(std::string(read_only_effect_text));
    }
    if (update.brightness) {
        if (*update.brightness > 99) return fail(range_text("brightness", *update.brightness, 99));
        b[2] = *update.brightness;
    }
    if (update.speed) {
        if (*update.speed > 4) return fail(range_text("speed", *update.speed, 4));
        b[3] = *update.speed;
    }
    if (update.direction) {
        if (*update.direction > 1) return fail(range_text("direction", *update.direction, 1));
        b[4] = *update.direction;
    }
    if (update.color_index) {
        if (*update.color_index > 8) return fail(range_text("color index", *update.color_index, 8));
        b[9] = *update.color_index;
        if (!update.color && !update.color_mode) b[5] = *update.color_index == 8 ? 1 : 0;
    }
    if (update.color) {
        b[5] = 0;
        b[6] = update.color->red;
        b[7] = update.color->green;
        b[8] = update.color->blue;
    }
    if (update.color_mode) {
        if (*update.color_mode > 1) return fail(range_text("color mode", *update.color_mode, 1));
        b[5] = *update.color_mode;
    }
    if ((update.color_index || update.color) && b[1] == effect_off) b[1] = effect_custom;
    if (update.enabled && b[1] == effect_off) b[1] = effect_custom;
    if (update.idle_timeouts) info.set_idle_timeouts(*update.idle_timeouts);
    if (update.auxiliary) {
        info.set_u16_at(17, (*update.auxiliary)[0]);
        info.set_u16_at(21, (*update.auxiliary)[1]);
    }
    return {};
}

Result<FunctionInfo> apply_rx83154_lighting_change(FunctionInfo info, const KeyboardLightingUpdate& update) {
    ORVANE_TRY(apply_rx83154_lighting_update(info, update));
    return info;
}

Rx83154LightingReadout rx83154_lighting_readout(const FunctionInfo& info) noexcept {
    const auto& b = info.bytes;
    Rx83154LightingReadout out;
    out.enabled = b[1] != effect_off;
    out.effect = b[1];
    out.brightness = b[2];
    out.speed = b[3];
    out.direction = b[4];
    out.color_mode = b[5];
    out.color = {b[6], b[7], b[8]};
    out.color_index = b[9];
    out.timers = {info.u16_at(15), info.u16_at(17), info.u16_at(19), info.u16_at(21), info.u16_at(23)};
    return out;
}

std::string describe_function_info_state(const FunctionInfo& info) {
    const auto effect = info.bytes[1];
    const std::string_view effect_name = effect == effect_custom ? "custom" : effect == effect_off ? "off" : "other";
    const auto mode = info.microphone_mode();
    static constexpr std::array<std::string_view, 3> mode_names{"disabled", "keyboard", "host"};
    const std::string_view mode_name = mode < 3 ? mode_names[mode] : "unknown";
    return fmt::format("light_mode={}({}) light_enabled={} light_level={} ble_off_led_time_s={} microphone_mode={}({})",
                       effect, effect_name, effect != effect_off, info.bytes[2], info.u16_at(19), mode, mode_name);
}

Result<Rx83154BatteryStatus> parse_rx83154_battery_status(std::span<const std::uint8_t> payload) {
    if (payload.empty()) return fail("RX83154 battery status is too short: 0 < 1");
    if (payload[0] > 100)
        return fail(fmt::format("RX83154 battery percentage out of range: {}. Use 0..={}.", payload[0], 100));
    Rx83154BatteryStatus out;
    out.payload.assign(payload.begin(), payload.end());
    out.percentage = payload[0];
    out.has_status_byte = payload.size() > 1;
    out.status_byte = out.has_status_byte ? payload[1] : 0;
    out.status_flag = !out.has_status_byte ? 2 : payload[1] == 1 ? 1 : 0;
    return out;
}

Result<Rx83154MicrophoneStatus> parse_rx83154_microphone_status(std::span<const std::uint8_t> payload) {
    if (payload.size() < 4) return fail(fmt::format("RX83154 microphone status is too short: {} < 4", payload.size()));
    if (payload[3] > 2) return fail(fmt::format("unknown RX83154 microphone control mode: {}", payload[3]));
    Rx83154MicrophoneStatus out;
    out.runtime_byte = payload[0];
    out.runtime = payload[0] == 0   ? MicrophoneRuntime::idle
                  : payload[0] == 2 ? MicrophoneRuntime::working
                                    : MicrophoneRuntime::other;
    out.last_error = payload[1];
    out.trigger_index = payload[2];
    out.control_mode = payload[3];
    return out;
}

std::string describe_microphone_status(const Rx83154MicrophoneStatus& status, std::span<const std::uint8_t> raw) {
    std::string runtime = status.runtime == MicrophoneRuntime::idle ? "idle"
                          : status.runtime == MicrophoneRuntime::working
                              ? "working"
                              : fmt::format("other({})", status.runtime_byte);
    static constexpr std::array<std::string_view, 3> mode_names{"disabled", "keyboard", "host"};
    return fmt::format("0x47 runtime={} last_error={} trigger_index={} control_mode={} raw_0x47_data={}", runtime,
                       status.last_error, status.trigger_index,
                       status.control_mode < 3 ? mode_names[status.control_mode] : "unknown",
                       hex_bytes(raw.first(std::min<std::size_t>(raw.size(), 4))));
}

std::string hex_bytes(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size() * 3);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i) out += ' ';
        out += fmt::format("{:02x}", bytes[i]);
    }
    return out;
}

}  // namespace orvane::keyboard::rx83154
