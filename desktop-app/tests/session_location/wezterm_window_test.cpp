// A WezTerm pane comes forward with its window: after the command-line program (a stand-in here,
// WezTerm is not packaged) activates the pane, the checked focus raises the "wezterm-gui" window
// on a private display with a window manager.

#include <gtest/gtest.h>

#include "orvane_desktop/app_focus.hpp"
#include "platform/desktop_backends.hpp"
#include "platform/testing/desktop_fakes.hpp"
#include "session_location/session_locations.hpp"
#include "terminal_test_support.hpp"
#include "x11_fixture.hpp"

namespace orvane::session_location {
namespace {

class WezTermWindow : public desktop::testing::X11Session {};

TEST_F(WezTermWindow, ThePanesWindowComesForward) {
    start_display();
    const fs::path dir = testing::make_temp_dir("orvane-wezterm-gui");
    // A terminal program under WezTerm's process name: the focus finds windows by their process.
    fs::copy_file("/usr/bin/xterm", dir / "wezterm-gui");
    fs::permissions(dir / "wezterm-gui", fs::perms::owner_all);
    start_child((dir / "wezterm-gui").string(), {"-T", "wez-window", "-e", "sleep", "3600"});
    std::uint64_t wez = 0;
    ASSERT_TRUE(eventually([&] {
        const std::string found = run("xdotool", {"search", "--name", "^wez-window$"});
        if (found.empty()) return false;
        wez = std::stoull(found);
        return run("xprop", {"-root", "_NET_CLIENT_LIST"}).find(hex(wez)) != std::string::npos;
    }));
    const std::uint64_t other = start_xterm("other-window");
    run("xdotool", {"windowactivate", "--sync", std::to_string(other)});
    ASSERT_TRUE(eventually([&] { return active_by_xdotool() == other; }));

    testing::write_script(dir / "wezterm", "exit 0\n");
    auto windows = platform::make_x11_desktop_windows(display_);
    platform::fakes::FakeAppLauncher launcher;
    desktop::DesktopPrimitives primitives(*windows, launcher);
    desktop::AppFocus focus(primitives, desktop::steady_focus_clock());
    WezTermDriver driver(testing::machine_with_path(dir, std::make_shared<testing::ShadedFileFacts>()),
                         [&]() -> StepError {
                             auto activated = focus.activate_desktop_app_checked(wezterm_app_identity());
                             if (!activated) return activated.error().message();
                             return std::nullopt;
                         });
    EXPECT_EQ(driver.activate_pane("4", std::nullopt), std::nullopt);
    EXPECT_TRUE(eventually([&] { return active_by_xdotool() == wez; }));
    fs::remove_all(dir);
}

}  // namespace
}  // namespace orvane::session_location
