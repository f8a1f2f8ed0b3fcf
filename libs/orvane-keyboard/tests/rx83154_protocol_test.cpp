/*
 * Pins the byte layout of the RX83154 protocol and the exact text of its errors, with no device
 * involved. Requests and answers are 64-byte reports: id 0x06, a command, a 16-bit value low byte
 * first, a length, two checksum bytes, a result byte, then up to 56 bytes of payload. The tests
 * build, match and parse such reports, cut longer blocks into several of them, and decode or edit
 * the blocks they carry. Error messages are compared whole, so rewording one breaks a test.
 */
#include "orvane_keyboard/rx83154_protocol.hpp"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace orvane::keyboard::rx83154 {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

TEST(Rx83154Crc, MatchesTheModbusCheckValueAndTheKeyboardsVectors) {
    EXPECT_EQ(crc16_modbus(bytes_of("123456789")), 0x4B37);
    struct Case {
        std::uint8_t command;
        std::uint16_t value;
        std::uint8_t length;
        std::uint16_t crc;
    };
    // The two 0x12 rows are the requests a 64-byte read is cut into: 56 bytes at 0, then 8 at 56.
    // Commands 0x45, 0x46 and 0x47 must yield a checksum of 0.
    for (auto c : {Case{0x1F, 0, 2, 0x3186}, Case{0x12, 0, 56, 0x8E04}, Case{0x12, 56, 8, 0x5785}, Case{0x45, 7, 9, 0},
                   Case{0x46, 0, 0, 0}, Case{0x47, 0, 4, 0}}) {
        EXPECT_EQ(rx83154_command_crc(c.command, c.value, c.length, {}), c.crc) << int(c.command);
    }
}

TEST(Rx83154Report, BatteryRequestIsTheKeyboardsByteVector) {
    auto report = build_rx83154_report(Rx83154Command::read_request(cmd::read_battery, 0, 2));
    ASSERT_TRUE(report);
    // Checksum 0x3186 goes out low byte first, as 0x86, 0x31. The array has 64 elements and names
    // eight, so the bytes after them must be zero too.
    std::array<std::uint8_t, 64> expected{0x06, 0x1F, 0x00, 0x00, 0x02, 0x86, 0x31, 0x00};
    EXPECT_EQ(*report, expected);
}

TEST(Rx83154Report, PayloadOfFiftySixIsTheLimit) {
    // Eight header bytes out of 64 leave 56 for the payload.
    std::vector<std::uint8_t> payload(56, 0xAB);
    auto ok = Rx83154Command::create(cmd::write_function_info, 0, payload);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->length, 56);
    payload.push_back(0);
    auto refused = Rx83154Command::create(cmd::write_function_info, 0, payload);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "RX83154 command payload is too large: 57 > 56");
}

TEST(Rx83154Report, ParserChecksEveryLengthBeforeReading) {
    std::vector<std::uint8_t> report(64, 0);
    report[0] = 0x06;
    report[1] = 0x12;
    report[2] = 0x38;
    report[4] = 3;
    report[7] = 0x55;
    report[8] = 1;
    report[9] = 2;
    report[10] = 3;
    report[11] = 9;  // past the length byte: ignored
    auto parsed = parse_rx83154_command_report(report);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->value, 56);
    EXPECT_EQ(parsed->payload, (std::vector<std::uint8_t>{1, 2, 3}));

    report[4] = 0;
    EXPECT_TRUE(parse_rx83154_command_report(report)->payload.empty());
    // A payload of 57 would end at byte 65 of a 64-byte report, so the length must be refused
    // before anything is copied.
    report[4] = 57;
    EXPECT_EQ(parse_rx83154_command_report(report).error().message(),
              "RX83154 command response length is too large: 57 > 56");
    // The length byte still says 57, yet the error is about the report's size: the size has to be
    // checked before the length byte is.
    EXPECT_EQ(parse_rx83154_command_report(std::span(report).first(63)).error().message(),
              "RX83154 command report is too short: 63 < 64");
}

