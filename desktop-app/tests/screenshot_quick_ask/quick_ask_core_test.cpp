// The window-free steps of a screenshot question: the capture's limits, preview and windows, the
// monitor key, the record's age and id, the crop's limits, the composer's place and the user text
// of a failed model call.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/testing/desktop_fakes.hpp"
#include "screenshot_quick_ask/quick_ask_core.hpp"

namespace orvane::screenshot_quick_ask {
namespace {

// Builds a frame whose bytes follow a pattern, so that a crop taken from the wrong place shows.
// The values repeat every 251 bytes, which does not divide a row: with 1024 pixels a row is 4096
// bytes, 80 more than a multiple of 251, so neighbouring rows start at different points of the
// pattern.
desktop::CapturedFrame frame_of(std::uint32_t width, std::uint32_t height) {
    desktop::CapturedFrame frame;
    frame.id = "test";
    frame.width = width;
    frame.height = height;
    // The width is widened before the multiplication, which would otherwise be done in 32 bits and
    // could wrap for a large frame.
    frame.pixels.resize(std::size_t{width} * height * 4);
    for (std::size_t i = 0; i < frame.pixels.size(); ++i) frame.pixels[i] = static_cast<std::uint8_t>(i * 7 % 251);
    return frame;
}

// The first two rows stand on either side of the pixel limit: 8000 by 5000 is 40,000,000 pixels
// and passes, one more column is refused. The third has an acceptable size but one byte less than
// four for each pixel, and gets the same text as a frame that is too large.
TEST(QuickAskCapture, FrameSizeLimitsAndOverflow) {
    struct Case {
        std::uint64_t width, height, bytes;
        std::optional<std::string_view> text;
    };
    // Two sides of 2^31 give 2^62 pixels, which still fit in 64 bits; it is the four bytes for
    // each pixel that bring the count to 2^64, one past the largest value. This row and the next
    // therefore overflow at different multiplications.
    const std::uint64_t big = std::uint64_t{1} << 31;
    const std::vector<Case> cases = {
        {8000, 5000, 8000ull * 5000 * 4, std::nullopt},
        {8001, 5000, 8001ull * 5000 * 4, kFrameTooLarge},
        {1920, 1080, 1920ull * 1080 * 4 - 1, kFrameTooLarge},
        {big, big, 0, kFrameSizeInvalid},                                      // 2^62 pixels
        {std::numeric_limits<std::uint64_t>::max(), 2, 0, kFrameSizeInvalid},  // the product itself overflows
    };
    for (const auto& c : cases) {
        // The check returns the refusal's text, or nothing when the size is accepted.
        auto refused = check_capture_frame_size(c.width, c.height, c.bytes);
        EXPECT_EQ(refused.has_value(), c.text.has_value()) << c.width << "x" << c.height;
        // The expectation above does not stop the test, so both values are tested before they are
        // read.
        if (refused && c.text) {
            EXPECT_EQ(*refused, *c.text);
        }
    }
}

TEST(QuickAskCapture, WindowsFollowTheMinimizedAndTwentyFourPixelRules) {
    // The monitor starts at x 100, so fractions that forgot to subtract its origin would come out
    // wrong. The first window shows it: (200 - 100) / 1000 is 0.1 and 100 / 500 is 0.2.
    const platform::ScreenRect monitor{100, 0, 1000, 500};
    auto window = [](std::string id, std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h) {
        desktop::DesktopWindowInfo info;
        info.handleText = id;
        info.x = x;
        info.y = y;
        info.width = w;
        info.height = h;
        info.app.display_name = "XTerm";
        info.title = "title " + id;
        return info;
    };
    // The monitor's right edge is at 1100. A window at 1090 shows 10 pixels and is dropped, while
    // one at 1076 shows exactly 24 and is kept, so the minimum is inclusive.
    std::vector<desktop::DesktopWindowInfo> windows = {
        window("X11:0x1", 200, 100, 400, 200),  // inside
        window("X11:0x2", 200, 100, 400, 200),  // minimized
        window("X11:0x3", 1090, 0, 300, 300),   // 10 px onto the right edge
        window("X11:0x4", 1076, 0, 300, 300),   // 24 px onto the right edge
        window("X11:0x5", 2000, 0, 300, 300),   // elsewhere
        window("X11:0x6", 300, 300, 100, 100),  // no application name, no title
    };
    // This window has the same rectangle as the first, so the minimized flag alone accounts for
    // its absence from the list.
    windows[1].minimized = true;
    windows[5].app.display_name.reset();
    windows[5].title.reset();
    const auto listed = collect_screenshot_windows(windows, monitor);
    // Three windows are left, in the order they were given. The count is asserted because the
    // lines below index into the list.
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0].id, "X11:0x1");
    EXPECT_DOUBLE_EQ(listed[0].bounds.x, 0.1);
    EXPECT_DOUBLE_EQ(listed[0].bounds.y, 0.2);
    EXPECT_DOUBLE_EQ(listed[0].bounds.width, 0.4);
    EXPECT_DOUBLE_EQ(listed[0].bounds.height, 0.4);
    EXPECT_EQ(listed[1].id, "X11:0x4");
    // The bounds are those of the visible part, not of the whole window: the left edge is (1076 -
    // 100) / 1000, the width 24 / 1000 instead of 300 / 1000, and the height 300 / 500.
    EXPECT_DOUBLE_EQ(listed[1].bounds.x, 0.976);
    EXPECT_DOUBLE_EQ(listed[1].bounds.width, 0.024);
    EXPECT_DOUBLE_EQ(listed[1].bounds.height, 0.6);
    // A missing application name is replaced by a fixed one, whereas a missing title becomes
    // empty.
    EXPECT_EQ(listed[2].app_name, kUnknownAppName);
    EXPECT_EQ(listed[2].title, "");
}

