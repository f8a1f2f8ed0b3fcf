// libFuzzer entry for the PNG decoder of screen captures: any input must end in an image within
// the limits or in an error, never a crash, a leak or an allocation beyond the cap.

#include <cstddef>
#include <cstdint>

#include "png_codec.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    orvane::desktop::png::Image image;
    std::string error;
    if (orvane::desktop::png::decode_rgba(data, size, image, error)) {
        if (image.width > orvane::desktop::png::kMaxDecodedSide ||
            image.height > orvane::desktop::png::kMaxDecodedSide ||
            image.pixels.size() != std::size_t{image.width} * image.height * 4) {
            __builtin_trap();
        }
    } else if (error.empty()) {
        __builtin_trap();
    }
    return 0;
}
