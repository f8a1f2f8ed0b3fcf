#pragma once

// The clipboard text step of keyflows. No platform this program runs on offers it yet: the step
// answers with the platform's "not available" error every time and never touches the clipboard.

#include <string>

#include "base/error.hpp"

namespace orvane::platform {

// The rendered text is taken by value and released unread.
Result<void> set_clipboard_text_for_macro_step(std::string rendered_text);

}  // namespace orvane::platform