TEST(QuickAskCapture, PreviewFitsTheBoxAndFailuresGiveTheUserText) {
    struct Case {
        platform::ScreenRect monitor;
        std::uint32_t preview_width, preview_height;
    };
    // Larger monitors are reduced with their proportions kept: 2560 by 1440 is scaled by 0.75 and
    // 3840 by 2400 by 0.5. A monitor that already fits keeps its size and is not enlarged.
    const std::vector<Case> cases = {
        {{0, 0, 2560, 1440}, 1920, 1080},
        {{0, 0, 3840, 2400}, 1920, 1200},
        {{0, 0, 1920, 1080}, 1920, 1080},
    };
    for (const auto& c : cases) {
        platform::fakes::FakeScreenCapture screen;
        screen.bounds = c.monitor;
        desktop::DesktopWindowInfo win;
        win.handleText = "X11:0x9";
        win.width = 200;
        win.height = 200;
        std::vector<std::string> stages;
        // The windows come through a function and not as a ready list, and the reporter collects
        // the stage names so that their order can be checked below.
        auto done = capture_screenshot_for_quick_ask(
            screen, [&] { return std::vector<desktop::DesktopWindowInfo>{win}; }, c.monitor,
            [&](std::string_view stage, std::chrono::milliseconds) { stages.emplace_back(stage); });
        ASSERT_TRUE(done.has_value()) << done.error();
        // The frame keeps the monitor's full resolution whatever the preview's size, because the
        // later crop is cut from the frame and not from the preview.
        EXPECT_EQ(done->frame.width, c.monitor.width);
        EXPECT_EQ(done->frame.pixels.size(), std::size_t{c.monitor.width} * c.monitor.height * 4);
        auto decoded = desktop::decode_capture_png(done->preview.png);
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(decoded->width, c.preview_width);
        EXPECT_EQ(decoded->height, c.preview_height);
        // Where nothing was scaled, the preview must decode to the frame's exact bytes, which also
        // shows that encoding loses nothing. For the reduced previews there are no equal pixels to
        // compare.
        if (c.preview_width == c.monitor.width) {
            EXPECT_EQ(decoded->pixels, done->frame.pixels);
        }
        ASSERT_EQ(done->windows.size(), 1u);
        EXPECT_EQ(stages, (std::vector<std::string>{"frame_captured", "preview_encoded", "windows_enumerated"}));
    }
    // A failed capture is answered with the text meant for the user; the platform's own words,
    // "XGetImage failed" here, do not reach the caller.
    platform::fakes::FakeScreenCapture broken;
    broken.unavailable = "XGetImage failed";
    auto failed = capture_screenshot_for_quick_ask(broken, {}, {0, 0, 64, 48});
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), kCapturePermissionText);
    EXPECT_EQ(screenshot_capture_error_text(
                  desktop::DesktopCaptureError::of(desktop::DesktopCaptureError::Kind::CaptureUnsupported, "")),
              kCaptureUnsupportedText);
    // An error kind without a text of its own falls back to the general one, and its detail "x" is
    // dropped.
    EXPECT_EQ(screenshot_capture_error_text(desktop::DesktopCaptureError::invalid_selection("x")), kCaptureFailedText);
}