TEST(Rx83154Report, AnswerMatchingNeedsIdCommandAndValue) {
    // 0x0102 travels as 0x02, 0x01. The second case differs in the high byte alone, so comparing
    // just the low one would accept another request's answer.
    const auto request = Rx83154Command::read_request(cmd::read_keymap, 0x0102, 3);
    struct Case {
        std::vector<std::uint8_t> bytes;
        bool answers;
    };
    const std::vector<Case> cases{
        {{0x06, 0x17, 0x02, 0x01}, true},  {{0x06, 0x17, 0x02, 0x02}, false},  // another value
        {{0x06, 0x18, 0x02, 0x01}, false},                                     // another command
        {{0x01, 0x17, 0x02, 0x01}, false},                                     // a key report
        {{0x06, 0x17, 0x02}, false},                                           // too short to say
    };
    for (const auto& c : cases) EXPECT_EQ(rx83154_report_answers(c.bytes, request), c.answers);
}

TEST(Rx83154Report, AFailedResultNamesTheCommandAndTheCode) {
    Rx83154Command reply;
    reply.command = 0x1F;
    reply.response_result = 0x00;
    // Zero counts as a failure here; 0x55 is the result that passes.
    EXPECT_EQ(check_rx83154_result(reply).error().message(), "RX83154 command 0x1f failed: response_result=0x00");
    reply.response_result = 0x55;
    EXPECT_TRUE(check_rx83154_result(reply));
}

TEST(Rx83154Windows, ReadsAndWritesAreCutAtFiftySixBytes) {
    EXPECT_TRUE(rx83154_read_chunks(0).empty());
    EXPECT_EQ(rx83154_read_chunks(64), (std::vector<std::pair<std::uint16_t, std::uint8_t>>{{0, 56}, {56, 8}}));
    EXPECT_EQ(rx83154_read_chunks(384).size(), 7u);

    // 65576 is 1171 times 56. The last chunk starts at 1170 * 56 = 65520, which fits the 16-bit
    // address. One byte more needs a chunk at 65576, past 65535, so the whole write is refused
    // instead of wrapping round to a low address.
    std::vector<std::uint8_t> largest(65576, 1);
    auto commands = rx83154_write_commands(0x15, largest);
    ASSERT_TRUE(commands);
    EXPECT_EQ(commands->size(), 1171u);
    EXPECT_EQ(commands->back().value, 65520);
    EXPECT_EQ(commands->back().payload.size(), 56u);
    largest.push_back(1);
    EXPECT_EQ(rx83154_write_commands(0x15, largest).error().message(), "RX83154 write address is too large for 0x15");
    EXPECT_TRUE(rx83154_write_commands(0x15, {})->empty());
}

TEST(Rx83154DeviceInfo, KeyCountFallsBackAndIsCapped) {
    std::vector<std::uint8_t> window(64, 0);
    window[0] = 0xAA;
    window[1] = 0xBB;
    window[2] = 0x97;
    window[3] = 0x32;
    struct Case {
        std::uint8_t byte6, byte4;
        std::uint32_t keys, lighting;
    };
    // Byte 6 gives the key count, byte 4 stands in when it is zero, and 128 when both are. A count
    // of 200 comes out as 128. The lighting count has a lower cap of its own: 100 keys stay 100
    // but light as 96.
    for (auto c : {Case{82, 0, 82, 82}, Case{0, 61, 61, 61}, Case{0, 0, 128, 96}, Case{200, 0, 128, 96},
                   Case{100, 0, 100, 96}}) {
        // Both bytes are set on each pass because the cases share the window; a leftover 61 in
        // byte 4 would spoil the case that expects 128.
        window[6] = c.byte6;
        window[4] = c.byte4;
        auto info = parse_rx83154_device_info(window);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->effective_key_count(), c.keys);
        EXPECT_EQ(info->lighting_key_count(), c.lighting);
        EXPECT_EQ(info->product_id, 0x3297);
        EXPECT_TRUE(info->signature_matches);
    }
    // A wrong signature does not fail the parse; it clears a flag and leaves the decision to the
    // caller.
    window[1] = 0xBC;
    EXPECT_FALSE(parse_rx83154_device_info(window)->signature_matches);
    EXPECT_EQ(parse_rx83154_device_info(std::span(window).first(63)).error().message(),
              "RX83154 device info is too short: 63 < 64");
}

