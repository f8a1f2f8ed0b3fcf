#pragma once

// Pictures of the screen as PNG: capture of a region or the whole screen, and the pure image
// operations on captured pixels (PNG encoding and decoding, selection check, crop, preview).

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "orvane_desktop/desktop_primitives.hpp"
#include "platform/screen_capture.hpp"

namespace orvane::desktop {

// A rectangle of the virtual screen to capture.
using CaptureRegion = platform::ScreenRect;

// Red, green, blue, alpha per pixel, rows top to bottom, no padding.
struct CapturedFrame {
    std::string id;
    std::vector<std::uint8_t> pixels;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

struct EncodedCapture {
    std::string id;
    std::string png;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

struct DecodedImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;
};

// Fractions of the frozen image's width and height.
struct NormalizedBounds {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    friend bool operator==(const NormalizedBounds&, const NormalizedBounds&) = default;
};

class DesktopCaptureError {
public:
    enum class Kind {
        CaptureUnsupported,
        InvalidWindowId,
        WindowNotFound,
        WindowMinimized,
        PermissionDenied,
        CaptureUnavailable,
        InvalidSelection,
        InvalidImageBuffer,
        ImageCodecFailed,
        ClipboardImageFailed,
    };

    static DesktopCaptureError capture_unavailable(std::string target, std::string reason);
    static DesktopCaptureError invalid_selection(std::string text);
    static DesktopCaptureError invalid_image_buffer(std::uint64_t byte_count, std::uint64_t width,
                                                    std::uint64_t height);
    static DesktopCaptureError image_codec_failed(std::string text);
    static DesktopCaptureError clipboard_image_failed(std::string text);
    // The payload-only kinds that this platform does not produce.
    static DesktopCaptureError of(Kind kind, std::string text);

    Kind kind() const { return kind_; }
    std::string display_text() const;

private:
    Kind kind_ = Kind::CaptureUnavailable;
    std::string text_;  // the payload text, or the target of CaptureUnavailable
    std::string reason_;
    std::uint64_t byte_count_ = 0;
    std::uint64_t width_ = 0;
    std::uint64_t height_ = 0;
};

template <class T>
using CaptureResult = std::expected<T, DesktopCaptureError>;

CaptureResult<std::string> encode_capture_png(std::uint32_t width, std::uint32_t height,
                                              const std::vector<std::uint8_t>& pixels);
// Refuses images wider or taller than 16384 pixels, or above 256 MiB decoded, before allocating.
CaptureResult<DecodedImage> decode_capture_png(const std::uint8_t* bytes, std::size_t size);
inline CaptureResult<DecodedImage> decode_capture_png(const std::string& bytes) {
    return decode_capture_png(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}
CaptureResult<NormalizedBounds> validate_capture_selection(const NormalizedBounds& bounds);
CaptureResult<EncodedCapture> crop_frozen_capture(const CapturedFrame& frame, const NormalizedBounds& bounds);
CaptureResult<EncodedCapture> make_capture_preview(const CapturedFrame& frame, std::uint32_t max_width,
                                                   std::uint32_t max_height);
// The frame rule: non-zero sides, fewer than 2^62 pixels, 4 bytes per pixel exactly.
bool is_valid_frame(std::uint64_t width, std::uint64_t height, std::uint64_t byte_count);

// The screen itself.
std::string region_capture_id(const CaptureRegion& region);
CaptureResult<CapturedFrame> capture_region(platform::ScreenCapture& screen, const CaptureRegion& region);
CaptureResult<EncodedCapture> capture_current_screen(platform::ScreenCapture& screen);
std::vector<DesktopWindowInfo> list_capture_windows(DesktopPrimitives& primitives);

}  // namespace orvane::desktop
