#include "orvane_desktop/clipboard_text.hpp"

#include "base/utf8.hpp"
#include "frame_limits.hpp"

namespace orvane::desktop {
namespace {

using Unexpected = std::unexpected<DesktopAppFocusError>;

Unexpected unavailable(const Error& error) { return Unexpected(SelectedTextUnavailable{error.message()}); }

}  // namespace

CaptureResult<void> set_clipboard_image(platform::Clipboard& clipboard, const std::string& png) {
    auto image = decode_capture_png(png);
    if (!image) return std::unexpected(image.error());
    if (!is_valid_frame(image->width, image->height, image->pixels.size()) ||
        !fits_platform_image(image->width, image->height)) {
        return std::unexpected(
            DesktopCaptureError::invalid_image_buffer(image->pixels.size(), image->width, image->height));
    }
    auto encoded = encode_capture_png(image->width, image->height, image->pixels);
    if (!encoded) return std::unexpected(encoded.error());
    if (auto set = clipboard.set_png(std::move(*encoded)); !set) {
        return std::unexpected(DesktopCaptureError::clipboard_image_failed(set.error().message()));
    }
    return {};
}

FocusResult<SelectedTextCapture> capture_selected_text(DesktopPrimitives& primitives, platform::Clipboard& clipboard) {
    auto active = primitives.windows().active_window();
    if (!active || !*active) return Unexpected(FrontmostUnavailable{});
    auto front = primitives.windows().describe(**active);
    if (!front || front->pid == 0) return Unexpected(FrontmostUnavailable{});
    FrontmostApp app = primitives.app_of(*front);

    // Another program's selection (a password manager's, say) is not the front application's.
    auto owner = clipboard.owner(platform::Selection::Primary);
    if (!owner) return unavailable(owner.error());
    if (!*owner) return Unexpected(NoSelectedText{});
    const bool same_client = (*owner)->client_id == front->client_id;
    const bool same_process = (*owner)->pid != 0 && (*owner)->pid == front->pid;
    if (!same_client && !same_process) return Unexpected(NoSelectedText{});

    auto text = clipboard.text(platform::Selection::Primary);
    if (!text) return unavailable(text.error());
    if (!*text || (utf8::is_valid(**text) && utf8::trim_white_space(**text).empty())) {
        return Unexpected(NoSelectedText{});
    }
    return SelectedTextCapture{std::move(**text), std::move(app)};
}

}  // namespace orvane::desktop
