/*
 * Checks the text that the RX83154 traffic log writes for requests and answers, down to the exact
 * bytes of a line. Requests are built with the command type's own constructors, answers are
 * derived from their request, and both go through the line formatters. The decoder for function
 * info windows is also called directly, since its output depends on the offset at which a window
 * starts.
 */
#include "orvane_keyboard/hid_traffic_log.hpp"

#include <gtest/gtest.h>

#include <cstdio>

namespace orvane::keyboard::rx83154 {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

// Takes the checksum from the library's own function, so the rows that use it test where and how
// the value is printed, not the value itself. The read_device_info row has its checksum written
// out and pins the calculation.
std::string fmt_crc(std::uint8_t command, std::uint16_t value = 0, std::uint8_t length = 0,
                    std::vector<std::uint8_t> payload = {}) {
    char text[8];
    std::snprintf(text, sizeof text, "%04x", rx83154_command_crc(command, value, length, payload));
    return text;
}

// Echoes the request's command and value, but takes the length from the payload. An empty answer
// to a request for 2 bytes therefore prints length=0.
Rx83154Command answer_of(const Rx83154Command& request, std::uint8_t result, std::vector<std::uint8_t> payload) {
    Rx83154Command answer;
    answer.command = request.command;
    answer.value = request.value;
    // Has to be read before the payload is moved from. The field is one byte wide, so payloads
    // must stay within 255 bytes.
    answer.length = static_cast<std::uint8_t>(payload.size());
    answer.response_result = result;
    answer.payload = std::move(payload);
    return answer;
}

// The rows cover both framings (start_microphone shows reserved bytes where the others show a
// checksum) and both transport notes. A read prints its range with the end left out, so address 56
// and length 8 give [56..64). A command without a name falls back to its number and raw bytes.
TEST(HidTrafficLog, RequestLines) {
    struct Case {
        Rx83154Command request;
        std::string line;
    };
    const std::vector<Case> cases{
        {*Rx83154Command::create(cmd::start_microphone, 0, {}),
         ">>> [HOST→KEYBOARD / 上位机发送] RX83154 HID TX command=start_microphone(0x45)/开麦 address=0(0x0000) "
         "length=0 framing=rx83154_reserved(00 00) transport=direct_ap(no_0x10_0x11) data=none"},
        {*Rx83154Command::create(cmd::start_communication, 0, {}),
         ">>> [HOST→KEYBOARD / 上位机发送] RX83154 HID TX command=start_communication(0x10)/开始通信 "
         "address=0(0x0000) length=0 framing=crc16(0x" +
             fmt_crc(0x10) + ") transport=explicit_ap_command data=none"},
        {Rx83154Command::read_request(cmd::read_keymap, 0, 56),
         ">>> [HOST→KEYBOARD / 上位机发送] RX83154 HID TX command=read_key_info(0x17)/读取键位 address=0(0x0000) "
         "length=56 framing=crc16(0x" +
             fmt_crc(0x17, 0, 56) + ") transport=direct_ap(no_0x10_0x11) data=read:key_info[0..56)"},
        {Rx83154Command::read_request(cmd::read_device_info, 56, 8),
         ">>> [HOST→KEYBOARD / 上位机发送] RX83154 HID TX command=read_device_info(0x12)/读取设备信息 "
         "address=56(0x0038) length=8 framing=crc16(0x5785) transport=direct_ap(no_0x10_0x11) "
         "data=read:device_info[56..64)"},
        {*Rx83154Command::create(0x23, 0, std::vector<std::uint8_t>{0xAB, 0x01}),
         ">>> [HOST→KEYBOARD / 上位机发送] RX83154 HID TX command=unknown(0x23) address=0(0x0000) length=2 "
         "framing=crc16(0x" +
             fmt_crc(0x23, 0, 2, {0xAB, 0x01}) + ") transport=direct_ap(no_0x10_0x11) data=bytes(count=2, hex=ab 01)"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_rx83154_hid_tx_line(c.request), c.line);
}

TEST(HidTrafficLog, AnswerLines) {
    const auto mic = Rx83154Command::read_request(cmd::read_microphone_status, 0, 4);
    // Elapsed time is cut to whole milliseconds, not rounded: 12999 microseconds print as 12. The
    // payload bytes are, in order, runtime, last error, trigger index and control mode.
    EXPECT_EQ(format_rx83154_hid_rx_line(mic, answer_of(mic, 0x55, {1, 0, 2, 2}), microseconds(12'999)),
              "<<< [KEYBOARD→HOST / 键盘响应] RX83154 HID RX command=read_microphone_status(0x47)/读取麦克风状态 "
              "address=0(0x0000) length=4 result=success(0x55) response_elapsed_ms=12 "
              "data=microphone_status{runtime=other(1) last_error=none(0) trigger_index=2 "
              "control_mode=host/主机主控(2)}");
    const auto battery = Rx83154Command::read_request(cmd::read_battery, 0, 2);
    EXPECT_EQ(format_rx83154_hid_rx_line(battery, answer_of(battery, 0x0F, {}), milliseconds(3)),
              "<<< [KEYBOARD→HOST / 键盘响应] RX83154 HID RX command=read_battery(0x1f)/读取电量 address=0(0x0000) "
              "length=0 result=failure(0x0f) response_elapsed_ms=3 data=none");
    // One byte of the four is too short to decode, so the bytes are shown raw. Result 0x01 is
    // neither the success nor the failure code.
    EXPECT_EQ(format_rx83154_hid_rx_line(mic, answer_of(mic, 0x01, {2}), milliseconds(0)),
              "<<< [KEYBOARD→HOST / 键盘响应] RX83154 HID RX command=read_microphone_status(0x47)/读取麦克风状态 "
              "address=0(0x0000) length=1 result=unknown(0x01) response_elapsed_ms=0 "
              "data=microphone_status{incomplete bytes(count=1, hex=02)}");
}

TEST(HidTrafficLog, FunctionInfoWindowsNameTheirFields) {
    // The window starts at offset 0, so an index here is also the field's offset.
    std::vector<std::uint8_t> first(56, 0);
    first[1] = 17;
    first[2] = 80;
    // Offsets 6 to 8 are red, green and blue and print as #12ab0f.
    first[6] = 0x12;
    first[7] = 0xAB;
    first[8] = 0x0F;
    first[9] = 8;
    // Low byte first: 0x2C + 0x01 * 256 = 300, printed as 300s.
    first[15] = 0x2C;
    first[16] = 0x01;
    // Counted in steps of 50 ms, so 4 prints as 200ms.
    first[30] = 4;
    first[31] = 2;
    first[45] = 3;
    const auto text = describe_function_info_window(0, first);
    EXPECT_TRUE(
        text.starts_with("function_info[0..56]{profile=0 lighting.effect=custom/自定义(17) "
                         "lighting.brightness=80% lighting.speed=0 lighting.direction=forward/正向(0) "
                         "lighting.color_mode=single/单色(0) lighting.rgb=#12ab0f "
                         "lighting.color_index=multicolor/多彩(8) keyboard.win_lock=off/关闭(0) "
                         "keyboard.rollover=nkro/全键无冲(0) keyboard.wasd_swap=off/关闭(0) "
                         "power.2_4g_led_off=300s"))
        << text;
    EXPECT_NE(text.find("microphone.hold=4x50ms(200ms) microphone.mode=host/主机主控(2)"), std::string::npos);
    EXPECT_TRUE(text.ends_with("keyboard.report_rate=1khz(3)}")) << text;

    EXPECT_EQ(describe_function_info_window(56, std::vector<std::uint8_t>(8, 0)), "reserved[56..64]=all_zero");
    // The count is of bytes that are not zero, here the 5 and the 7, and not their sum.
    EXPECT_EQ(describe_function_info_window(56, std::vector<std::uint8_t>{0, 5, 0, 0, 0, 0, 0, 7}),
              "reserved[56..64]=nonzero_bytes=2 bytes(count=8, hex=00 05 00 00 00 00 00 07)");
    // A window from offset 7 holds only part of the colour: neither it nor its bytes show.
    const auto from7 = describe_function_info_window(7, std::vector<std::uint8_t>(4, 0x42));
    // The window covers offsets 7 to 10. Its third byte is offset 9, the colour index, and 0x42 is
    // 66, which has no label.
    EXPECT_EQ(from7, "function_info[7..11]{lighting.color_index=unknown(66)}");

    const auto write = *Rx83154Command::create(cmd::write_function_info, 56, std::vector<std::uint8_t>(8, 0));
    // The write line uses the same wording for the reserved range as the decoder does.
    EXPECT_NE(format_rx83154_hid_tx_line(write).find("data=reserved[56..64]=all_zero"), std::string::npos);
}

// Unnamed commands fall back to hex and unnamed control modes to decimal.
TEST(HidTrafficLog, LabelsOfValuesNotInTheTables) {
    EXPECT_EQ(rx83154_command_label(0x17), "read_key_info(0x17)/读取键位");
    EXPECT_EQ(rx83154_command_label(0x23), "unknown(0x23)");
    EXPECT_EQ(microphone_control_mode_label(9), "unknown(9)");
    EXPECT_EQ(format_hid_payload_bytes({}), "none");
}

}  // namespace
}  // namespace orvane::keyboard::rx83154
