// The window and activation logic on a scripted desktop.

#include "orvane_desktop/desktop_primitives.hpp"

#include <gtest/gtest.h>

#include "platform/testing/desktop_fakes.hpp"

namespace {
using namespace orvane::desktop;
using orvane::platform::WindowFacts;
using orvane::platform::fakes::FakeAppLauncher;
using orvane::platform::fakes::FakeDesktopWindows;

WindowFacts window(std::uint64_t id, std::uint32_t pid, std::optional<std::string> exe,
                   std::optional<std::string> title = {}) {
    WindowFacts facts;
    facts.id = id;
    facts.handle_text = "XID:0x" + std::to_string(id);
    facts.pid = pid;
    facts.executable_path = std::move(exe);
    facts.title = std::move(title);
    facts.width = 300;
    facts.height = 200;
    return facts;
}

class Primitives : public ::testing::Test {
protected:
    FakeDesktopWindows windows;
    FakeAppLauncher launcher;
    DesktopPrimitives primitives{windows, launcher};
};

TEST_F(Primitives, OwnWindowInFrontIsFrontmostButNotTheExternalOne) {
    windows.windows = {window(1, windows.pid_of_self, "/opt/orvane/orvane"), window(2, 77, "/usr/bin/xterm")};
    windows.windows[1].owned = true;
    windows.windows.push_back(window(3, 88, "/usr/bin/gedit"));
    windows.active = 1;
    auto front = primitives.frontmost_app();
    ASSERT_TRUE(front);
    EXPECT_EQ(front->platform_identity, "orvane");
    EXPECT_EQ(front->process_id, windows.pid_of_self);
    EXPECT_EQ(front->platform, "Linux");
    auto external = primitives.frontmost_app_excluding_self();
    ASSERT_TRUE(external);
    EXPECT_EQ(external->executable_path, "/usr/bin/gedit");  // the owned xterm dialog is passed over

    windows.windows.resize(1);
    auto none = primitives.frontmost_app_excluding_self();
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().display_text(), "Current frontmost app is unavailable");
}

TEST_F(Primitives, AWindowWithoutExecutableStillDescribesItsProcess) {
    windows.windows = {window(5, 99, std::nullopt)};
    windows.active = 5;
    auto front = primitives.frontmost_app();
    ASSERT_TRUE(front);
    EXPECT_EQ(front->process_id, 99u);
    EXPECT_FALSE(front->executable_path);
    EXPECT_FALSE(front->platform_identity);
    windows.active.reset();
    EXPECT_TRUE(primitives.frontmost_app().error().is<FrontmostUnavailable>());
}

TEST_F(Primitives, DesktopIdsAloneAreNotEnough) {
    DesktopAppIdentity identity{.windowsExes = {"  "}, .windowsAppUserModelIds = {"org.a.App.desktop"}};
    launcher.installed = {"org.a.App.desktop"};
    for (auto result : {primitives.activate_desktop_app(identity), primitives.verify_frontmost_app(identity)}) {
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().display_text(), "Desktop app target org.a.App.desktop has no Linux identity");
    }
    EXPECT_TRUE(launcher.launched.empty());
}

TEST_F(Primitives, MismatchNamesTheTrimmedEntriesAndTheActualPath) {
    windows.windows = {window(1, 50, "/usr/bin/xterm")};
    windows.active = 1;
    DesktopAppIdentity identity{.windowsExes = {" Code.exe ", "", "code-insiders.exe"}};
    auto verified = primitives.verify_frontmost_app(identity);
    ASSERT_FALSE(verified);
    EXPECT_EQ(verified.error().display_text(),
              "Frontmost app mismatch: expected Code.exe | code-insiders.exe, got /usr/bin/xterm");
    windows.active.reset();
    EXPECT_EQ(primitives.verify_frontmost_app(identity).error().display_text(),
              "Frontmost app mismatch: expected Code.exe | code-insiders.exe, got unknown");
    windows.active = 1;
    auto ok = primitives.verify_frontmost_app({.windowsExes = {"gedit", " XTerm.exe "}});
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok, "XTerm.exe");
}

