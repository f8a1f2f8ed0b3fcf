#include <algorithm>

#include "orvane_keyboard/input_monitor.hpp"

namespace orvane::keyboard {

namespace {

struct InputKeyNameRow {
    std::uint32_t page;
    std::uint32_t usage;
    std::string_view name;
};
constexpr InputKeyNameRow kInputKeyNames[] = {
    {7, 40, "select"},
    {7, 88, "select"},
    {7, 41, "back"},
    {7, 42, "back"},
    {7, 62, "f5"},
    {7, 79, "right"},
    {7, 80, "left"},
    {7, 81, "down"},
    {7, 82, "up"},
    {12, 0x40, "menu"},
    {12, 0xB0, "play"},
    {12, 0xB1, "pause"},
    {12, 0xB5, "next"},
    {12, 0xB6, "previous"},
    {12, 0xB7, "stop"},
    {12, 0xCD, "play_pause"},
    {12, 0xCF, "voice_command"},
    {12, 0xE2, "mute"},
    {12, 0xE9, "volume_up"},
    {12, 0xEA, "volume_down"},
    {12, 0x221, "search"},
    {12, 0x223, "home"},
    {12, 0x224, "back"},
};

std::uint32_t little_endian_u16(std::span<const std::uint8_t> bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8);
}

// Byte 0 modifiers, byte 1 reserved, six key slots: the first non-zero slot.
std::uint32_t first_keyboard_slot(std::span<const std::uint8_t> keyboard_report) {
    for (std::size_t slot = 2; slot < 8; ++slot) {
        if (keyboard_report[slot] != 0) return keyboard_report[slot];
    }
    return 0;
}

}  // namespace

std::optional<std::string_view> hid_input_key_name(std::uint32_t usage_page, std::uint32_t usage) noexcept {
    for (const auto& row : kInputKeyNames) {
        if (row.page == usage_page && row.usage == usage) return row.name;
    }
    return std::nullopt;
}

HidInputEvent parse_hid_input_report(std::uint64_t timestamp_ms, std::span<const std::uint8_t> report) {
    if (report.size() > hid_input_report_capacity) report = report.first(hid_input_report_capacity);
    HidInputEvent event;
    switch (report.size()) {
        case 2:
            event.usage_page = 12;
            event.usage = little_endian_u16(report);
            break;
        case 3:
            event.has_report_id = true;
            event.report_id = report[0];
            event.usage_page = 12;
            event.usage = little_endian_u16(report.subspan(1));
            break;
        case 8:
            event.usage_page = 7;
            event.usage = first_keyboard_slot(report);
            break;
        case 9:
            event.has_report_id = true;
            event.report_id = report[0];
            event.usage_page = 7;
            event.usage = first_keyboard_slot(report.subspan(1));
            break;
        default: break;
    }
    event.active = event.usage != 0;
    if (event.usage_page == 7 || event.usage_page == 9 || event.usage_page == 12) {
        event.press_state = event.usage != 0 ? hid_press_pressed : hid_press_released;
    } else {
        event.press_state = hid_press_unknown;
    }
    if (auto name = hid_input_key_name(event.usage_page, event.usage)) event.key_name = std::string(*name);
    event.timestamp_ms = timestamp_ms;
    event.report = std::vector<std::uint8_t>(report.begin(), report.end());
    return event;
}

}  // namespace orvane::keyboard
