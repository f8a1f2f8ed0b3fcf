#pragma once

// The user's text when the screenshot question window cannot be shown.

#include <string>
#include <string_view>

namespace orvane::shell {

// "显示截屏窗口失败：" followed directly by the window error's own text.
inline std::string screenshot_window_show_failed_text(std::string_view error) {
    return "\u663e\u793a\u622a\u5c4f\u7a97\u53e3\u5931\u8d25\uff1a" + std::string(error);
}

}  // namespace orvane::shell
