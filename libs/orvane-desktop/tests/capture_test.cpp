// Image operations of screen captures, and the capture entries on a scripted screen.

#include "orvane_desktop/capture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/testing/desktop_fakes.hpp"

namespace {
using namespace orvane::desktop;
using orvane::platform::fakes::FakeScreenCapture;

// Small PNG files of every colour type, made with zlib and checked with Python's PIL-free reader.
const std::vector<std::uint8_t> kPalette = {
    137, 80, 78, 71, 13,  10,  26,  10,  0,  0,   0,   13, 73, 72,  68,  82, 0,  0,  0,  2,  0,  0,   0,   1,   8,
    3,   0,  0,  0,  195, 252, 143, 184, 0,  0,   0,   6,  80, 76,  84,  69, 10, 20, 30, 40, 50, 60,  213, 27,  180,
    233, 0,  0,  0,  2,   116, 82,  78,  83, 255, 128, 8,  15, 179, 106, 0,  0,  0,  11, 73, 68, 65,  84,  120, 156,
    99,  96, 96, 4,  0,   0,   4,   0,   2,  191, 122, 63, 74, 0,   0,   0,  0,  73, 69, 78, 68, 174, 66,  96,  130};
const std::vector<std::uint8_t> kGrey = {137, 80,  78,  71, 13, 10, 26, 10,  0,   0,  0,  13, 73,  72,  68, 82,  0,
                                         0,   0,   2,   0,  0,  0,  1,  8,   0,   0,  0,  0,  209, 73,  32, 86,  0,
                                         0,   0,   11,  73, 68, 65, 84, 120, 156, 99, 96, 63, 1,   0,   0,  217, 0,
                                         208, 215, 166, 34, 60, 0,  0,  0,   0,   73, 69, 78, 68,  174, 66, 96,  130};
const std::vector<std::uint8_t> kGreyAlpha = {
    137, 80, 78, 71, 13, 10, 26,  10,  0,  0,   0, 13, 73, 72, 68, 82, 0,  0,  0,   1,   0,  0,   0,
    1,   8,  4,  0,  0,  0,  181, 28,  12, 2,   0, 0,  0,  11, 73, 68, 65, 84, 120, 156, 99, 224, 244,
    5,   0,  0,  98, 0,  87, 107, 193, 41, 243, 0, 0,  0,  0,  73, 69, 78, 68, 174, 66,  96, 130};
const std::vector<std::uint8_t> kRgb16 = {
    137, 80,  78, 71, 13, 10,  26,  10,  0,   0,   0,   13,  73, 72, 68, 82, 0,  0,   0,   1,  0,   0,  0,  1,
    16,  2,   0,  0,  0,  192, 231, 143, 157, 0,   0,   0,   15, 73, 68, 65, 84, 120, 156, 99, 16,  50, 9,  171,
    152, 181, 7,  0,  6,  39,  2,   107, 14,  222, 213, 122, 0,  0,  0,  0,  73, 69,  78,  68, 174, 66, 96, 130};
const std::vector<std::uint8_t> kGrey1Bit = {
    137, 80, 78,  71, 13,  10,  26,  10,  0,   0,  0, 13, 73, 72, 68, 82, 0,  0,   0,   2,   0,  0,   0,
    1,   1,  0,   0,  0,   0,   220, 89,  66,  39, 0, 0,  0,  10, 73, 68, 65, 84,  120, 156, 99, 104, 0,
    0,   0,  130, 0,  129, 119, 205, 114, 182, 0,  0, 0,  0,  73, 69, 78, 68, 174, 66,  96,  130};
// Headers only: 20000 pixels wide, and 16384 x 16384 RGBA (1 GiB decoded).
const std::vector<std::uint8_t> kTooWide = {137, 80,  78, 71, 13, 10, 26, 10,  0,   0,  0,   13, 73, 72,  68,  82,  0,
                                            0,   78,  32, 0,  0,  0,  1,  8,   6,   0,  0,   0,  59, 180, 158, 142, 0,
                                            0,   0,   8,  73, 68, 65, 84, 120, 156, 3,  0,   0,  0,  0,   1,   72,  6,
                                            137, 210, 0,  0,  0,  0,  73, 69,  78,  68, 174, 66, 96, 130};
const std::vector<std::uint8_t> kTooManyBytes = {
    137, 80, 78, 71, 13, 10, 26, 10,  0,   0,  0,   13, 73, 72, 68, 82, 0,  0,   64, 0,   0,   0,
    64,  0,  8,  6,  0,  0,  0,  169, 200, 16, 132, 0,  0,  0,  8,  73, 68, 65,  84, 120, 156, 3,
    0,   0,  0,  0,  1,  72, 6,  137, 210, 0,  0,   0,  0,  73, 69, 78, 68, 174, 66, 96,  130};

CapturedFrame frame_of(std::uint32_t width, std::uint32_t height) {
    CapturedFrame frame{"region:0,0," + std::to_string(width) + "x" + std::to_string(height), {}, width, height};
    frame.pixels.resize(std::size_t{width} * height * 4);
    for (std::size_t i = 0; i < frame.pixels.size(); ++i) frame.pixels[i] = static_cast<std::uint8_t>(i * 7 + i / 4);
    return frame;
}

DecodedImage decode(const std::string& png) {
    auto image = decode_capture_png(png);
    EXPECT_TRUE(image) << image.error().display_text();
    return image ? *image : DecodedImage{};
}

struct DecodeCase {
    const char* what;
    const std::vector<std::uint8_t>* png;
    std::uint32_t width;
    std::vector<std::uint8_t> rgba;
};

TEST(CapturePng, EveryColourTypeDecodesToRgba) {
    const DecodeCase cases[] = {
        {"palette with transparency", &kPalette, 2, {10, 20, 30, 255, 40, 50, 60, 128}},
        {"grey", &kGrey, 2, {7, 7, 7, 255, 200, 200, 200, 255}},
        {"grey and alpha", &kGreyAlpha, 1, {9, 9, 9, 77}},
        {"16-bit colour", &kRgb16, 1, {0x12, 0x56, 0x9a, 255}},
        {"1-bit grey", &kGrey1Bit, 2, {255, 255, 255, 255, 0, 0, 0, 255}},
    };
    for (const auto& c : cases) {
        auto image = decode_capture_png(c.png->data(), c.png->size());
        ASSERT_TRUE(image) << c.what << ": " << image.error().display_text();
        EXPECT_EQ(image->width, c.width) << c.what;
        EXPECT_EQ(image->height, 1u) << c.what;
        EXPECT_EQ(image->pixels, c.rgba) << c.what;
    }
}

TEST(CapturePng, RoundTripsAndRefusesBadInput) {
    const auto frame = frame_of(7, 3);
    auto png = encode_capture_png(frame.width, frame.height, frame.pixels);
    ASSERT_TRUE(png);
    const auto image = decode(*png);
    EXPECT_EQ(image.width, 7u);
    EXPECT_EQ(image.pixels, frame.pixels);

    EXPECT_EQ(encode_capture_png(2, 2, std::vector<std::uint8_t>(15)).error().display_text(),
              "Invalid desktop capture image buffer: 2x2, 15 bytes");
    EXPECT_EQ(decode_capture_png(kTooManyBytes.data(), kTooManyBytes.size()).error().display_text(),
              "Encode desktop capture image: decoded PNG output buffer is too large");
    auto wide = decode_capture_png(kTooWide.data(), kTooWide.size());
    ASSERT_FALSE(wide);
    EXPECT_EQ(wide.error().kind(), DesktopCaptureError::Kind::ImageCodecFailed);
    std::string truncated(png->begin(), png->begin() + static_cast<long>(png->size() / 2));
    EXPECT_EQ(decode_capture_png(truncated).error().kind(), DesktopCaptureError::Kind::ImageCodecFailed);
    EXPECT_EQ(decode_capture_png(std::string("not a png")).error().kind(), DesktopCaptureError::Kind::ImageCodecFailed);
}

struct SelectionCase {
    NormalizedBounds bounds;
    const char* error;  // nullptr: accepted
};

TEST(CaptureSelection, ChecksInOrder) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const SelectionCase cases[] = {
        {{0.5, 0, 0.5, 1}, nullptr},
        {{0, 0, 1, 1}, nullptr},
        {{0.5, 0, 0.5000001, 1}, "bounds must stay within the frozen image"},
        {{nan, 0, 1, 1}, "bounds must be finite"},
        {{0, 0, inf, 1}, "bounds must be finite"},
        {{0, 0, 0, 1}, "bounds must have positive width and height"},
        {{-0.1, 0, 0.2, 0.2}, "bounds must stay within the frozen image"},
        {{0, 0.9, 0.1, 0.2}, "bounds must stay within the frozen image"},
    };
    for (const auto& c : cases) {
        auto checked = validate_capture_selection(c.bounds);
        if (!c.error) {
            EXPECT_TRUE(checked);
        } else {
            ASSERT_FALSE(checked);
            EXPECT_EQ(checked.error().display_text(), std::string("Invalid desktop capture selection: ") + c.error);
        }
    }
}