TEST(QuickAskRecord, MonitorKeyChangesWithWorkAreaNameAndScale) {
    platform::MonitorInfo m{
        .name = "HDMI-1", .bounds = {0, 0, 2560, 1440}, .work_area = {0, 0, 2560, 1400}, .scale_factor = 1.5};
    // The key joins the name, the work area's position and size, and the scale with two decimals.
    // It holds 1400 and not 1440, so it follows the work area and not the full bounds.
    const std::string key = screenshot_monitor_key(m);
    EXPECT_EQ(key, "HDMI-1:0:0:2560:1400:1.50");
    std::vector<platform::MonitorInfo> now = {m};
    EXPECT_TRUE(find_monitor_by_key(now, key).has_value());
    // Each copy below changes a single property, so each failed lookup is due to that property.
    // Here the work area loses 20 pixels of height, as when a panel grows, and the position stays
    // the same.
    auto moved = m;
    moved.work_area.height = 1380;
    auto renamed = m;
    renamed.name.reset();
    auto rescaled = m;
    rescaled.scale_factor = 1.25;
    for (const auto& changed : {moved, renamed, rescaled}) {
        std::vector<platform::MonitorInfo> list = {changed};
        EXPECT_FALSE(find_monitor_by_key(list, key).has_value()) << screenshot_monitor_key(changed);
    }
    // A monitor without a name still gets a key, with "monitor" standing where the name would be.
    EXPECT_EQ(screenshot_monitor_key(renamed).substr(0, 8), "monitor:");
}

TEST(QuickAskRecord, ValidationAgeAndId) {
    // The times are built by hand and passed in, so the ages are exact and the test neither waits
    // nor reads a clock.
    const auto t0 = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    struct Case {
        std::chrono::nanoseconds age;
        std::string_view id;
        std::optional<std::string_view> text;
    };
    // An age of exactly 300 seconds is still valid and one nanosecond more is expired. Ids are
    // compared with their case, so "A-1" is stale. The last row fails on both counts and is told
    // it expired, which fixes the order: age first, then id.
    const std::vector<Case> cases = {
        {std::chrono::seconds(0), "a-1", std::nullopt},
        {std::chrono::seconds(300), "a-1", std::nullopt},
        {std::chrono::seconds(300) + std::chrono::nanoseconds(1), "a-1", kSessionExpired},
        {std::chrono::seconds(10), "A-1", kSessionStale},
        {std::chrono::seconds(10), "a-2", kSessionStale},
        {std::chrono::seconds(301), "a-2", kSessionExpired},
    };
    for (const auto& c : cases) {
        // The arguments are the creation time, the present time, the stored id and the id asked
        // for, in that order.
        auto refused = validate_quick_ask_record(t0, t0 + c.age, "a-1", c.id);
        EXPECT_EQ(refused.has_value(), c.text.has_value()) << c.age.count() << " " << c.id;
        if (refused && c.text) {
            EXPECT_EQ(*refused, *c.text);
        }
    }
}

