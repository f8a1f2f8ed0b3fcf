#pragma once

// The version an MCUboot firmware image carries in its header, which is also the form in which a
// keyboard reports the firmware it runs.

#include <cstdint>
#include <string>

namespace orvane::keyboard {

struct McubootImageVersion {
    std::uint8_t major = 0;
    std::uint8_t minor = 0;
    std::uint16_t revision = 0;
    std::uint32_t build = 0;

    // "major.minor.revision+build", each number in plain decimal: 1.2.3 build 45 is "1.2.3+45".
    std::string fmt() const;

    friend bool operator==(const McubootImageVersion&, const McubootImageVersion&) = default;
};

}  // namespace orvane::keyboard
