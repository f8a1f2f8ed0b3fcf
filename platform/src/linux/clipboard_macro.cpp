#include "platform/clipboard_macro.hpp"

namespace orvane::platform {

Result<void> set_clipboard_text_for_macro_step(std::string rendered_text) {
    // Released unread: the step is not available here.
    std::string().swap(rendered_text);
    return fail("Clipboard text macro step is not implemented on Linux");
}

}  // namespace orvane::platform
