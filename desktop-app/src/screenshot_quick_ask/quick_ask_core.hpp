#pragma once

// The pure steps of a screenshot question, free of windows and pages: the capture of the monitor
// with its size checks, preview and snappable windows; the monitor key that tells whether the
// captured monitor is still there as it was; the age and id check of a pending capture; the crop
// of a confirmed selection; where the composer goes beside the selection; the record's snapshot as
// the page reads it; and the user text of a failed model call.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "orvane_desktop/capture.hpp"
#include "platform/monitors.hpp"
#include "platform/screen_capture.hpp"

namespace orvane::screenshot_quick_ask {

inline constexpr std::uint64_t kMaxFramePixels = 40'000'000;
inline constexpr std::uint32_t kPreviewMaxWidth = 1920;
inline constexpr std::uint32_t kPreviewMaxHeight = 1200;
inline constexpr std::size_t kMaxPngBytes = 16'777'216;
inline constexpr std::int64_t kMinWindowSide = 24;
inline constexpr std::uint32_t kMinSelectionSide = 24;
inline constexpr std::chrono::seconds kQuickAskLifetime{300};
inline constexpr std::int32_t kComposerLogicalWidth = 480;
inline constexpr std::int32_t kComposerLogicalHeight = 250;
inline constexpr std::int32_t kComposerLogicalGap = 12;

inline constexpr std::string_view kUnknownAppName = "应用窗口";
inline constexpr std::string_view kCapturePermissionText = "无法截取屏幕，请在系统设置中允许 Orvane 录制屏幕后重试。";
inline constexpr std::string_view kCaptureUnsupportedText = "当前系统暂不支持截屏提问。";
inline constexpr std::string_view kCaptureFailedText = "截屏失败，请稍后重试。";
inline constexpr std::string_view kFrameSizeInvalid = "截屏尺寸无效，请重试";
inline constexpr std::string_view kFrameTooLarge = "截屏图像过大，请缩小显示器分辨率或截取范围后重试";
inline constexpr std::string_view kPreviewFailedPrefix = "生成截屏预览失败：";
inline constexpr std::string_view kImageTooLarge = "截屏图像过大，请缩小截取范围后重试";
inline constexpr std::string_view kSessionMissing = "截屏会话不存在";
inline constexpr std::string_view kSessionExpired = "截屏会话已过期";
inline constexpr std::string_view kSessionStale = "截屏会话已失效";
inline constexpr std::string_view kSelectionTooSmall = "选择区域太小";
inline constexpr std::string_view kVisionUnsupported = "当前模型暂不支持图片理解，请在设置中选择支持视觉的模型。";
inline constexpr std::string_view kQuestionFailed = "截屏提问失败，请稍后重试。";
// A request the service refused (HTTP 400) for a reason of its own, followed by its words.
inline constexpr std::string_view kQuestionRefusedPrefix = "截屏提问被拒绝：";
inline constexpr std::string_view kQuestionRefused = "截屏提问被拒绝，请修改问题后重试。";

// A window the overlay can snap to: the part of it that lies on the monitor, in fractions of the
// monitor's width and height.
struct ScreenshotWindow {
    std::string id;
    std::string app_name;
    std::string title;
    desktop::NormalizedBounds bounds;
};

struct QuickAskCapture {
    desktop::CapturedFrame frame;
    desktop::EncodedCapture preview;
    std::vector<ScreenshotWindow> windows;
};

// The stage timings of one capture, for the latency log; empty callbacks are fine.
using LatencyMark = std::function<void(std::string_view stage, std::chrono::milliseconds elapsed)>;

// One line of a quick ask's latency log: its stage, the whole milliseconds it took and its
// capture id ("-" before the capture has one).
void log_screenshot_latency(std::string_view stage, std::chrono::milliseconds elapsed,
                            const std::optional<std::string>& capture_id);

std::string screenshot_capture_error_text(const desktop::DesktopCaptureError& error);

// None when a frame of this size may be kept, else the user text.
std::optional<std::string> check_capture_frame_size(std::uint64_t width, std::uint64_t height,
                                                    std::uint64_t byte_count);

// Visible, non-minimized windows with at least 24 pixels a side on the monitor, in the given
// (topmost first) order.
std::vector<ScreenshotWindow> collect_screenshot_windows(std::span<const desktop::DesktopWindowInfo> windows,
                                                         const platform::ScreenRect& monitor);

// Blocking: captures `monitor`, checks it, makes the preview (fitted into 1920 × 1200) and lists
// the windows. Every failure gives the frame up before returning its text.
std::expected<QuickAskCapture, std::string> capture_screenshot_for_quick_ask(
    platform::ScreenCapture& screen, const std::function<std::vector<desktop::DesktopWindowInfo>()>& list_windows,
    const platform::ScreenRect& monitor, const LatencyMark& mark = {},
    const std::function<std::chrono::steady_clock::time_point()>& clock = {});

// The monitor's name ("monitor" when unnamed), its work area and its scale with two decimals,
// joined by ":". Any change of these makes a stored key stop matching.
std::string screenshot_monitor_key(const platform::MonitorInfo& monitor);
std::optional<platform::MonitorInfo> find_monitor_by_key(std::span<const platform::MonitorInfo> monitors,
                                                         std::string_view key);

// None while the record is at most 300 s old and carries `capture_id` byte for byte.
std::optional<std::string> validate_quick_ask_record(std::chrono::steady_clock::time_point created_at,
                                                     std::chrono::steady_clock::time_point now,
                                                     std::string_view record_id, std::string_view capture_id);

// The selection as a PNG at full resolution: the crop's own text for bad bounds or an emptied
// frame, then the 24-pixel and 16 MiB limits.
std::expected<desktop::EncodedCapture, std::string> crop_quick_ask_selection(const desktop::CapturedFrame& frame,
                                                                             const desktop::NormalizedBounds& bounds);

// The composer's physical top-left corner beside the selection and its logical size.
struct ComposerPlacement {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t logical_width = kComposerLogicalWidth;
    std::int32_t logical_height = kComposerLogicalHeight;
    std::int32_t physical_width = 0;
    std::int32_t physical_height = 0;
};
ComposerPlacement place_screenshot_composer(const platform::MonitorInfo& monitor,
                                            const desktop::NormalizedBounds& bounds);

nlohmann::json normalized_bounds_json(const desktop::NormalizedBounds& bounds);
nlohmann::json screenshot_window_json(const ScreenshotWindow& window);

// What a failed screenshot question tells the user, from the chat client's error, and whether the
// same capture can be asked again:
// - a picture the service finds too large (its words, or HTTP 413): a smaller region is needed,
//   so a new screenshot; the capture goes;
// - a model that cannot read images (the service names vision, multimodal input, the content type
//   or image input as unsupported): another model is needed; the capture goes;
// - any other refusal with HTTP 400: the service's own words (its JSON error message, or its
//   text); the question may be changed and sent again, so the capture stays;
// - anything else (transport, timeouts, other statuses): the retry text; the capture stays.
struct ScreenshotFailureText {
    std::string text;
    bool capture_kept = false;
};
ScreenshotFailureText screenshot_failure(std::string_view error);

}  // namespace orvane::screenshot_quick_ask
