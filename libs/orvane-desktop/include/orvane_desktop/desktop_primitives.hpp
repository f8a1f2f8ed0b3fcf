#pragma once

// The application in front, bringing an application to the front and confirming it, and the
// windows of other applications. Blocking; nothing is kept between calls but which window was last
// found in front, asked for first the next time (it answers nothing by itself).

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "orvane_desktop/focus_error.hpp"
#include "orvane_desktop/identity.hpp"
#include "platform/app_launcher.hpp"
#include "platform/desktop_windows.hpp"

namespace orvane::desktop {

// The application that owns a window.
struct FrontmostApp {
    std::optional<std::string> platform_identity;  // file name of the executable
    std::optional<std::string> display_name;
    std::optional<std::string> executable_path;
    std::optional<std::uint32_t> process_id;
    std::string platform;
    // The window the application was found by, when it was found by one.
    std::optional<std::uint64_t> window_id;

    friend bool operator==(const FrontmostApp&, const FrontmostApp&) = default;
};

struct DesktopWindowInfo {
    std::string id;  // the window id in decimal
    std::string handleText;
    std::optional<std::string> title;
    FrontmostApp app;
    std::string platform;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool minimized = false;
};

// Never fails: the first non-blank of the display name and the first element of each identity
// list, trimmed, else "Target app".
std::string desktop_app_target_label(const DesktopAppIdentity& identity);

class DesktopPrimitives {
public:
    DesktopPrimitives(platform::DesktopWindows& windows, platform::AppLauncher& launcher)
        : windows_(windows), launcher_(launcher) {}

    FocusResult<FrontmostApp> frontmost_app();
    FocusResult<FrontmostApp> frontmost_app_excluding_self();
    // Answers the executable entry that matched a window, or the desktop id that was launched.
    FocusResult<std::string> activate_desktop_app(const DesktopAppIdentity& identity);
    // Brings forward the topmost window of the first of `pids`, in their order, that has one (a
    // process and then its ancestors: the nearest owner of a window wins). Answers the window's
    // handle text; "No activatable window for " `label` when none of them has a window.
    FocusResult<std::string> activate_window_of_processes(const std::vector<std::uint32_t>& pids,
                                                          const std::string& label);
    // Answers the executable entry that matches the window in front.
    FocusResult<std::string> verify_frontmost_app(const DesktopAppIdentity& identity);
    // The windows of other applications, topmost first (screenshots offer them).
    std::vector<DesktopWindowInfo> list_windows();

    FocusResult<FrontmostApp> describe_window_app(std::uint64_t window);
    FrontmostApp app_of(const platform::WindowFacts& facts) const;
    FrontmostApp app_of(const platform::WindowProcess& process) const;

    platform::DesktopWindows& windows() { return windows_; }

private:
    platform::DesktopWindows& windows_;
    platform::AppLauncher& launcher_;
    // The window frontmost_app_excluding_self last answered; 0 before any.
    std::atomic<std::uint64_t> last_front_{0};
};

}  // namespace orvane::desktop
