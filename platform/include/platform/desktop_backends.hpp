#pragma once

// The desktop backends of this platform, and the one of each kind the program shares.

#include <chrono>
#include <memory>
#include <string>

#include "platform/app_launcher.hpp"
#include "platform/clipboard.hpp"
#include "platform/desktop_windows.hpp"
#include "platform/monitors.hpp"
#include "platform/screen_capture.hpp"

namespace orvane::platform {

// X11 backends on `display` (empty: $DISPLAY). The connection is made on first use: without a
// display each call answers "no X11 display".
std::unique_ptr<DesktopWindows> make_x11_desktop_windows(const std::string& display = {});
// Pixels travel through shared memory when the server offers it (the normal case, and the fast
// one), else through plain requests; tests choose the plain ones to check that road too.
enum class CaptureTransport { SharedMemoryFirst, PlainRequests };
std::unique_ptr<ScreenCapture> make_x11_screen_capture(
    const std::string& display = {}, CaptureTransport transport = CaptureTransport::SharedMemoryFirst);
std::unique_ptr<Monitors> make_x11_monitors(const std::string& display = {});
// Every conversion, each INCR step included, gives up after `conversion_deadline`: an owner that
// does not answer must not hold up the caller. A whole INCR transfer ends within thirty of them,
// and another owner's text is taken up to 256 MiB. Tests of large transfers on a loaded machine
// pass a longer one.
inline constexpr std::chrono::milliseconds kClipboardConversionDeadline{1000};
std::unique_ptr<Clipboard> make_x11_clipboard(
    const std::string& display = {}, std::chrono::milliseconds conversion_deadline = kClipboardConversionDeadline);
// Desktop entries and links through GIO.
std::unique_ptr<AppLauncher> make_gio_app_launcher();

// The program's own instances, each made on the first call (on $DISPLAY) and kept to the end.
std::shared_ptr<DesktopWindows> shared_desktop_windows();
std::shared_ptr<ScreenCapture> shared_screen_capture();
std::shared_ptr<Monitors> shared_monitors();
std::shared_ptr<Clipboard> shared_clipboard();
std::shared_ptr<AppLauncher> shared_app_launcher();

}  // namespace orvane::platform
