/*
 * Gives the whole process one shared instance of each desktop backend, built by its factory on the
 * first call and returned to every later caller.
 */
#include "platform/desktop_backends.hpp"

namespace orvane::platform {

std::shared_ptr<DesktopWindows> shared_desktop_windows() {
    // The language runs this initializer once even when first calls race; if the factory throws,
    // the next call tries again.
    static const std::shared_ptr<DesktopWindows> instance = make_x11_desktop_windows();
    return instance;
}

std::shared_ptr<ScreenCapture> shared_screen_capture() {
    static const std::shared_ptr<ScreenCapture> instance = make_x11_screen_capture();
    return instance;
}

std::shared_ptr<Monitors> shared_monitors() {
    static const std::shared_ptr<Monitors> instance = make_x11_monitors();
    return instance;
}

std::shared_ptr<Clipboard> shared_clipboard() {
    static const std::shared_ptr<Clipboard> instance = make_x11_clipboard();
    return instance;
}

std::shared_ptr<AppLauncher> shared_app_launcher() {
    static const std::shared_ptr<AppLauncher> instance = make_gio_app_launcher();
    // The static keeps its own reference, so the launcher outlives callers that drop theirs, until
    // static destruction at exit.
    return instance;
}

}  // namespace orvane::platform