TEST(CaptureCrop, RoundsOutwardAndRefusesEmptyResults) {
    const auto frame = frame_of(100, 100);
    auto thin = crop_frozen_capture(frame, {0.001, 0.25, 0.004, 0.5});
    ASSERT_TRUE(thin);
    EXPECT_EQ(thin->id, frame.id + ":crop");
    EXPECT_EQ(thin->width, 1u);
    EXPECT_EQ(thin->height, 50u);
    const auto image = decode(thin->png);
    for (std::uint32_t row = 0; row < 50; ++row) {
        const auto* want = &frame.pixels[(std::size_t{25 + row} * 100) * 4];
        EXPECT_TRUE(std::equal(want, want + 4, &image.pixels[std::size_t{row} * 4])) << row;
    }
    EXPECT_EQ(crop_frozen_capture(frame, {0.5, 0, 1e-17, 1}).error().display_text(),
              "Invalid desktop capture selection: selection rounds to an empty image");
    auto bad = frame;
    bad.pixels.pop_back();
    EXPECT_EQ(crop_frozen_capture(bad, {0, 0, 1, 1}).error().display_text(),
              "Invalid desktop capture image buffer: 100x100, 39999 bytes");
}

struct PreviewCase {
    std::uint32_t width, height, max_width, max_height, want_width, want_height;
};

