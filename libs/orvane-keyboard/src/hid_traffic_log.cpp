#include "orvane_keyboard/hid_traffic_log.hpp"

#include <array>
#include <fmt/format.h>
#include <optional>
#include <string_view>

namespace orvane::keyboard::rx83154 {

namespace {

struct CommandName {
    std::uint8_t command;
    std::string_view name;
    std::string_view chinese;
};

constexpr std::array<CommandName, 26> command_names{{
    {0x10, "start_communication", "开始通信"},
    {0x11, "end_communication", "结束通信"},
    {0x12, "read_device_info", "读取设备信息"},
    {0x13, "set_device_info", "写入设备信息"},
    {0x14, "read_function_info", "读取功能区"},
    {0x15, "set_function_info", "写入功能区"},
    {0x16, "read_default_key_info", "读取默认键位"},
    {0x17, "read_key_info", "读取键位"},
    {0x18, "set_key_info", "写入键位"},
    {0x19, "read_custom_lighting", "读取自定义灯效"},
    {0x1A, "set_custom_lighting", "写入自定义灯效"},
    {0x1B, "read_macro_info", "读取宏"},
    {0x1C, "set_macro_info", "写入宏"},
    {0x1D, "sync_lighting", "同步灯效"},
    {0x1E, "disable_sync_lighting", "停止同步灯效"},
    {0x1F, "read_battery", "读取电量"},
    {0x20, "reset", "复位"},
    {0x21, "read_lighting_matrix", "读取灯位矩阵"},
    {0x22, "get_serial_number", "读取序列号"},
    {0x30, "read_current_profile", "读取当前配置"},
    {0x31, "set_current_profile", "切换配置"},
    {0x40, "send_screen_control_info", "发送屏幕控制信息"},
    {0x41, "send_screen_control_data", "发送屏幕控制数据"},
    {0x45, "start_microphone", "开麦"},
    {0x46, "stop_microphone", "关麦"},
    {0x47, "read_microphone_status", "读取麦克风状态"},
}};

std::optional<std::string_view> read_region(std::uint8_t command) {
    switch (command) {
        case 0x12: return "device_info";
        case 0x14: return "function_info";
        case 0x16: return "default_key_info";
        case 0x17: return "key_info";
        case 0x19: return "custom_lighting";
        case 0x1B: return "macro_info";
        case 0x1F: return "battery";
        case 0x21: return "lighting_matrix";
        case 0x22: return "serial_number";
        case 0x30: return "current_profile";
        case 0x47: return "microphone_status";
        default: return std::nullopt;
    }
}

std::string unknown_label(unsigned value) { return fmt::format("unknown({})", value); }

template <std::size_t N>
std::string table_label(unsigned value, const std::array<std::string_view, N>& names) {
    if (value < N) return fmt::format("{}({})", names[value], value);
    return unknown_label(value);
}

constexpr std::array<std::string_view, 19> effect_names{
    "wave/波浪",   "cloud/彩云",    "neon/霓虹",      "swirl/回旋",    "bloom/百花",  "fly/飞翔",       "rain/下雨",
    "travel/穿越", "spectrum/光谱", "breathing/呼吸", "steady/常亮",   "ripple/涟漪", "keystroke/敲击", "single/单点",
    "spread/扩散", "scan/扫描",     "gradient/渐变",  "custom/自定义", "off/关闭"};
constexpr std::array<std::string_view, 9> color_names{"red/红",  "orange/橙", "yellow/黄", "green/绿",       "cyan/青",
                                                      "blue/蓝", "purple/紫", "white/白",  "multicolor/多彩"};
constexpr std::array<std::string_view, 2> on_off_names{"off/关闭", "on/开启"};
constexpr std::array<std::string_view, 2> direction_names{"forward/正向", "reverse/反向"};
constexpr std::array<std::string_view, 2> color_mode_names{"single/单色", "rgb/多彩"};
constexpr std::array<std::string_view, 2> rollover_names{"nkro/全键无冲", "6kro/六键无冲"};
constexpr std::array<std::string_view, 4> report_rate_names{"8khz", "4khz", "2khz", "1khz"};
constexpr std::array<std::string_view, 3> control_mode_names{"disabled/禁用", "keyboard/键盘主控", "host/主机主控"};

enum class Shape : std::uint8_t {
    decimal,
    effect,
    percent,
    direction,
    color_mode,
    rgb,
    color_index,
    on_off,
    rollover,
    seconds,
    hold,
    control_mode,
    report_rate
};

struct Field {
    std::size_t offset;
    std::size_t width;
    std::string_view name;
    Shape shape;
};

constexpr std::array<Field, 30> function_info_fields{{
    {0, 1, "profile", Shape::decimal},
    {1, 1, "lighting.effect", Shape::effect},
    {2, 1, "lighting.brightness", Shape::percent},
    {3, 1, "lighting.speed", Shape::decimal},
    {4, 1, "lighting.direction", Shape::direction},
    {5, 1, "lighting.color_mode", Shape::color_mode},
    {6, 3, "lighting.rgb", Shape::rgb},
    {9, 1, "lighting.color_index", Shape::color_index},
    {12, 1, "keyboard.win_lock", Shape::on_off},
    {13, 1, "keyboard.rollover", Shape::rollover},
    {14, 1, "keyboard.wasd_swap", Shape::on_off},
    {15, 2, "power.2_4g_led_off", Shape::seconds},
    {17, 2, "power.2_4g_sleep", Shape::seconds},
    {19, 2, "power.ble_led_off", Shape::seconds},
    {21, 2, "power.ble_sleep", Shape::seconds},
    {23, 2, "power.usb_led_off", Shape::seconds},
    {25, 1, "logo.mode", Shape::decimal},
    {26, 1, "keyboard.os_mode", Shape::decimal},
    {29, 1, "microphone.trigger_index", Shape::decimal},
    {30, 1, "microphone.hold", Shape::hold},
    {31, 1, "microphone.mode", Shape::control_mode},
    {32, 1, "logo.brightness", Shape::percent},
    {33, 1, "logo.speed", Shape::decimal},
    {34, 1, "side.mode", Shape::decimal},
    {40, 1, "side.brightness", Shape::percent},
    {41, 1, "side.speed", Shape::decimal},
    {42, 1, "magnetic.trigger_mode", Shape::decimal},
    {43, 1, "magnetic.all_keys", Shape::on_off},
    {44, 1, "magnetic.rapid_trigger", Shape::on_off},
    {45, 1, "keyboard.report_rate", Shape::report_rate},
}};

std::string field_value(const Field& field, std::span<const std::uint8_t> at) {
    const unsigned v = at[0];
    switch (field.shape) {
        case Shape::decimal: return std::to_string(v);
        case Shape::effect: return table_label(v, effect_names);
        case Shape::percent: return fmt::format("{}%", v);
        case Shape::direction: return table_label(v, direction_names);
        case Shape::color_mode: return table_label(v, color_mode_names);
        case Shape::rgb: return fmt::format("#{:02x}{:02x}{:02x}", at[0], at[1], at[2]);
        case Shape::color_index: return table_label(v, color_names);
        case Shape::on_off: return table_label(v, on_off_names);
        case Shape::rollover: return table_label(v, rollover_names);
        case Shape::seconds: return fmt::format("{}s", at[0] | at[1] << 8);
        case Shape::hold: return fmt::format("{}x50ms({}ms)", v, v * 50);
        case Shape::control_mode: return table_label(v, control_mode_names);
        case Shape::report_rate: return table_label(v, report_rate_names);
    }
    return unknown_label(v);
}

std::string address_text(std::uint16_t value) { return fmt::format("{}(0x{:04x})", value, value); }

std::uint64_t whole_ms(std::chrono::nanoseconds elapsed) {
    auto ns = elapsed.count() < 0 ? 0 : static_cast<std::uint64_t>(elapsed.count());
    return ns / 1'000'000;
}

}  // namespace

std::string rx83154_command_label(std::uint8_t command) {
    for (const auto& entry : command_names)
        if (entry.command == command) return fmt::format("{}(0x{:02x})/{}", entry.name, command, entry.chinese);
    return fmt::format("unknown(0x{:02x})", command);
}

std::string format_hid_payload_bytes(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return "none";
    return fmt::format("bytes(count={}, hex={})", std::min<std::size_t>(bytes.size(), max_payload), hex_bytes(bytes));
}

std::string microphone_control_mode_label(std::uint8_t mode) { return table_label(mode, control_mode_names); }

void push_on_off_field(std::vector<std::string>& fields, std::uint16_t address, std::span<const std::uint8_t> bytes,
                       std::size_t offset, std::string_view name) {
    if (offset < address || offset >= std::size_t(address) + bytes.size()) return;
    fields.push_back(fmt::format("{}={}", name, table_label(bytes[offset - address], on_off_names)));
}

std::string describe_function_info_window(std::uint16_t address, std::span<const std::uint8_t> bytes) {
    const std::size_t begin = address;
    const std::size_t end = begin + bytes.size();
    std::vector<std::string> fields;
    for (const auto& field : function_info_fields) {
        if (field.offset < begin || field.offset + field.width > end) continue;
        if (field.shape == Shape::on_off) {
            push_on_off_field(fields, address, bytes, field.offset, field.name);
            continue;
        }
        fields.push_back(fmt::format("{}={}", field.name, field_value(field, bytes.subspan(field.offset - begin))));
    }
    if (!fields.empty()) {
        std::string joined;
        for (const auto& f : fields) {
            if (!joined.empty()) joined += ' ';
            joined += f;
        }
        return fmt::format("function_info[{}..{}]{{{}}}", begin, end, joined);
    }
    std::size_t nonzero = 0;
    for (auto b : bytes) nonzero += b != 0;
    if (nonzero == 0) return fmt::format("reserved[{}..{}]=all_zero", begin, end);
    return fmt::format("reserved[{}..{}]=nonzero_bytes={} {}", begin, end, nonzero, format_hid_payload_bytes(bytes));
}

std::string format_rx83154_hid_tx_line(const Rx83154Command& request) {
    const std::string framing = (request.command >= 0x45 && request.command <= 0x47 && request.crc == 0)
                                    ? std::string("rx83154_reserved(00 00)")
                                    : fmt::format("crc16(0x{:04x})", request.crc);
    const std::string_view transport =
        (request.command == 0x10 || request.command == 0x11) ? "explicit_ap_command" : "direct_ap(no_0x10_0x11)";
    std::string data;
    if (auto region = read_region(request.command))
        data = fmt::format("read:{}[{}..{})", *region, request.value, unsigned(request.value) + request.length);
    else if (request.command == cmd::write_function_info)
        data = describe_function_info_window(request.value, request.payload);
    else
        data = format_hid_payload_bytes(request.payload);
    return fmt::format(
        ">>> [HOST→KEYBOARD / 上位机发送] RX83154 HID TX command={} address={} length={} framing={} transport={} "
        "data={}",
        rx83154_command_label(request.command), address_text(request.value), request.length, framing, transport, data);
}

std::string format_rx83154_hid_rx_line(const Rx83154Command& request, const Rx83154Command& answer,
                                       std::chrono::nanoseconds elapsed) {
    const std::uint8_t r = answer.response_result;
    const std::string_view word = r == 0x55 ? "success" : r == 0x0F ? "failure" : "unknown";
    std::string data;
    const auto& p = answer.payload;
    if (p.empty()) {
        data = "none";
    } else if (request.command == cmd::read_function_info || request.command == cmd::write_function_info) {
        data = describe_function_info_window(answer.value, p);
    } else if (request.command == cmd::read_microphone_status && p.size() >= 4) {
        std::string runtime = p[0] == 0   ? std::string("idle/空闲(0)")
                              : p[0] == 2 ? std::string("working/工作中(2)")
                                          : fmt::format("other({})", p[0]);
        std::string error = p[1] == 0 ? std::string("none(0)") : fmt::format("code({})", p[1]);
        data = fmt::format("microphone_status{{runtime={} last_error={} trigger_index={} control_mode={}}}", runtime,
                           error, p[2], microphone_control_mode_label(p[3]));
    } else if (request.command == cmd::read_microphone_status) {
        data = fmt::format("microphone_status{{incomplete {}}}", format_hid_payload_bytes(p));
    } else {
        data = format_hid_payload_bytes(p);
    }
    return fmt::format(
        "<<< [KEYBOARD→HOST / 键盘响应] RX83154 HID RX command={} address={} length={} result={}(0x{:02x}) "
        "response_elapsed_ms={} data={}",
        rx83154_command_label(request.command), address_text(answer.value), answer.length, word, r, whole_ms(elapsed),
        data);
}

}  // namespace orvane::keyboard::rx83154
