#pragma once

// The companion page's requests of a screenshot question, the "request" argument of its commands:
// objects with these keys (case-sensitive, unknown keys skipped, a repeated key refused, every key
// required), or arrays of the values in this order. The bounds are also written back to the page,
// as fractions of the captured image's width and height.

#include <string>

#include <boost/describe.hpp>

#include "base/json/record.hpp"
#include "orvane_desktop/capture.hpp"
#include "screenshot_quick_ask/quick_ask_session.hpp"

namespace orvane::desktop {

BOOST_DESCRIBE_STRUCT(NormalizedBounds, (), (x, y, width, height))
json::RecordSpec json_spec(const NormalizedBounds*);

}  // namespace orvane::desktop

namespace orvane::screenshot_quick_ask {

// confirm_screenshot_quick_ask_selection: the chosen region of the capture.
struct ScreenshotSelectionRequest {
    std::string capture_id;
    desktop::NormalizedBounds bounds;
    friend bool operator==(const ScreenshotSelectionRequest&, const ScreenshotSelectionRequest&) = default;
};
BOOST_DESCRIBE_STRUCT(ScreenshotSelectionRequest, (), (capture_id, bounds))
json::RecordSpec json_spec(const ScreenshotSelectionRequest*);

// Which of a question's two images the page loads: the monitor's preview or the selection's crop.
enum class ScreenshotImageKind { preview, thumbnail };
BOOST_DESCRIBE_ENUM(ScreenshotImageKind, preview, thumbnail)
json::EnumSpec json_spec(const ScreenshotImageKind*);
QuickAskImageKind session_image_kind(ScreenshotImageKind kind);

// get_screenshot_quick_ask_image.
struct ScreenshotImageRequest {
    std::string capture_id;
    ScreenshotImageKind kind = ScreenshotImageKind::preview;
    friend bool operator==(const ScreenshotImageRequest&, const ScreenshotImageRequest&) = default;
};
BOOST_DESCRIBE_STRUCT(ScreenshotImageRequest, (), (capture_id, kind))
json::RecordSpec json_spec(const ScreenshotImageRequest*);

// submit_screenshot_quick_ask: the question asked about the selection.
struct ScreenshotSubmitRequest {
    std::string capture_id;
    std::string question;
    friend bool operator==(const ScreenshotSubmitRequest&, const ScreenshotSubmitRequest&) = default;
};
BOOST_DESCRIBE_STRUCT(ScreenshotSubmitRequest, (), (capture_id, question))
json::RecordSpec json_spec(const ScreenshotSubmitRequest*);

}  // namespace orvane::screenshot_quick_ask