TEST(CapturePreview, ScalesDownNeverUpAndKeepsOnePixel) {
    const PreviewCase cases[] = {
        {3840, 2160, 1920, 1200, 1920, 1080},
        {100, 50, 1920, 1200, 100, 50},
        {10000, 1, 1, 1, 1, 1},
        {5, 5, 2, 10, 2, 2},
    };
    for (const auto& c : cases) {
        const auto frame = frame_of(c.width, c.height);
        auto preview = make_capture_preview(frame, c.max_width, c.max_height);
        ASSERT_TRUE(preview);
        EXPECT_EQ(preview->id, frame.id + ":preview");
        EXPECT_EQ(preview->width, c.want_width);
        EXPECT_EQ(preview->height, c.want_height);
        const auto image = decode(preview->png);
        if (c.want_width == c.width && c.want_height == c.height) {
            EXPECT_EQ(image.pixels, frame.pixels);
        } else {
            // Nearest sampling: destination (r, c) is source (r*H/h, c*W/w).
            const std::uint32_t r = c.want_height - 1, col = c.want_width - 1;
            const std::size_t sr = std::size_t{r} * c.height / c.want_height,
                              sc = std::size_t{col} * c.width / c.want_width;
            EXPECT_TRUE(std::equal(&frame.pixels[(sr * c.width + sc) * 4], &frame.pixels[(sr * c.width + sc) * 4] + 4,
                                   &image.pixels[(std::size_t{r} * c.want_width + col) * 4]));
        }
    }
    EXPECT_EQ(make_capture_preview(frame_of(4, 4), 0, 10).error().display_text(),
              "Invalid desktop capture selection: preview bounds must be non-empty");
}

TEST(CaptureRegion, ChecksTheRegionBeforeTouchingTheScreen) {
    FakeScreenCapture screen;
    EXPECT_EQ(capture_region(screen, {0, 0, 0, 10}).error().display_text(),
              "Invalid desktop capture selection: region bounds are empty");
    EXPECT_EQ(capture_region(screen, {0, 0, 0x80000000u, 10}).error().display_text(),
              "Invalid desktop capture selection: region width exceeds platform limits");
    EXPECT_EQ(capture_region(screen, {0, 0, 10, 0x80000000u}).error().display_text(),
              "Invalid desktop capture selection: region height exceeds platform limits");
    EXPECT_TRUE(screen.captures.empty());
    EXPECT_EQ(region_capture_id({-1920, 0, 1920, 1080}), "region:-1920,0,1920x1080");

    auto frame = capture_region(screen, {60, 40, 8, 16});
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->id, "region:60,40,8x16");
    EXPECT_EQ(frame->pixels.size(), 8u * 16 * 4);

    screen.unavailable = "no X11 display";
    EXPECT_EQ(capture_region(screen, {0, 0, 4, 4}).error().display_text(),
              "Desktop capture unavailable for region:0,0,4x4: no X11 display");
    EXPECT_EQ(capture_current_screen(screen).error().display_text(),
              "Desktop capture unavailable for screen:current: no X11 display");
    screen.unavailable.reset();
    screen.bounds = {0, 0, 0, 0};
    EXPECT_EQ(capture_current_screen(screen).error().display_text(),
              "Desktop capture unavailable for screen:current: virtual screen bounds are empty");
}

TEST(CaptureError, DisplayTextsOfTheKindsThisPlatformDoesNotProduce) {
    using Kind = DesktopCaptureError::Kind;
    EXPECT_EQ(DesktopCaptureError::of(Kind::CaptureUnsupported, "Linux").display_text(),
              "Desktop capture is unsupported on Linux");
    EXPECT_EQ(DesktopCaptureError::of(Kind::WindowMinimized, "7").display_text(),
              "Desktop capture window is minimized: 7");
    EXPECT_EQ(DesktopCaptureError::clipboard_image_failed("open clipboard").display_text(),
              "Set desktop capture clipboard image: open clipboard");
}

}  // namespace