TEST(Rx83154Keymap, EntriesAreKindFirstAndATrailingPartIsDropped) {
    const std::vector<std::uint8_t> bytes{0x10, 0x04, 0x14, 0x20, 0xE2, 0x00, 0x07};
    // An entry is three bytes, a kind and two more, numbered from zero. Seven bytes give two
    // entries, and the lone 0x07 is dropped without an error.
    auto entries = rx83154_keymap_entries(bytes);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0], (Rx83154KeymapEntry{0, 0x10, {0x04, 0x14}}));
    EXPECT_EQ(entries[1], (Rx83154KeymapEntry{1, 0x20, {0xE2, 0x00}}));
}

// Starting block: effect 18 (off), and markers in every byte the update must not touch.
FunctionInfo lights_off() {
    FunctionInfo info;
    // Each byte is its offset plus 0x80, so neighbours differ and a value written one place off
    // shows up.
    for (std::size_t i = 0; i < info.bytes.size(); ++i) info.bytes[i] = static_cast<std::uint8_t>(0x80 + i);
    info.bytes[1] = 18;
    return info;
}

TEST(Rx83154Lighting, EachStepOfTheUpdate) {
    struct Case {
        const char* name;
        KeyboardLightingUpdate update;
        std::vector<std::pair<std::size_t, std::uint8_t>> changed;  // offset, new byte
        const char* error;
    };
    auto u = [](auto fill) {
        KeyboardLightingUpdate update;
        fill(update);
        return update;
    };
    // Starting from off, a colour, a colour index or enabled=true also moves byte 1 from 18 to 17.
    // Effect 18 lies inside the range 0..=18 but cannot be written, hence its own message;
    // disabling leads to the same effect and so to the same refusal.
    const std::vector<Case> cases{
        {"effect 17 on an off keyboard", u([](auto& x) { x.effect = 17; }), {{1, 17}}, nullptr},
        {"effect 18 is read-only",
         u([](auto& x) { x.effect = 18; }),
         {},
         "RX83154 main lighting effect 18 is read-only and cannot be written"},
        {"effect 19 names the limit",
         u([](auto& x) { x.effect = 19; }),
         {},
         "RX83154 light effect out of range: 19. Use 0..=18."},
        {"disabling alone",
         u([](auto& x) { x.enabled = false; }),
         {},
         "RX83154 main lighting effect 18 is read-only and cannot be written"},
        {"brightness 100",
         u([](auto& x) { x.brightness = 100; }),
         {},
         "RX83154 light brightness out of range: 100. Use 0..=99."},
        {"speed 5", u([](auto& x) { x.speed = 5; }), {}, "RX83154 light speed out of range: 5. Use 0..=4."},
        {"direction 2", u([](auto& x) { x.direction = 2; }), {}, "RX83154 light direction out of range: 2. Use 0..=1."},
        {"colour index 8 sets multicolour", u([](auto& x) { x.color_index = 8; }), {{9, 8}, {5, 1}, {1, 17}}, nullptr},
        {"colour index 3 sets single colour",
         u([](auto& x) { x.color_index = 3; }),
         {{9, 3}, {5, 0}, {1, 17}},
         nullptr},
        {"colour index 9",
         u([](auto& x) { x.color_index = 9; }),
         {},
         "RX83154 light color index out of range: 9. Use 0..=8."},
        {"a colour turns the lights on",
         u([](auto& x) {
             x.color = Rgb{1, 2, 3};
         }),
         {{5, 0}, {6, 1}, {7, 2}, {8, 3}, {1, 17}},
         nullptr},
        {"a colour mode after a colour wins",
         u([](auto& x) {
             // The colour sets byte 5 to 0 and the mode then sets it to 1. In the opposite order
             // the explicit mode would be lost.
             x.color = Rgb{1, 2, 3};
             x.color_mode = 1;
         }),
         {{5, 1}, {6, 1}, {7, 2}, {8, 3}, {1, 17}},
         nullptr},
        {"colour mode 2",
         u([](auto& x) { x.color_mode = 2; }),
         {},
         "RX83154 light color mode out of range: 2. Use 0..=1."},
        {"enabled turns the lights on", u([](auto& x) { x.enabled = true; }), {{1, 17}}, nullptr},
        {"idle timeouts",
         u([](auto& x) {
             // Timeouts sit at offsets 15, 19 and 23, low byte first: 0x0102 becomes 0x02 at 15
             // and 0x01 at 16. Byte 1 is not listed, so setting them must leave the lights off.
             x.idle_timeouts = std::array<std::uint16_t, 3>{0x0102, 0x0304, 0x0506};
         }),
         {{15, 0x02}, {16, 0x01}, {19, 0x04}, {20, 0x03}, {23, 0x06}, {24, 0x05}},
         nullptr},
        {"auxiliary fields",
         u([](auto& x) {
             // These two values fill the gaps at 17 and 21 between the timeouts, so a timeout
             // written wider than two bytes would run into them.
             x.auxiliary = std::array<std::uint16_t, 2>{0x0A0B, 0x0C0D};
         }),
         {{17, 0x0B}, {18, 0x0A}, {21, 0x0D}, {22, 0x0C}},
         nullptr},
    };
    for (const auto& c : cases) {
        const auto before = lights_off();
        auto after = apply_rx83154_lighting_change(before, c.update);
        if (c.error) {
            ASSERT_FALSE(after) << c.name;
            EXPECT_EQ(after.error().message(), c.error) << c.name;
            continue;
        }
        ASSERT_TRUE(after) << c.name << ": " << after.error().message();
        // The expectation is the starting block with the listed bytes replaced, so a change
        // anywhere else fails the comparison too.
        auto expected = before;
        for (auto [offset, value] : c.changed) expected.bytes[offset] = value;
        EXPECT_EQ(after->bytes, expected.bytes) << c.name;
    }
}