TEST_F(Primitives, ActivationRestoresTheTopmostMatchOrLaunchesTheFirstDesktopId) {
    windows.windows = {window(1, 50, "/usr/bin/gedit"), window(2, 60, "/usr/bin/xterm"),
                       window(3, 70, "/usr/bin/xterm")};
    windows.windows[1].minimized = true;
    auto activated = primitives.activate_desktop_app({.windowsExes = {"nothing", " xterm.exe"}});
    ASSERT_TRUE(activated);
    EXPECT_EQ(*activated, "xterm.exe");
    EXPECT_EQ(windows.activated, std::vector<std::uint64_t>{2});
    EXPECT_FALSE(windows.windows[0].minimized);

    launcher.installed = {"org.b.desktop"};
    auto launched = primitives.activate_desktop_app(
        {.windowsExes = {"absent"}, .windowsAppUserModelIds = {" ", " org.b.desktop ", "org.c.desktop"}});
    ASSERT_TRUE(launched);
    EXPECT_EQ(*launched, "org.b.desktop");
    EXPECT_EQ(launcher.launched, std::vector<std::string>{"org.b.desktop"});

    auto failed = primitives.activate_desktop_app(
        {.windowsExes = {"absent"}, .windowsAppUserModelIds = {"org.c.desktop", "org.b.desktop"}, .displayName = "C"});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().display_text(),
              "Failed to activate C: desktop entry launch failed: no installed desktop entry org.c.desktop");

    auto none = primitives.activate_desktop_app({.windowsExes = {"absent"}});
    EXPECT_EQ(none.error().display_text(), "No activatable window for absent");

    windows.activation_error = "_NET_ACTIVE_WINDOW request failed";
    EXPECT_EQ(primitives.activate_desktop_app({.windowsExes = {"gedit"}}).error().display_text(),
              "Failed to activate gedit: _NET_ACTIVE_WINDOW request failed");
}

TEST_F(Primitives, TheNearestProcessWithAWindowIsBroughtForward) {
    windows.windows = {window(1, 70, "/usr/bin/gedit"), window(2, 60, "/usr/bin/xterm"),
                       window(3, 60, "/usr/bin/xterm"), window(4, 50, "/usr/bin/openbox")};
    windows.windows[0].owned = true;
    // A tmux client (90) without a window of its own, its shell (80), the terminal (60) and the
    // session's first process (50): the terminal's topmost window wins over the farther owner.
    auto activated = primitives.activate_window_of_processes({90, 80, 0, 70, 60, 50}, "tmux pane %0");
    ASSERT_TRUE(activated);
    EXPECT_EQ(*activated, "XID:0x2");
    EXPECT_EQ(windows.activated, std::vector<std::uint64_t>{2});

    EXPECT_EQ(primitives.activate_window_of_processes({90, 70}, "tmux pane %0").error().display_text(),
              "No activatable window for tmux pane %0");
    EXPECT_EQ(primitives.activate_window_of_processes({}, "tmux pane %0").error().display_text(),
              "No activatable window for tmux pane %0");
    windows.activation_error = "_NET_ACTIVE_WINDOW request failed";
    EXPECT_EQ(primitives.activate_window_of_processes({50}, "tmux pane %0").error().display_text(),
              "Failed to activate tmux pane %0: _NET_ACTIVE_WINDOW request failed");
}

TEST(TargetLabel, FirstNonBlankCandidateTrimmed) {
    EXPECT_EQ(
        desktop_app_target_label({.macosBundleIds = {" ", "com.real"}, .windowsExes = {"a.exe"}, .displayName = " "}),
        "a.exe");
    EXPECT_EQ(desktop_app_target_label({.windowsAppUserModelIds = {" x.desktop "}}), "x.desktop");
    EXPECT_EQ(desktop_app_target_label({}), "Target app");
}

TEST_F(Primitives, WindowListLeavesOutSmallOwnedAndOwnWindows) {
    windows.windows = {window(1, 50, "/usr/bin/xterm", "shell"),
                       window(2, 51, "/usr/bin/a"),
                       window(3, 52, "/usr/bin/b"),
                       window(4, 53, "/usr/bin/c"),
                       window(5, windows.pid_of_self, "/opt/orvane"),
                       window(6, 0, {})};
    windows.windows[1].width = 23;
    windows.windows[2].width = 24;
    windows.windows[2].height = 24;
    windows.windows[2].minimized = true;
    windows.windows[3].owned = true;
    const auto list = primitives.list_windows();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].title, "shell");
    EXPECT_EQ(list[0].app.display_name, "shell");
    EXPECT_EQ(list[0].id, "1");
    EXPECT_EQ(list[1].title, "b");  // no title: the executable's file name
    EXPECT_EQ(list[1].app.display_name, "b");
    EXPECT_TRUE(list[1].minimized);
    EXPECT_EQ(list[1].platform, "Linux");
}

TEST_F(Primitives, NoDisplayAnswersErrors) {
    windows.unavailable = "no X11 display";
    EXPECT_TRUE(primitives.frontmost_app().error().is<FrontmostUnavailable>());
    EXPECT_TRUE(primitives.frontmost_app_excluding_self().error().is<FrontmostUnavailable>());
    EXPECT_EQ(primitives.verify_frontmost_app({.windowsExes = {"a"}}).error().display_text(),
              "Frontmost app mismatch: expected a, got unknown");
    EXPECT_EQ(primitives.activate_desktop_app({.windowsExes = {"a"}}).error().display_text(),
              "No activatable window for a");
    EXPECT_TRUE(primitives.list_windows().empty());
}

}  // namespace
