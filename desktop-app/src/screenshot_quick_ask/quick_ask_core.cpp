/*
 * Turns a monitor into a checked frame, a preview PNG and a list of clipped windows, and later
 * turns a selection into a crop and a composer position. The functions keep no state: the caller
 * holds the capture and passes frame, times, ids and monitor data back in. Refusals come back as
 * user text, in std::unexpected or in a filled optional, where nullopt means accepted. Pixel
 * positions are computed in 64 bits, while windows and selections are fractions of the monitor.
 * The last part reads the text of a failed model call and picks the message and whether the
 * capture may be asked again.
 */
#include "screenshot_quick_ask/quick_ask_core.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/log.hpp"
#include "base/utf8.hpp"
#include "orvane_desktop/monitor_resolver.hpp"

namespace orvane::screenshot_quick_ask {
namespace {

constexpr std::string_view kQuickAskCoreLog = "app_lib::screenshot_quick_ask";

// Rounded to the nearest integer, halves away from zero, saturated to 32 bits; NaN is 0.
std::int32_t round_saturated(double value) {
    if (std::isnan(value)) return 0;
    const double rounded = std::round(value);
    // Both limits are tested before the cast, because converting an out-of-range double to an
    // integer is undefined. Infinities end here too: 3e9 gives 2147483647, while -2.5 passes
    // through as -3.
    if (rounded >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    if (rounded <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(rounded);
}

// The sum is formed in 64 bits and then clamped, so a + b itself must fit there. With b = 0, as
// place_screenshot_composer calls it, this is a clamping conversion to 32 bits.
std::int32_t saturating_add(std::int64_t a, std::int64_t b) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(a + b, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

// Changes A to Z only, byte for byte, so the result is as long as the input and an offset found in
// it also fits the original text; screenshot_failure relies on this.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace

std::string screenshot_capture_error_text(const desktop::DesktopCaptureError& error) {
    using Kind = desktop::DesktopCaptureError::Kind;
    // An unavailable capture gets the permission text as well; a kind without its own case gets
    // the general retry text.
    switch (error.kind()) {
        case Kind::PermissionDenied:
        case Kind::CaptureUnavailable: return std::string(kCapturePermissionText);
        case Kind::CaptureUnsupported: return std::string(kCaptureUnsupportedText);
        default: return std::string(kCaptureFailedText);
    }
}

std::optional<std::string> check_capture_frame_size(std::uint64_t width, std::uint64_t height,
                                                    std::uint64_t byte_count) {
    // Dividing first detects a product that would wrap 64 bits; the height test keeps the divisor
    // from being zero.
    if (height != 0 && width > std::numeric_limits<std::uint64_t>::max() / height)
        return std::string(kFrameSizeInvalid);
    const std::uint64_t pixels = width * height;
    // Below 2^62 pixels, the pixels * 4 of the next test cannot wrap.
    if (pixels >= (std::uint64_t{1} << 62)) return std::string(kFrameSizeInvalid);
    // The buffer must hold exactly four bytes per pixel: 3840 × 2160 is 8,294,400 pixels and needs
    // 33,177,600 bytes. Any other byte count gets the same text as a frame over the pixel limit.
    if (pixels > kMaxFramePixels || byte_count != pixels * 4) return std::string(kFrameTooLarge);
    return std::nullopt;
}

std::vector<ScreenshotWindow> collect_screenshot_windows(std::span<const desktop::DesktopWindowInfo> windows,
                                                         const platform::ScreenRect& monitor) {
    std::vector<ScreenshotWindow> out;
    // The fractions below divide by these sides.
    if (monitor.width == 0 || monitor.height == 0) return out;
    const std::int64_t mx = monitor.x, my = monitor.y;
    const std::int64_t mr = mx + monitor.width, mb = my + monitor.height;
    for (const auto& w : windows) {
        if (w.minimized) continue;
        // Clips the window to the monitor. On a monitor at x = 1920 that is 1920 wide, a window at
        // x = 1800 that is 400 wide gets left 1920 and right 2200, so its bounds.x is 0 and its
        // bounds.width 280 / 1920, about 0.146.
        const std::int64_t left = std::max<std::int64_t>(w.x, mx);
        const std::int64_t top = std::max<std::int64_t>(w.y, my);
        const std::int64_t right = std::min<std::int64_t>(std::int64_t{w.x} + w.width, mr);
        const std::int64_t bottom = std::min<std::int64_t>(std::int64_t{w.y} + w.height, mb);
        // A window wholly off the monitor has a negative or zero difference and is dropped here
        // too; a visible part of exactly 24 pixels a side stays.
        if (right - left < kMinWindowSide || bottom - top < kMinWindowSide) continue;
        const double width = monitor.width, height = monitor.height;
        // A missing name and an empty one both end as kUnknownAppName.
        std::string app = w.app.display_name.value_or("");
        out.push_back(ScreenshotWindow{
            .id = w.handleText.empty() ? w.id : w.handleText,
            .app_name = app.empty() ? std::string(kUnknownAppName) : app,
            .title = w.title.value_or(""),
            .bounds = {static_cast<double>(left - mx) / width, static_cast<double>(top - my) / height,
                       static_cast<double>(right - left) / width, static_cast<double>(bottom - top) / height},
        });
    }
    return out;
}

std::expected<QuickAskCapture, std::string> capture_screenshot_for_quick_ask(
    platform::ScreenCapture& screen, const std::function<std::vector<desktop::DesktopWindowInfo>()>& list_windows,
    const platform::ScreenRect& monitor, const LatencyMark& mark,
    const std::function<std::chrono::steady_clock::time_point()>& clock) {
    auto now = [&] { return clock ? clock() : std::chrono::steady_clock::now(); };
    // The cast drops the fraction, so 12.9 ms is reported as 12. A stage that fails returns before
    // its note and is not reported.
    auto note = [&](std::string_view stage, std::chrono::steady_clock::time_point since) {
        if (mark) mark(stage, std::chrono::duration_cast<std::chrono::milliseconds>(now() - since));
    };
    const auto started = now();
    auto captured = desktop::capture_region(screen, monitor);
    // One frame per question: the backend's own copy of the monitor goes now.
    screen.release_buffers();
    if (!captured) {
        // The backend's detail goes to the log only; the caller gets the user text.
        log::write(log::Level::warn, kQuickAskCoreLog,
                   "[ScreenshotQuickAsk] display capture failed: " + captured.error().display_text());
        return std::unexpected(screenshot_capture_error_text(captured.error()));
    }
    note("frame_captured", started);
    QuickAskCapture out;
    // Moved, so the pixels are not held twice while the preview is made.
    out.frame = std::move(*captured);
    // Each early return below drops `out`, and with it the frame.
    if (auto refused = check_capture_frame_size(out.frame.width, out.frame.height, out.frame.pixels.size()))
        return std::unexpected(std::move(*refused));
    const auto preview_at = now();
    // Runs after the size check, so a refused frame is never encoded. The full frame stays in
    // out.frame beside the preview, because crop_quick_ask_selection cuts from the frame.
    auto preview = desktop::make_capture_preview(out.frame, kPreviewMaxWidth, kPreviewMaxHeight);
    if (!preview) return std::unexpected(std::string(kPreviewFailedPrefix) + preview.error().display_text());
    if (preview->png.size() > kMaxPngBytes) return std::unexpected(std::string(kImageTooLarge));
    out.preview = std::move(*preview);
    note("preview_encoded", preview_at);
    const auto listing_at = now();
    std::vector<desktop::DesktopWindowInfo> windows;
    // The listing comes after the frame, so a window that moved in between is listed at its newer
    // place. Without the callback the list is empty and the capture still succeeds.
    if (list_windows) windows = list_windows();
    out.windows = collect_screenshot_windows(windows, monitor);
    note("windows_enumerated", listing_at);
    return out;
}

void log_screenshot_latency(std::string_view stage, std::chrono::milliseconds elapsed,
                            const std::optional<std::string>& capture_id) {
    log::write(log::Level::info, kQuickAskCoreLog,
               "[ScreenshotLatency] stage=" + std::string(stage) + " elapsed_ms=" + std::to_string(elapsed.count()) +
                   " capture_id=" + capture_id.value_or("-"));
}

std::string screenshot_monitor_key(const platform::MonitorInfo& monitor) { return desktop::monitor_id(monitor); }

std::optional<platform::MonitorInfo> find_monitor_by_key(std::span<const platform::MonitorInfo> monitors,
                                                         std::string_view key) {
    // Keys are built anew from the given monitors at each call; if two monitors yield the same
    // key, the first one wins.
    for (const auto& m : monitors)
        if (screenshot_monitor_key(m) == key) return m;
    return std::nullopt;
}

std::optional<std::string> validate_quick_ask_record(std::chrono::steady_clock::time_point created_at,
                                                     std::chrono::steady_clock::time_point now,
                                                     std::string_view record_id, std::string_view capture_id) {
    // Strictly greater, so a record of exactly 300 s still passes. Age is tested first: an old
    // record asked for with a wrong id counts as expired, not stale.
    if (now - created_at > kQuickAskLifetime) return std::string(kSessionExpired);
    if (record_id != capture_id) return std::string(kSessionStale);
    return std::nullopt;
}

std::expected<desktop::EncodedCapture, std::string> crop_quick_ask_selection(const desktop::CapturedFrame& frame,
                                                                             const desktop::NormalizedBounds& bounds) {
    auto cropped = desktop::crop_frozen_capture(frame, bounds);
    if (!cropped) return std::unexpected(cropped.error().display_text());
    // Measured in pixels of the crop, not in fractions: a width of 0.01 is about 38 pixels on a
    // 3840-pixel frame and passes, but about 19 on a 1920-pixel one and is refused.
    if (cropped->width < kMinSelectionSide || cropped->height < kMinSelectionSide)
        return std::unexpected(std::string(kSelectionTooSmall));
    if (cropped->png.size() > kMaxPngBytes) return std::unexpected(std::string(kImageTooLarge));
    return std::move(*cropped);
}

ComposerPlacement place_screenshot_composer(const platform::MonitorInfo& monitor,
                                            const desktop::NormalizedBounds& bounds) {
    // Logical sizes become physical ones here: at scale 1.5 the gap is 18, the width 720 and the
    // height 375.
    const double s = monitor.scale_factor;
    const std::int32_t gap = round_saturated(kComposerLogicalGap * s);
    const std::int32_t pw = round_saturated(kComposerLogicalWidth * s);
    const std::int32_t ph = round_saturated(kComposerLogicalHeight * s);
    const auto& m = monitor.bounds;
    const auto& a = monitor.work_area;
    // Starts one gap to the right of the selection, with the bottom edges aligned. On a 1920 ×
    // 1080 monitor at the origin with scale 1.5, a selection ending at 0.5 both ways gives left
    // 960 + 18 = 978 and top 540 - 375 = 165.
    std::int64_t left =
        std::int64_t{m.x} + round_saturated(static_cast<double>(m.width) * (bounds.x + bounds.width)) + gap;
    std::int64_t top = std::int64_t{m.y} + round_saturated(static_cast<double>(m.height) * (bounds.y + bounds.height)) -
                       std::int64_t{ph};
    // std::clamp requires its low bound not to exceed the high one. The max keeps that true when
    // the work area is smaller than the composer, which then sits at the area's top-left corner.
    const std::int64_t max_left = std::max<std::int64_t>(a.x, std::int64_t{a.x} + a.width - pw);
    const std::int64_t max_top = std::max<std::int64_t>(a.y, std::int64_t{a.y} + a.height - ph);
    // A selection that reaches the right edge leaves no room beside it: in the example above, left
    // 1938 is pulled back to 1920 - 720 = 1200 for a full-width work area, and the composer may
    // cover part of the selection.
    left = std::clamp<std::int64_t>(left, a.x, max_left);
    top = std::clamp<std::int64_t>(top, a.y, max_top);
    return ComposerPlacement{.left = saturating_add(left, 0),
                             .top = saturating_add(top, 0),
                             .logical_width = kComposerLogicalWidth,
                             .logical_height = kComposerLogicalHeight,
                             .physical_width = pw,
                             .physical_height = ph};
}

nlohmann::json normalized_bounds_json(const desktop::NormalizedBounds& b) {
    nlohmann::json out = nlohmann::json::object();
    out["x"] = b.x;
    out["y"] = b.y;
    out["width"] = b.width;
    out["height"] = b.height;
    return out;
}

nlohmann::json screenshot_window_json(const ScreenshotWindow& w) {
    nlohmann::json out = nlohmann::json::object();
    out["id"] = w.id;
    out["appName"] = w.app_name;
    out["title"] = w.title;
    out["bounds"] = normalized_bounds_json(w.bounds);
    return out;
}

namespace {

constexpr std::string_view kRefusal = "llm api error ";
// Counted in bytes, before the ellipsis is added.
constexpr std::size_t kServiceWordsMax = 200;

// Where the chat client's refusal with `status` begins ("LLM API error <status> <reason>: <body>",
// possibly behind the context of the layers it passed), or npos. A number elsewhere (a port, a
// duration) is no status.
std::size_t refusal_with_status(const std::string& lower, std::string_view status) {
    for (auto at = lower.find(kRefusal); at != std::string::npos; at = lower.find(kRefusal, at + 1)) {
        const std::size_t digits = at + kRefusal.size();
        // The character after the status must not be a digit, so 400 does not match 4001. On a
        // mismatch the loop goes on to the next refusal in the text.
        if (lower.compare(digits, status.size(), status) == 0 &&
            (lower.size() == digits + status.size() || lower[digits + status.size()] < '0' ||
             lower[digits + status.size()] > '9'))
            return at;
    }
    return std::string::npos;
}

// A plain substring search in text already lowered, so the words must be lower case. Stems work
// too: "modalit" finds both modality and modalities.
bool names_any(const std::string& lower, std::initializer_list<std::string_view> words) {
    for (std::string_view word : words)
        if (lower.find(word) != std::string::npos) return true;
    return false;
}

// The service's own words in a refusal's body: its JSON error message, or the text itself.
std::string service_words(std::string_view error, std::size_t refusal) {
    // Searching from the refusal skips colons in the context before it. Without a ": " the body
    // stays empty, and screenshot_failure falls back to kQuestionRefused.
    const auto colon = error.find(": ", refusal);
    std::string body = colon == std::string_view::npos ? std::string() : std::string(error.substr(colon + 2));
    // The false turns exceptions off: a body that is not JSON gives a discarded value, fails
    // is_object() and is used as plain text.
    const auto parsed = nlohmann::json::parse(body, nullptr, false);
    if (parsed.is_object()) {
        // Reads an "error" string, an "error" object with a "message", or a top-level "message".
        // An object of another shape leaves body as the raw JSON.
        const auto& inner = parsed.contains("error") ? parsed["error"] : parsed;
        if (inner.is_string())
            body = inner.get<std::string>();
        else if (inner.is_object() && inner.contains("message") && inner["message"].is_string())
            body = inner["message"].get<std::string>();
        else if (parsed.contains("message") && parsed["message"].is_string())
            body = parsed["message"].get<std::string>();
    }
    body = utf8::trimmed(body);
    if (body.size() > kServiceWordsMax) {
        // With three-byte characters, byte 200 is the last byte of the 67th, so cut steps back to
        // 198 and 66 whole characters remain.
        std::size_t cut = kServiceWordsMax;
        while (cut > 0 && (static_cast<unsigned char>(body[cut]) & 0xC0) == 0x80) --cut;  // whole characters
        body = body.substr(0, cut) + "…";
    }
    return body;
}

}  // namespace

ScreenshotFailureText screenshot_failure(std::string_view error) {
    const std::string lower = ascii_lower(error);
    // Size phrases count only beside one of these words, so "prompt exceeds the limit" is not
    // taken for a large picture.
    const bool imaged = names_any(lower, {"image", "picture", "payload", "request entity", "file"});
    // The order of the three tests matters: a 400 whose body calls the image too large must end
    // here, because the 400 branch below would keep a capture that needs replacing.
    if (refusal_with_status(lower, "413") != std::string::npos ||
        (imaged && names_any(lower, {"too large", "too big", "exceeds", "size limit", "maximum size"})))
        return {std::string(kImageTooLarge), false};
    if (names_any(lower, {"vision", "multimodal", "multi-modal", "modalit", "content type", "image_url", "image input",
                          "image content", "support image", "supports image", "image is not supported",
                          "images are not supported", "image not supported"}))
        return {std::string(kVisionUnsupported), false};
    // For "LLM API error 400 Bad Request: " followed by a JSON error whose message is "bad
    // prompt", the text is kQuestionRefusedPrefix plus "bad prompt", and the capture is kept.
    if (const auto at = refusal_with_status(lower, "400"); at != std::string::npos) {
        const std::string words = service_words(error, at);
        return {words.empty() ? std::string(kQuestionRefused) : std::string(kQuestionRefusedPrefix) + words, true};
    }
    return {std::string(kQuestionFailed), true};
}

}  // namespace orvane::screenshot_quick_ask