TEST(Rx83154Lighting, ReadoutOfAnOffKeyboard) {
    auto info = lights_off();
    info.set_u16_at(19, 300);
    auto readout = rx83154_lighting_readout(info);
    EXPECT_FALSE(readout.enabled);
    EXPECT_EQ(readout.effect, 18);
    EXPECT_EQ(readout.timers[2], 300);
    info.bytes[2] = 80;
    info.bytes[31] = 2;
    EXPECT_EQ(describe_function_info_state(info),
              "light_mode=18(off) light_enabled=false light_level=80 ble_off_led_time_s=300 microphone_mode=2(host)");
}

TEST(Rx83154Battery, StatusFlagFollowsTheSecondByte) {
    struct Case {
        std::vector<std::uint8_t> payload;
        std::uint8_t flag;
    };
    // Without a second byte the flag is 2, which keeps a missing status apart from the 0 that an
    // unexpected byte such as 7 gives.
    for (const auto& c : {Case{{100}, 2}, Case{{40, 1}, 1}, Case{{40, 7}, 0}}) {
        auto status = parse_rx83154_battery_status(c.payload);
        ASSERT_TRUE(status);
        EXPECT_EQ(status->percentage, c.payload[0]);
        EXPECT_EQ(status->status_flag, c.flag);
    }
    EXPECT_EQ(parse_rx83154_battery_status({}).error().message(), "RX83154 battery status is too short: 0 < 1");
    EXPECT_EQ(parse_rx83154_battery_status(std::vector<std::uint8_t>{101}).error().message(),
              "RX83154 battery percentage out of range: 101. Use 0..=100.");
}

TEST(Rx83154Microphone, StatusBytesAndTheirLimits) {
    const std::vector<std::uint8_t> working{0x02, 0x00, 0x01, 0x02};
    auto status = parse_rx83154_microphone_status(working);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->runtime, MicrophoneRuntime::working);
    EXPECT_EQ(status->trigger_index, 1);
    EXPECT_EQ(status->control_mode, 2);
    EXPECT_EQ(describe_microphone_status(*status, working),
              "0x47 runtime=working last_error=0 trigger_index=1 control_mode=host raw_0x47_data=02 00 01 02");
    EXPECT_EQ(parse_rx83154_microphone_status(std::vector<std::uint8_t>{2, 0, 1, 3}).error().message(),
              "unknown RX83154 microphone control mode: 3");
    EXPECT_EQ(parse_rx83154_microphone_status(std::vector<std::uint8_t>{2, 0}).error().message(),
              "RX83154 microphone status is too short: 2 < 4");
    // An unknown runtime is accepted and becomes other, while the unknown control mode above is an
    // error.
    EXPECT_EQ(parse_rx83154_microphone_status(std::vector<std::uint8_t>{5, 0, 0, 0})->runtime,
              MicrophoneRuntime::other);
}

}  // namespace
}  // namespace orvane::keyboard::rx83154
