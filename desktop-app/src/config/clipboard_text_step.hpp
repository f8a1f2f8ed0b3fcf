#pragma once

// The "clipboard_text" step of a keyflow. It is not available on this platform: the step fails
// every time and the clipboard keeps its content.

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace orvane::config {

inline constexpr std::string_view kClipboardTextStepLabel = "Set clipboard text";

Result<void> run_clipboard_text_step(std::string_view label, std::string rendered_text);

}  // namespace orvane::config
