#pragma once

// The screenshot image put on the clipboard, and the text selected in the application in front.

#include <optional>
#include <string>

#include "orvane_desktop/capture.hpp"
#include "orvane_desktop/desktop_primitives.hpp"
#include "platform/clipboard.hpp"

namespace orvane::desktop {

struct SelectedTextCapture {
    std::string text;  // exactly as selected, untrimmed
    FrontmostApp app;
};

// The clipboard's text is read, written and put back through `platform::Clipboard` itself: a paste
// keeps the clipboard's every form (its snapshot), not only its text.

// Decodes and checks the PNG, then offers it re-encoded: what goes out is always a well-formed
// image within the decoder's limits.
CaptureResult<void> set_clipboard_image(platform::Clipboard& clipboard, const std::string& png);

// The selection (PRIMARY) of the application in front, read only when that application holds it;
// no key is sent and the clipboard is not touched.
FocusResult<SelectedTextCapture> capture_selected_text(DesktopPrimitives& primitives, platform::Clipboard& clipboard);

}  // namespace orvane::desktop
