#pragma once

// Small steps other operations end a lookup or a call with: a value that went missing becomes a
// fixed text, a failure gets its fixed prefix. Each is a plain function of its input; none keeps
// state or changes what it is given.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace orvane::desktop {

// The screenshot's monitor, looked up again by its id when the selection is confirmed.
inline constexpr std::string_view kScreenshotMonitorGone = "截屏所在显示器已不可用";

template <class Monitor>
std::expected<Monitor, std::string> screenshot_monitor_still_there(std::optional<Monitor> found) {
    if (!found) return std::unexpected(std::string(kScreenshotMonitorGone));
    return std::move(*found);
}

// A keyflow's open-URL step: the opener's failure with the step's prefix.
Result<void> open_url_step_result(Result<void> opened);

}  // namespace orvane::desktop
