// libFuzzer target for what an RX83154 keyboard sends back: any bytes as an answer report, as a
// device-information window, a keymap window, a FunctionInfo window at any address, a battery and
// a microphone status, and as a lighting update applied to a FunctionInfo block. Nothing may crash
// or read past its input; a parsed answer never carries more than its length byte says.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "orvane_keyboard/hid_traffic_log.hpp"
#include "orvane_keyboard/rx83154_protocol.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orvane::keyboard::rx83154;
    const std::span<const std::uint8_t> bytes(data, size);

    if (auto reply = parse_rx83154_command_report(bytes)) {
        if (reply->payload.size() != reply->length || reply->length > max_payload) std::abort();
        Rx83154Command request;
        request.command = reply->command;
        request.value = reply->value;
        if (!rx83154_report_answers(bytes, request) && reply->report_id == report_id) std::abort();
        (void)format_rx83154_hid_rx_line(request, *reply, std::chrono::milliseconds(1));
        (void)check_rx83154_result(*reply);
    }
    if (auto info = parse_rx83154_device_info(bytes)) {
        if (info->effective_key_count() == 0 || info->effective_key_count() > 128) std::abort();
        if (info->lighting_key_count() > 96) std::abort();
    }
    for (const auto& entry : rx83154_keymap_entries(bytes))
        if (entry.key_index >= size / 3 + 1) std::abort();
    const std::uint16_t address = size >= 2 ? static_cast<std::uint16_t>(data[0] | data[1] << 8) : 0;
    (void)describe_function_info_window(address, bytes.subspan(std::min<std::size_t>(size, 2)));
    (void)parse_rx83154_battery_status(bytes);
    if (auto status = parse_rx83154_microphone_status(bytes)) (void)describe_microphone_status(*status, bytes);

    if (size >= function_info_size + 10) {
        auto info = FunctionInfo::from_bytes(bytes.first(function_info_size));
        if (!info) std::abort();
        const auto* u = data + function_info_size;
        KeyboardLightingUpdate update;
        if (u[0] & 1) update.effect = u[1];
        if (u[0] & 2) update.brightness = u[2];
        if (u[0] & 4) update.speed = u[3];
        if (u[0] & 8) update.direction = u[4];
        if (u[0] & 16) update.color_mode = u[5];
        if (u[0] & 32) update.color = Rgb{u[6], u[7], u[8]};
        if (u[0] & 64) update.color_index = u[9];
        if (u[0] & 128) update.enabled = (u[1] & 1) != 0;
        if (auto changed = apply_rx83154_lighting_change(*info, update)) {
            // A change never asks for the lights to go off through effect 18 itself.
            if (update.effect && *update.effect == effect_off) std::abort();
            (void)describe_function_info_state(*changed);
            (void)rx83154_lighting_readout(*changed);
        }
    }
    return 0;
}
