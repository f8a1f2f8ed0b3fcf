#pragma once

// Pixels of the screen.

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "platform/screen_rect.hpp"

namespace orvane::platform {

// Red, green, blue, alpha bytes per pixel, rows top to bottom, no padding.
struct RgbaPixels {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;
};

class ScreenCapture {
public:
    virtual ~ScreenCapture() = default;
    // The rectangle of the whole (virtual) screen.
    virtual Result<ScreenRect> screen_bounds() = 0;
    // Copies `rect` (non-empty) of the screen; parts off the screen are opaque black, every alpha
    // is 255. Errors are the reason only ("no X11 display").
    virtual Result<RgbaPixels> capture(const ScreenRect& rect) = 0;
    // Lets go of what a backend keeps between captures to make the next one quicker (a shared
    // segment the size of the last capture): for a capture taken once in a while, such as a
    // monitor frozen for a screenshot question, whose tens of megabytes would otherwise stay.
    virtual void release_buffers() {}
};

}  // namespace orvane::platform
