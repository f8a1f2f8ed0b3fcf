/*
 * Captures screen areas, crops or shrinks the frames and encodes them as PNG. Pixels are packed
 * rows of four bytes each with no padding, and cropping and previewing check the buffer size
 * against that layout before they compute any offset. A frame from capture_region can be passed to
 * either of them; crop bounds are fractions of the frame from 0 to 1. Failures are returned as
 * DesktopCaptureError, which stores its kind and details and builds the sentence only on request.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include "orvane_desktop/capture.hpp"
#include "frame_limits.hpp"

namespace orvane::desktop {
namespace {

using CaptureFailure = std::unexpected<DesktopCaptureError>;

// Converting a double outside the target range is undefined behaviour in C++, so NaN and negatives
// become 0 and large values the maximum. The rest is truncated, which is why callers round first.
std::uint32_t saturate_u32(double value) {
    if (std::isnan(value) || value <= 0) return 0;
    if (value >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(value);
}

// The size is copied into the result as given, so it must describe the same pixels that are
// encoded.
CaptureResult<EncodedCapture> encode_as(std::string id, std::uint32_t width, std::uint32_t height,
                                        const std::vector<std::uint8_t>& pixels) {
    auto png = encode_capture_png(width, height, pixels);
    if (!png) return CaptureFailure(png.error());
    return EncodedCapture{std::move(id), std::move(*png), width, height};
}

}  // namespace

// Fills two strings, the target and the reason, while the shared helper sets only one.
DesktopCaptureError DesktopCaptureError::capture_unavailable(std::string target, std::string reason) {
    DesktopCaptureError e;
    e.kind_ = Kind::CaptureUnavailable;
    e.text_ = std::move(target);
    e.reason_ = std::move(reason);
    return e;
}

DesktopCaptureError DesktopCaptureError::invalid_selection(std::string text) {
    return of(Kind::InvalidSelection, std::move(text));
}

// Takes the byte count first, whereas is_valid_frame takes it last. All three have the same type,
// so a mix-up would compile.
DesktopCaptureError DesktopCaptureError::invalid_image_buffer(std::uint64_t byte_count, std::uint64_t width,
                                                              std::uint64_t height) {
    DesktopCaptureError e;
    e.kind_ = Kind::InvalidImageBuffer;
    e.byte_count_ = byte_count;
    e.width_ = width;
    e.height_ = height;
    return e;
}

DesktopCaptureError DesktopCaptureError::image_codec_failed(std::string text) {
    return of(Kind::ImageCodecFailed, std::move(text));
}

DesktopCaptureError DesktopCaptureError::clipboard_image_failed(std::string text) {
    return of(Kind::ClipboardImageFailed, std::move(text));
}

DesktopCaptureError DesktopCaptureError::of(Kind kind, std::string text) {
    DesktopCaptureError e;
    e.kind_ = kind;
    e.text_ = std::move(text);
    return e;
}

std::string DesktopCaptureError::display_text() const {
    // Has no default case, so a compiler can warn when a new kind lacks its text.
    switch (kind_) {
        case Kind::CaptureUnsupported: return "Desktop capture is unsupported on " + text_;
        case Kind::InvalidWindowId: return "Invalid desktop capture window id: " + text_;
        case Kind::WindowNotFound: return "Desktop capture window was not found: " + text_;
        case Kind::WindowMinimized: return "Desktop capture window is minimized: " + text_;
        case Kind::PermissionDenied: return "Desktop capture permission denied: " + text_;
        case Kind::CaptureUnavailable: return "Desktop capture unavailable for " + text_ + ": " + reason_;
        case Kind::InvalidSelection: return "Invalid desktop capture selection: " + text_;
        case Kind::InvalidImageBuffer:
            return "Invalid desktop capture image buffer: " + std::to_string(width_) + "x" + std::to_string(height_) +
                   ", " + std::to_string(byte_count_) + " bytes";
        case Kind::ImageCodecFailed: return "Encode desktop capture image: " + text_;
        case Kind::ClipboardImageFailed: return "Set desktop capture clipboard image: " + text_;
    }
    return text_;
}

bool is_valid_frame(std::uint64_t width, std::uint64_t height, std::uint64_t byte_count) {
    if (width == 0 || height == 0) return false;
    std::uint64_t pixels = 0;
    // From 2^62 pixels on, the multiplication by 4 below would wrap: 2^62 times 4 is 0 in 64 bits
    // and would match an empty buffer.
    if (__builtin_mul_overflow(width, height, &pixels) || pixels >= (std::uint64_t{1} << 62)) return false;
    // The size must match exactly, so a longer buffer is refused too; a 2x2 frame needs 16 bytes.
    return byte_count == pixels * 4;
}

CaptureResult<NormalizedBounds> validate_capture_selection(const NormalizedBounds& b) {
    // Must come first: comparisons with NaN are false, so NaN would slip through both checks
    // below.
    if (!std::isfinite(b.x) || !std::isfinite(b.y) || !std::isfinite(b.width) || !std::isfinite(b.height)) {
        return CaptureFailure(DesktopCaptureError::invalid_selection("bounds must be finite"));
    }
    if (b.width <= 0 || b.height <= 0) {
        return CaptureFailure(DesktopCaptureError::invalid_selection("bounds must have positive width and height"));
    }
    // Touching the far edge is allowed: x 0.5 with width 0.5 passes, with width 0.75 it fails.
    if (b.x < 0 || b.y < 0 || b.x + b.width > 1 || b.y + b.height > 1) {
        return CaptureFailure(DesktopCaptureError::invalid_selection("bounds must stay within the frozen image"));
    }
    return b;
}

// Selects whole pixels from fractional bounds and copies them row by row into a new buffer. The
// source frame is left unchanged, so it can be cropped again.
CaptureResult<EncodedCapture> crop_frozen_capture(const CapturedFrame& frame, const NormalizedBounds& bounds) {
    if (auto checked = validate_capture_selection(bounds); !checked) return CaptureFailure(checked.error());
    if (!is_valid_frame(frame.width, frame.height, frame.pixels.size())) {
        return CaptureFailure(
            DesktopCaptureError::invalid_image_buffer(frame.pixels.size(), frame.width, frame.height));
    }
    const double w = frame.width;
    const double h = frame.height;
    // Rounds outwards, so pixels that are only partly covered are included. On 10 columns, x 0.25
    // with width 0.5 spans 2.5 to 7.5 and becomes 2 to 8, six columns.
    const std::uint32_t left = saturate_u32(std::floor(bounds.x * w));
    // The copy loop relies on right and bottom never passing the frame size.
    const std::uint32_t right = std::min(saturate_u32(std::ceil((bounds.x + bounds.width) * w)), frame.width);
    const std::uint32_t top = saturate_u32(std::floor(bounds.y * h));
    const std::uint32_t bottom = std::min(saturate_u32(std::ceil((bounds.y + bounds.height) * h)), frame.height);
    // A positive width can still vanish: x 0.5 with width 1e-20 adds up to 0.5, so on 10 columns
    // left and right are both 5.
    if (right <= left || bottom <= top) {
        return CaptureFailure(DesktopCaptureError::invalid_selection("selection rounds to an empty image"));
    }
    const std::uint32_t out_width = right - left;
    const std::uint32_t out_height = bottom - top;
    // Widened before multiplying, as the product could overflow 32 bits.
    std::vector<std::uint8_t> pixels(std::size_t{out_width} * out_height * 4);
    for (std::uint32_t row = 0; row < out_height; ++row) {
        // Skips whole source rows, then the left margin. In a frame 10 pixels wide, with top 1 and
        // left 2, the first row starts at byte (1 * 10 + 2) * 4 = 48.
        const auto* from = frame.pixels.data() + (std::size_t{top + row} * frame.width + left) * 4;
        std::copy(from, from + std::size_t{out_width} * 4, pixels.data() + std::size_t{row} * out_width * 4);
    }
    return encode_as(frame.id + ":crop", out_width, out_height, pixels);
}

// Fits the frame into the given box with its proportions kept, apart from rounding to whole
// pixels.
CaptureResult<EncodedCapture> make_capture_preview(const CapturedFrame& frame, std::uint32_t max_width,
                                                   std::uint32_t max_height) {
    if (!is_valid_frame(frame.width, frame.height, frame.pixels.size())) {
        return CaptureFailure(
            DesktopCaptureError::invalid_image_buffer(frame.pixels.size(), frame.width, frame.height));
    }
    if (max_width == 0 || max_height == 0) {
        return CaptureFailure(DesktopCaptureError::invalid_selection("preview bounds must be non-empty"));
    }
    // The tighter side decides, and 1.0 prevents enlargement. 1920x1080 in a 400x400 box has the
    // ratios 0.208 and 0.370, so the preview is 400x225.
    const double scale =
        std::min({static_cast<double>(max_width) / frame.width, static_cast<double>(max_height) / frame.height, 1.0});
    // Very thin frames would round to 0: 4000x1 scaled by 0.1 has a height of 0.1, which is raised
    // to 1.
    const std::uint32_t width = std::max<std::uint32_t>(saturate_u32(std::round(frame.width * scale)), 1);
    const std::uint32_t height = std::max<std::uint32_t>(saturate_u32(std::round(frame.height * scale)), 1);
    // A frame that already fits is encoded directly, without a resampled copy.
    if (width == frame.width && height == frame.height)
        return encode_as(frame.id + ":preview", width, height, frame.pixels);
    std::vector<std::uint8_t> pixels(std::size_t{width} * height * 4);
    for (std::uint32_t row = 0; row < height; ++row) {
        // Takes the nearest earlier source row, with no averaging. As row stays below height, the
        // result stays below frame.height: from 1080 to 225 rows, the last row 224 reads row 1075.
        // The product is formed in 64 bits because it can exceed 32.
        const std::uint64_t source_row = std::uint64_t{row} * frame.height / height;
        for (std::uint32_t col = 0; col < width; ++col) {
            const std::uint64_t source_col = std::uint64_t{col} * frame.width / width;
            const auto* from = frame.pixels.data() + (source_row * frame.width + source_col) * 4;
            // Copies the four bytes as a unit, so the channel order does not matter here.
            std::copy(from, from + 4, pixels.data() + (std::size_t{row} * width + col) * 4);
        }
    }
    return encode_as(frame.id + ":preview", width, height, pixels);
}

// Built from the geometry alone, as in "region:10,20,800x600", so repeated captures of one region
// share an id.
std::string region_capture_id(const CaptureRegion& r) {
    return "region:" + std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.width) + "x" +
           std::to_string(r.height);
}

// Refuses empty and oversized regions before the screen is touched, then returns raw pixels
// without encoding them.
CaptureResult<CapturedFrame> capture_region(platform::ScreenCapture& screen, const CaptureRegion& region) {
    if (region.width == 0 || region.height == 0) {
        return CaptureFailure(DesktopCaptureError::invalid_selection("region bounds are empty"));
    }
    if (region.width > kMaxPlatformImageSide) {
        return CaptureFailure(DesktopCaptureError::invalid_selection("region width exceeds platform limits"));
    }
    if (region.height > kMaxPlatformImageSide) {
        return CaptureFailure(DesktopCaptureError::invalid_selection("region height exceeds platform limits"));
    }
    // Needed on both paths: it names the target in the error, or else moves into the frame.
    std::string id = region_capture_id(region);
    auto pixels = screen.capture(region);
    if (!pixels)
        return CaptureFailure(DesktopCaptureError::capture_unavailable(std::move(id), pixels.error().message()));
    // The size comes from what the capture delivered, not from the region requested.
    return CapturedFrame{std::move(id), std::move(pixels->pixels), pixels->width, pixels->height};
}

CaptureResult<EncodedCapture> capture_current_screen(platform::ScreenCapture& screen) {
    const std::string id = "screen:current";
    auto bounds = screen.screen_bounds();
    if (!bounds) return CaptureFailure(DesktopCaptureError::capture_unavailable(id, bounds.error().message()));
    // Reported as unavailable rather than as an invalid selection, since the caller selected
    // nothing here.
    if (bounds->width == 0 || bounds->height == 0) {
        return CaptureFailure(DesktopCaptureError::capture_unavailable(id, "virtual screen bounds are empty"));
    }
    auto pixels = screen.capture(*bounds);
    if (!pixels) return CaptureFailure(DesktopCaptureError::capture_unavailable(id, pixels.error().message()));
    // Unlike capture_region, this returns a finished PNG, so the raw pixels are not available for
    // a later crop.
    return encode_as(id, pixels->width, pixels->height, pixels->pixels);
}

std::vector<DesktopWindowInfo> list_capture_windows(DesktopPrimitives& primitives) { return primitives.list_windows(); }

}  // namespace orvane::desktop
