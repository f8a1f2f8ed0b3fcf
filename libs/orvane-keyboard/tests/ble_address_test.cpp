// Bluetooth addresses as text, both ways, and the HID container form.
#include "orvane_keyboard/ble_address.hpp"

#include <gtest/gtest.h>

namespace orvane::keyboard {
namespace {

TEST(BluetoothAddress, ParsesTheAcceptedFormsAndRefusesTheRest) {
    struct Row {
        std::string_view text;
        std::optional<std::uint64_t> address;
    };
    const Row rows[] = {
        {"12:34:56:78:9A:BC", 0x123456789abcULL},
        {"12-34-56-78-9a-bc", 0x123456789abcULL},
        {"123456789abc", 0x123456789abcULL},
        {"  12:34:56:78:9A:BC\t\n", 0x123456789abcULL},
        {"1:2:3456789abc", 0x123456789abcULL},  // separators anywhere
        {"ff:ff:ff:ff:ff:ff", 0xffffffffffffULL},
        {"12:34:56 78:9A:BC", std::nullopt},
        {"12:34:56+78:9A:BC", std::nullopt},
        {"12:34:56:78:9G:BC", std::nullopt},
        {"12:34:56:78:9A", std::nullopt},        // ten digits
        {"12:34:56:78:9A:BC:DE", std::nullopt},  // fourteen
        {"1234567890abcdef1234567890", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"::::", std::nullopt},
        {"0x123456789abc", std::nullopt},
    };
    for (const auto& row : rows) EXPECT_EQ(parse_bluetooth_address(row.text), row.address) << row.text;
}

TEST(BluetoothAddress, FormatsUpperCasePairsAndTheContainerForm) {
    EXPECT_EQ(format_bluetooth_address(0x123456789abcULL), "12:34:56:78:9A:BC");
    EXPECT_EQ(format_bluetooth_address(0x0000000000a1ULL), "00:00:00:00:00:A1");
    EXPECT_EQ(format_bluetooth_address(0xffff123456789abcULL), "12:34:56:78:9A:BC");  // only the low 48 bits
    EXPECT_EQ(bluetooth_container_text(0x123456789abcULL), "123456789abc");
    EXPECT_EQ(bluetooth_container_text(0x0000000000a1ULL), "0000000000a1");
    for (std::uint64_t address : {0ULL, 1ULL, 0x123456789abcULL, 0xffffffffffffULL})
        EXPECT_EQ(parse_bluetooth_address(format_bluetooth_address(address)), address);
}

}  // namespace
}  // namespace orvane::keyboard
