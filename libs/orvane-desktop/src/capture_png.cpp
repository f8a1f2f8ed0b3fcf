#include "orvane_desktop/capture.hpp"
#include "png_codec.hpp"

namespace orvane::desktop {

CaptureResult<std::string> encode_capture_png(std::uint32_t width, std::uint32_t height,
                                              const std::vector<std::uint8_t>& pixels) {
    if (!is_valid_frame(width, height, pixels.size())) {
        return std::unexpected(DesktopCaptureError::invalid_image_buffer(pixels.size(), width, height));
    }
    std::string out;
    std::string error;
    if (!png::encode_rgba(width, height, pixels.data(), out, error)) {
        return std::unexpected(DesktopCaptureError::image_codec_failed(error));
    }
    return out;
}

CaptureResult<DecodedImage> decode_capture_png(const std::uint8_t* bytes, std::size_t size) {
    png::Image image;
    std::string error;
    if (!png::decode_rgba(bytes, size, image, error))
        return std::unexpected(DesktopCaptureError::image_codec_failed(error));
    return DecodedImage{image.width, image.height, std::move(image.pixels)};
}

}  // namespace orvane::desktop
