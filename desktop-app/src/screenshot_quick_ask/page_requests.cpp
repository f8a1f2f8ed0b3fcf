/*
 * Ties the page's request types to their JSON specs and the page's image kind to the session's.
 */
#include "screenshot_quick_ask/page_requests.hpp"

namespace orvane::desktop {

// The keys x, y, width and height are single words, so this spec needs no camel_case().
json::RecordSpec json_spec(const NormalizedBounds*) { return json::RecordSpec("NormalizedBounds"); }

}  // namespace orvane::desktop

namespace orvane::screenshot_quick_ask {

json::RecordSpec json_spec(const ScreenshotSelectionRequest*) {
    return json::RecordSpec("ScreenshotSelectionRequest").camel_case();
}

json::EnumSpec json_spec(const ScreenshotImageKind*) { return json::EnumSpec("ScreenshotImageKind"); }

// Any kind other than thumbnail becomes Preview, so a new enumerator needs its own branch here.
QuickAskImageKind session_image_kind(ScreenshotImageKind kind) {
    return kind == ScreenshotImageKind::thumbnail ? QuickAskImageKind::Thumbnail : QuickAskImageKind::Preview;
}

json::RecordSpec json_spec(const ScreenshotImageRequest*) {
    return json::RecordSpec("ScreenshotImageRequest").camel_case();
}

json::RecordSpec json_spec(const ScreenshotSubmitRequest*) {
    return json::RecordSpec("ScreenshotSubmitRequest").camel_case();
}

}  // namespace orvane::screenshot_quick_ask
