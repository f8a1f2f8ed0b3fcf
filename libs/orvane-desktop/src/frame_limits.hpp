#pragma once

// The image sizes the platform's screen capture and clipboard calls take, checked by the capture and
// the clipboard code alike.

#include <cstdint>

namespace orvane::desktop {

// The platform takes an image side as a signed 32-bit number.
inline constexpr std::uint64_t kMaxPlatformImageSide = 0x7fffffff;

inline bool fits_platform_image(std::uint64_t width, std::uint64_t height) {
    return width <= kMaxPlatformImageSide && height <= kMaxPlatformImageSide;
}

}  // namespace orvane::desktop
