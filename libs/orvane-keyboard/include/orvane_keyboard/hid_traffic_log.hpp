#pragma once

// The two debug lines of each RX83154 exchange: the request as sent and its answer as matched,
// in English and Chinese, with the FunctionInfo bytes named where they are known.

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "orvane_keyboard/rx83154_protocol.hpp"

namespace orvane::keyboard::rx83154 {

// "read_key_info(0x17)/读取键位", or "unknown(0x23)".
std::string rx83154_command_label(std::uint8_t command);
std::string format_rx83154_hid_tx_line(const Rx83154Command& request);
std::string format_rx83154_hid_rx_line(const Rx83154Command& request, const Rx83154Command& answer,
                                       std::chrono::nanoseconds elapsed);
// "none", or "bytes(count=N, hex=..)".
std::string format_hid_payload_bytes(std::span<const std::uint8_t> bytes);
std::string describe_function_info_window(std::uint16_t address, std::span<const std::uint8_t> bytes);
std::string microphone_control_mode_label(std::uint8_t mode);
void push_on_off_field(std::vector<std::string>& fields, std::uint16_t address, std::span<const std::uint8_t> bytes,
                       std::size_t offset, std::string_view name);

}  // namespace orvane::keyboard::rx83154