TEST(QuickAskSelection, CropLimits) {
    // Sides of powers of two keep the fractions exact, so the rounding under test is the crop's.
    const auto frame = frame_of(1024, 128);
    struct Case {
        desktop::NormalizedBounds bounds;
        std::optional<std::string> text;  // none: a crop of `width` pixels
        std::uint32_t width = 0;
    };
    const std::string invalid = "Invalid desktop capture selection: ";
    // Each side has its own minimum: 23 pixels fail and 24 pass, in width and in height. A width
    // of zero is reported as malformed bounds and not as too small. Bounds that pass the right
    // edge by a ten-millionth, 0.5 + 0.5000001, are refused and not trimmed to fit.
    const std::vector<Case> cases = {
        {{0.25, 0.25, 23.0 / 1024, 0.5}, std::string(kSelectionTooSmall)},
        {{0.25, 0.25, 24.0 / 1024, 0.5}, std::nullopt, 24},
        {{0.25, 0.25, 0.5, 23.0 / 128}, std::string(kSelectionTooSmall)},
        {{0.25, 0.25, 0.5, 24.0 / 128}, std::nullopt, 512},
        {{0.25, 0.25, 0.0, 0.5}, invalid + "bounds must have positive width and height"},
        {{0.5, 0.25, 0.5000001, 0.5}, invalid + "bounds must stay within the frozen image"},
    };
    for (const auto& c : cases) {
        auto cropped = crop_quick_ask_selection(frame, c.bounds);
        if (c.text) {
            ASSERT_FALSE(cropped.has_value()) << *c.text;
            EXPECT_EQ(cropped.error(), *c.text);
        } else {
            ASSERT_TRUE(cropped.has_value()) << cropped.error();
            EXPECT_EQ(cropped->width, c.width);
        }
    }
    // A crop decodes to the frame's own pixels.
    auto cropped = crop_quick_ask_selection(frame, {0.25, 0.25, 0.0625, 0.3125});
    // On this frame the fractions mean a crop at (256, 32) of 64 by 40 pixels.
    ASSERT_TRUE(cropped.has_value());
    auto decoded = desktop::decode_capture_png(cropped->png);
    ASSERT_TRUE(decoded.has_value());
    ASSERT_EQ(decoded->width, 64u);
    ASSERT_EQ(decoded->height, 40u);
    // A row of the crop is 64 * 4 = 256 bytes. The matching byte in the frame lies 32 + row rows
    // of 1024 pixels down and 256 pixels in, times four, plus the byte within the row. Asserting
    // stops at the first difference instead of reporting up to 10240 of them.
    for (std::uint32_t row = 0; row < 40; ++row)
        for (std::uint32_t col = 0; col < 64 * 4; ++col)
            ASSERT_EQ(decoded->pixels[row * 256 + col], frame.pixels[(std::size_t{32 + row} * 1024 + 256) * 4 + col]);
    // An emptied frame (after a first confirmation) cannot be cropped again.
    auto emptied = frame;
    // The width and height still say 1024 by 128; the missing pixels alone must lead to a refusal,
    // not to a read past the buffer.
    emptied.pixels.clear();
    EXPECT_FALSE(crop_quick_ask_selection(emptied, {0.25, 0.25, 0.5, 0.5}).has_value());
}

TEST(QuickAskComposer, PlacementAtScaleOneAndOneAndAHalf) {
    struct Case {
        platform::MonitorInfo monitor;
        desktop::NormalizedBounds bounds;
        std::int32_t left, top, width, height;
    };
    const platform::MonitorInfo one{
        .name = "a", .bounds = {0, 0, 2560, 1440}, .work_area = {0, 0, 2560, 1400}, .scale_factor = 1.0};
    const platform::MonitorInfo wide{
        .name = "b", .bounds = {2560, 0, 1920, 1080}, .work_area = {2560, 40, 1920, 1040}, .scale_factor = 1.5};
    // The composer goes to the right of the selection with their bottom edges level. In the first
    // row the selection ends at 0.3 * 2560 = 768, then comes a gap of 12, and its bottom is 0.6 *
    // 1440 = 864, less the height of 250. Selections are fractions of the full bounds, but the
    // result is kept inside the work area: in the third row 72 - 250 would be above the screen and
    // becomes 0. At scale 1.5 the gap and size grow to 18, 720 and 375.
    const std::vector<Case> cases = {
        {one, {0.1, 0.1, 0.2, 0.5}, 768 + 12, 864 - 250, 480, 250},
        {one, {0.7, 0.7, 0.3, 0.3}, 2560 - 480, 1400 - 250, 480, 250},  // bottom-right: pushed back inside
        {one, {0.0, 0.0, 0.1, 0.05}, 256 + 12, 0, 480, 250},            // top: clamped to the work area
        {wide, {0.1, 0.5, 0.2, 0.3}, 2560 + 576 + 18, 864 - 375, 720, 375},
        {wide, {0.8, 0.9, 0.2, 0.1}, 2560 + 1920 - 720, 40 + 1040 - 375, 720, 375},
    };
    for (const auto& c : cases) {
        const auto placed = place_screenshot_composer(c.monitor, c.bounds);
        EXPECT_EQ(placed.left, c.left) << c.bounds.x;
        EXPECT_EQ(placed.top, c.top) << c.bounds.y;
        EXPECT_EQ(placed.physical_width, c.width);
        EXPECT_EQ(placed.physical_height, c.height);
        // The logical size is the same at each scale; the physical size and the gap are what
        // follow the monitor.
        EXPECT_EQ(placed.logical_width, 480);
        EXPECT_EQ(placed.logical_height, 250);
    }
}

