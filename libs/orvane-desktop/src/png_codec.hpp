#pragma once

// The PNG codec of screen captures over libpng, in plain types (the fuzz target builds it alone).
// Images are 8-bit red, green, blue, alpha, rows top to bottom.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace orvane::desktop::png {

// Decoding refuses images above this many pixels per side, or above kMaxDecodedBytes of output,
// before allocating.
inline constexpr std::uint32_t kMaxDecodedSide = 16384;
inline constexpr std::uint64_t kMaxDecodedBytes = 256ull * 1024 * 1024;

struct Image {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;
};

bool encode_rgba(std::uint32_t width, std::uint32_t height, const std::uint8_t* pixels, std::string& out,
                 std::string& error);
bool decode_rgba(const std::uint8_t* bytes, std::size_t size, Image& image, std::string& error);

}  // namespace orvane::desktop::png
