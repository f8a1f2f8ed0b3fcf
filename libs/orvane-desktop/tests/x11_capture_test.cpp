// Screen capture from a private X display whose root window is painted by xsetroot.

#include <gtest/gtest.h>

#include "orvane_desktop/capture.hpp"
#include "platform/desktop_backends.hpp"
#include "x11_fixture.hpp"

namespace {
using namespace orvane::desktop;
using namespace orvane::desktop::testing;

using orvane::platform::CaptureTransport;

// Each TEST_P on this fixture runs once per transport, so both ways of fetching pixels must give
// the same results.
class X11Capture : public X11Session, public ::testing::WithParamInterface<CaptureTransport> {
protected:
    // A failed ASSERT here returns from this helper only, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop the test as well.
    void paint(const std::string& screen) {
        ASSERT_NO_FATAL_FAILURE(start_display(screen, /*window_manager=*/false));
        capture_ = orvane::platform::make_x11_screen_capture(display_, GetParam());
        // Connected first: the server resets (and forgets the colour) when its last client leaves.
        ASSERT_TRUE(capture_->screen_bounds());
        ASSERT_TRUE(
            spawner_
                ->run({.program = "xsetroot", .args = {"-solid", "#102030"}, .env_overrides = {{"DISPLAY", display_}}})
                .value()
                .succeeded());
        // xsetroot has returned after its requests reached the server; the first capture sees them.
    }
    std::unique_ptr<orvane::platform::ScreenCapture> capture_;
};

// Positions and counts are in pixels, each four bytes in the order red, green, blue, alpha, and
// alpha must be 255 even where black is expected. The buffer's length is not checked: it must hold
// at least (from_pixel + count) * 4 bytes.
bool all_pixels(const std::vector<std::uint8_t>& pixels, std::size_t from_pixel, std::size_t count, std::uint8_t r,
                std::uint8_t g, std::uint8_t b) {
    for (std::size_t i = from_pixel; i < from_pixel + count; ++i) {
        if (pixels[i * 4] != r || pixels[i * 4 + 1] != g || pixels[i * 4 + 2] != b || pixels[i * 4 + 3] != 255)
            return false;
    }
    return true;
}

TEST_P(X11Capture, EveryPixelOfTheScreenAndARegionHalfOffScreen) {
    ASSERT_NO_FATAL_FAILURE(paint("640x480x24"));
    auto screen = capture_current_screen(*capture_);
    ASSERT_TRUE(screen) << screen.error().display_text();
    EXPECT_EQ(screen->id, "screen:current");
    EXPECT_EQ(screen->width, 640u);
    EXPECT_EQ(screen->height, 480u);
    auto image = decode_capture_png(screen->png);
    ASSERT_TRUE(image);
    EXPECT_TRUE(all_pixels(image->pixels, 0, 640 * 480, 0x10, 0x20, 0x30));

    // Twice, so that the reused shared-memory image is taken with another size too.
    for (int round = 0; round < 2; ++round) {
        // The region spans x 600 to 679 and y -10 to 9 on a 640x480 screen, so its left 40 columns
        // and its last 10 rows overlap the screen.
        auto frame = capture_region(*capture_, {600, -10, 80, 20});
        ASSERT_TRUE(frame) << frame.error().display_text();
        EXPECT_EQ(frame->id, "region:600,-10,80x20");
        // Fatal on a mismatch, because all_pixels would otherwise read past a shorter buffer.
        ASSERT_EQ(frame->pixels.size(), 80u * 20 * 4);
        for (std::uint32_t row = 0; row < 20; ++row) {
            const bool on_screen_row = row >= 10;
            // Row 10 of the frame is screen row 0. Its left half starts at pixel 800 and carries
            // the painted colour, while its right half, from pixel 840, lies past the screen edge
            // and is opaque black.
            EXPECT_TRUE(all_pixels(frame->pixels, row * 80, 40, on_screen_row ? 0x10 : 0, on_screen_row ? 0x20 : 0,
                                   on_screen_row ? 0x30 : 0))
                << row;
            EXPECT_TRUE(all_pixels(frame->pixels, row * 80 + 40, 40, 0, 0, 0)) << row;
        }
        auto whole = capture_region(*capture_, {0, 0, 640, 480});
        ASSERT_TRUE(whole);
        EXPECT_TRUE(all_pixels(whole->pixels, 0, 640 * 480, 0x10, 0x20, 0x30));
    }
    // A region wholly off the screen is no error: it gives its full 100 pixels, all opaque black.
    auto outside = capture_region(*capture_, {-100, -100, 10, 10});
    ASSERT_TRUE(outside);
    EXPECT_TRUE(all_pixels(outside->pixels, 0, 100, 0, 0, 0));
}

TEST_P(X11Capture, CropAndPreviewOfA4kScreen) {
    ASSERT_NO_FATAL_FAILURE(paint("3840x2160x24"));
    auto frame = capture_region(*capture_, {0, 0, 3840, 2160});
    ASSERT_TRUE(frame) << frame.error().display_text();
    // The limits are a box to fit in, with the aspect ratio kept: width allows a scale of 0.5 and
    // height about 0.56, so the smaller gives 1920x1080 rather than 1920x1200.
    auto preview = make_capture_preview(*frame, 1920, 1200);
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->width, 1920u);
    EXPECT_EQ(preview->height, 1080u);
    auto small = decode_capture_png(preview->png);
    ASSERT_TRUE(small);
    EXPECT_TRUE(all_pixels(small->pixels, 0, 1920 * 1080, 0x10, 0x20, 0x30));
    // The crop is given in fractions of the frame: 0.5 of 3840 is 1920 wide and 0.25 of 2160 is
    // 540 high.
    auto crop = crop_frozen_capture(*frame, {0.25, 0.5, 0.5, 0.25});
    ASSERT_TRUE(crop);
    EXPECT_EQ(crop->width, 1920u);
    EXPECT_EQ(crop->height, 540u);
}

INSTANTIATE_TEST_SUITE_P(Transports, X11Capture,
                         ::testing::Values(CaptureTransport::SharedMemoryFirst, CaptureTransport::PlainRequests),
                         [](const auto& info) {
                             // GoogleTest accepts only unique names of letters, digits and
                             // underscores as parameter suffixes.
                             return info.param == CaptureTransport::SharedMemoryFirst ? "SharedMemory"
                                                                                      : "PlainRequests";
                         });

// Making the backend without a reachable display still yields a usable object; the failure appears
// at each capture call, prefixed with the id of the capture asked for.
TEST(NoDisplayCapture, EveryCaptureEntryAnswersItsError) {
    auto capture = orvane::platform::make_x11_screen_capture(":9999");
    EXPECT_EQ(capture_region(*capture, {0, 0, 4, 4}).error().display_text(),
              "Desktop capture unavailable for region:0,0,4x4: no X11 display");
    EXPECT_EQ(capture_current_screen(*capture).error().display_text(),
              "Desktop capture unavailable for screen:current: no X11 display");
}

}  // namespace