TEST(QuickAskFailure, UserTextFollowsTheChatClientsRefusal) {
    struct Case {
        std::string error;
        std::string text;
        // Whether the question can be asked again with the same picture. It is false where the
        // picture itself was refused, as unreadable by the model or as too large.
        bool capture_kept;
    };
    const std::string refused(kQuestionRefusedPrefix);
    // The status counts only as part of the client's own "LLM API error" wording, which may follow
    // a prefix such as "chat: ". A 400 in a port, a duration or a longer number like 4000 does not
    // match. Words about images matter only with a fitting status, so a 500 that mentions an image
    // stays general, and "too large" about max_tokens is not taken for the picture. The service's
    // words come from error, from error.message or from the plain body, are cut after 200
    // characters, and give way to a fixed text when empty.
    const std::vector<Case> cases = {
        // A model that cannot read the picture.
        {"LLM API error 400 Bad Request: {\"error\":{\"message\":\"image_url is only supported by vision models\"}}",
         std::string(kVisionUnsupported), false},
        {"chat: LLM API error 422 Unprocessable Entity: Image input is not supported", std::string(kVisionUnsupported),
         false},
        {"LLM API error 415 Unsupported Media Type: unsupported Content Type image/png",
         std::string(kVisionUnsupported), false},
        {"LLM API error 400 Bad Request: {\"error\":\"model does not support multimodal input\"}",
         std::string(kVisionUnsupported), false},
        {"LLM API error 404 Not Found: model does not support image input", std::string(kVisionUnsupported), false},
        // A picture too large for the service: a smaller region is needed, not another model.
        {"LLM API error 400 Bad Request: {\"error\":{\"message\":\"Image too large: the image exceeds the 5 MB "
         "limit\",\"type\":\"invalid_request_error\"}}",
         std::string(kImageTooLarge), false},
        {"LLM API error 413 Payload Too Large: ", std::string(kImageTooLarge), false},
        {"LLM API error 400 Bad Request: request entity exceeds the maximum size", std::string(kImageTooLarge), false},
        // Any other refusal with status 400 in the service's own words; the question may be asked again.
        {"LLM API error 400 Bad Request: {\"error\":\"max_tokens too large\"}", refused + "max_tokens too large", true},
        {"LLM API error 400 Bad Request: {\"error\":{\"message\":\"Your question was flagged by the content filter\"}}",
         refused + "Your question was flagged by the content filter", true},
        {"agent loop: LLM API error 400 Bad Request: plain words", refused + "plain words", true},
        {"agent loop: LLM API error 400 Bad Request: ", std::string(kQuestionRefused), true},
        {"LLM API error 400 Bad Request: " + std::string(300, 'z'), refused + std::string(200, 'z') + "…", true},
        // Everything else may be asked again as it is.
        {"LLM API error 422 Unprocessable Entity: {\"error\":\"max_tokens too large\"}", std::string(kQuestionFailed),
         true},
        {"LLM API error 500 Internal Server Error: image pipeline crashed", std::string(kQuestionFailed), true},
        {"LLM API error 503 Service Unavailable: {\"error\":\"overloaded\"}", std::string(kQuestionFailed), true},
        {"Image upload failed: connection reset", std::string(kQuestionFailed), true},
        {"LLM API error 4000 weird", std::string(kQuestionFailed), true},
        {"LLM API error 4001 weird: bad request", std::string(kQuestionFailed), true},
        {"request timed out after 4000 ms", std::string(kQuestionFailed), true},
        {"connect to 127.0.0.1 port 14001 failed: Connection refused", std::string(kQuestionFailed), true},
        {"connect to 127.0.0.1 port 400 failed: Connection refused", std::string(kQuestionFailed), true},
        {"stream stalled for 400 ms", std::string(kQuestionFailed), true},
        {"LLM state is not available", std::string(kQuestionFailed), true},
        {"", std::string(kQuestionFailed), true},
    };
    for (const auto& c : cases) {
        const ScreenshotFailureText told = screenshot_failure(c.error);
        EXPECT_EQ(told.text, c.text) << c.error;
        EXPECT_EQ(told.capture_kept, c.capture_kept) << c.error;
        EXPECT_EQ(screenshot_failure(c.error).text, c.text) << c.error;
    }
}

TEST(QuickAskSnapshot, WindowJsonKeys) {
    // The keys are written in alphabetical order, as the JSON library sorts an object's keys, and
    // not in the order of the window's fields. The height given as 1 is written as 1.0 because the
    // bounds hold floating-point values.
    const auto json = screenshot_window_json({"X11:0x1", "XTerm", "t", {0.25, 0.5, 0.125, 1}});
    EXPECT_EQ(
        json.dump(),
        R"({"appName":"XTerm","bounds":{"height":1.0,"width":0.125,"x":0.25,"y":0.5},"id":"X11:0x1","title":"t"})");
}

}  // namespace
}  // namespace orvane::screenshot_quick_ask
