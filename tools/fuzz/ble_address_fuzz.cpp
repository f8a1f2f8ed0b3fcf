// libFuzzer target for the Bluetooth address reader: arbitrary text, as a peripheral identity or a
// HID candidate's address arrives. A text is read only when it holds exactly twelve hexadecimal
// digits and nothing but ':' and '-' besides (white space around it aside); whatever is read
// formats to the canonical text, which reads back to the same address.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "orvane_keyboard/ble_address.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orvane::keyboard;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto address = parse_bluetooth_address(text);
    if (!address) return 0;
    if (*address > 0xffffffffffffULL) std::abort();
    int digits = 0;
    for (char c : text) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (hex)
            ++digits;
        else if (c != ':' && c != '-' && c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v')
            std::abort();
    }
    if (digits != 12) std::abort();
    const auto canonical = format_bluetooth_address(*address);
    if (canonical.size() != 17 || parse_bluetooth_address(canonical) != address) std::abort();
    if (parse_bluetooth_address(bluetooth_container_text(*address)) != address) std::abort();
    return 0;
}
