#pragma once

#include <cstdint>

namespace orvane::platform {

// A rectangle of the (virtual) screen in physical pixels; x and y are negative left of or above
// the primary monitor.
struct ScreenRect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const ScreenRect&, const ScreenRect&) = default;
};

}  // namespace orvane::platform
