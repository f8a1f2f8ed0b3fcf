// Monitors and the pointer of a private X display: xrandr splits a wide screen in two, xdotool
// moves the pointer, xprop sets the work area a panel would leave.

#include <gtest/gtest.h>

#include "orvane_desktop/monitor_resolver.hpp"
#include "platform/desktop_backends.hpp"
#include "x11_fixture.hpp"

namespace {
using namespace orvane::desktop;
using namespace orvane::desktop::testing;
using orvane::platform::ScreenRect;

// Starts no window manager, so none is there to write a work area of its own over the one the test
// sets.
class X11MonitorsTest : public X11Session {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_display("2000x600x24", /*window_manager=*/false));
        monitors_ = orvane::platform::make_x11_monitors(display_);
        ASSERT_TRUE(monitors_->monitors());  // connected, so the server keeps what the tools set
    }
    std::unique_ptr<orvane::platform::Monitors> monitors_;
};

TEST_F(X11MonitorsTest, ASplitScreenAndThePointer) {
    // The geometry reads width in pixels/millimetres, height in pixels/millimetres, then the
    // offset. This makes the left half, tied to the output "screen".
    ASSERT_TRUE(spawner_
                    ->run({.program = "xrandr",
                           .args = {"--setmonitor", "left", "1000/260x600/160+0+0", "screen"},
                           .env_overrides = {{"DISPLAY", display_}}})
                    .value()
                    .succeeded());
    // The right half starts at x = 1000 and names no output, as the left one already holds
    // "screen".
    ASSERT_TRUE(spawner_
                    ->run({.program = "xrandr",
                           .args = {"--setmonitor", "right", "1000/260x600/160+1000+0", "none"},
                           .env_overrides = {{"DISPLAY", display_}}})
                    .value()
                    .succeeded());
    // One work area covers the whole screen: 570 of its 600 rows, leaving 30 at the bottom as for
    // a panel.
    ASSERT_TRUE(spawner_
                    ->run({.program = "xprop",
                           .args = {"-root", "-f", "_NET_WORKAREA", "32c", "-set", "_NET_WORKAREA", "0,0,2000,570"},
                           .env_overrides = {{"DISPLAY", display_}}})
                    .value()
                    .succeeded());
    auto list = monitors_->monitors();
    ASSERT_TRUE(list) << list.error().message();
    ASSERT_EQ(list->size(), 2u) << run("xrandr", {"--listmonitors"});
    // Keyed by name, so the checks do not depend on the order of the list.
    std::map<std::string, orvane::platform::MonitorInfo> by_name;
    for (const auto& m : *list) by_name[m.name.value_or("")] = m;
    EXPECT_EQ(by_name["left"].bounds, (ScreenRect{0, 0, 1000, 600}));
    EXPECT_EQ(by_name["right"].bounds, (ScreenRect{1000, 0, 1000, 600}));
    // The shared work area is cut to the monitor: columns 1000 to 1999 and rows 0 to 569 remain.
    EXPECT_EQ(by_name["right"].work_area, (ScreenRect{1000, 0, 1000, 570}));
    EXPECT_EQ(by_name["left"].scale_factor, 1.0);

    // Row 590 is inside the right monitor but below its work area, so the pointer must still
    // select that monitor.
    run("xdotool", {"mousemove", "1500", "590"});
    ASSERT_TRUE(eventually([&] {
        auto cursor = monitors_->cursor_position();
        return cursor && cursor->x == 1500 && cursor->y == 590;
    }));
    auto chosen = resolve_monitor_for_cursor(*monitors_, "Pet");
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->name, "right");
    // The id is built from the name, the work area (hence 570, not 600) and the scale with two
    // decimals.
    EXPECT_EQ(monitor_id(*chosen), "right:1000:0:1000:570:1.00");
    // Column 999 is the last one of the left monitor, which tests the edge between the two.
    run("xdotool", {"mousemove", "999", "10"});
    ASSERT_TRUE(eventually([&] {
        auto cursor = monitors_->cursor_position();
        return cursor && cursor->x == 999;
    }));
    EXPECT_EQ(resolve_monitor_for_cursor(*monitors_, "Pet")->name, "left");
}

TEST(NoDisplayMonitors, EveryEntryAnswersItsError) {
    auto monitors = orvane::platform::make_x11_monitors(":9999");
    EXPECT_EQ(monitors->cursor_position().error().message(), "no X11 display");
    EXPECT_EQ(monitors->monitors().error().message(), "no X11 display");
    // With no display there is no monitor to fall back on, so the result is empty.
    EXPECT_FALSE(resolve_monitor_for_cursor(*monitors, "Pet"));
}

}  // namespace
