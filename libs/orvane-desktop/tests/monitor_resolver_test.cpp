// The monitor under the pointer, on scripted monitor layouts.

#include "orvane_desktop/monitor_resolver.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "base/log.hpp"
#include "platform/testing/desktop_fakes.hpp"
#include "platform/testing/log_capture.hpp"

namespace {
using namespace orvane::desktop;
using orvane::platform::CursorPosition;
using orvane::platform::MonitorInfo;
using orvane::platform::fakes::FakeMonitors;

MonitorInfo monitor(std::optional<std::string> name, std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h,
                    std::uint32_t taskbar = 0) {
    return MonitorInfo{std::move(name), {x, y, w, h}, {x, y, w, h - taskbar}, 1.0};
}

struct Case {
    const char* what;
    std::vector<MonitorInfo> monitors;
    CursorPosition cursor;
    std::optional<std::string> chosen;  // by name
};

TEST(MonitorResolver, PicksTheContainingOrNearestMonitor) {
    const Case cases[] = {
        {"boundary belongs to the right monitor",
         {monitor("left", 0, 0, 1920, 1080), monitor("right", 1920, 0, 1920, 1080)},
         {1920, 10},
         "right"},
        {"over the taskbar",
         {monitor("left", 0, 0, 1920, 1080, 40), monitor("right", 1920, 0, 1920, 1080)},
         {100, 1060},
         "left"},
        {"overlap: the first listed",
         {monitor("a", 0, 0, 1920, 1080), monitor("b", 1000, 0, 1920, 1080)},
         {1500, 500},
         "a"},
        {"outside: the nearest", {monitor("a", 0, 0, 100, 100), monitor("b", 300, 0, 100, 100)}, {380, 150}, "b"},
        {"outside: a tie goes to the first",
         {monitor("a", 0, 0, 100, 100), monitor("b", 300, 0, 100, 100)},
         {200, 50},
         "a"},
        {"left of a monitor at negative x",
         {monitor("a", -1920, 0, 1920, 1080), monitor("b", 0, 0, 1920, 1080)},
         {-1, 0},
         "a"},
        {"no monitors", {}, {0, 0}, std::nullopt},
    };
    for (const auto& c : cases) {
        FakeMonitors monitors;
        monitors.cursor = c.cursor;
        monitors.list = c.monitors;
        auto chosen = resolve_monitor_for_cursor(monitors, "Pet");
        if (c.chosen) {
            ASSERT_TRUE(chosen) << c.what;
            EXPECT_EQ(chosen->name, c.chosen) << c.what;
        } else {
            EXPECT_FALSE(chosen) << c.what;
        }
    }
}

TEST(MonitorResolver, UnreadableCursorOrListGivesNoMonitorAndLogs) {
    std::optional<orvane::testing_support::LogCapture> log(std::in_place, orvane::log::Level::debug);
    FakeMonitors monitors;
    monitors.list = {monitor("a", 0, 0, 10, 10)};
    EXPECT_FALSE(resolve_monitor_for_cursor(monitors, "screenshot quick ask"));
    monitors.cursor = CursorPosition{3, 4};
    monitors.list_error = "no X11 display";
    EXPECT_FALSE(resolve_monitor_for_cursor(monitors, "Pet"));
    monitors.list_error.reset();
    monitors.list = {monitor(std::nullopt, 100, 0, 10, 10)};
    ASSERT_TRUE(resolve_monitor_for_cursor(monitors, "Pet"));
    const auto lines = log->messages();
    log.reset();
    const std::vector<std::string> want = {
        "[Dorvik] Failed to read cursor position for screenshot quick ask: the cursor cannot be read",
        "[Dorvik] Pet cursor position: x=3.0, y=4.0",
        "[Dorvik] Pet cursor position: x=3.0, y=4.0",
        "[Dorvik] Pet monitor candidate: id=monitor:100:0:10:10:1.00, name=None, monitor=(100, 0) 10x10, "
        "work_area=(100, 0) 10x10, contains_cursor=false",
        "[Dorvik] No exact Pet monitor match for cursor x=3.0, y=4.0; using nearest monitor "
        "id=monitor:100:0:10:10:1.00 "
        "distance=97.0",
    };
    EXPECT_EQ(lines, want);
}

// The display name is made of the whole monitor; the id of its work area.
TEST(MonitorNames, TheDisplayNameIsTheWholeMonitorTheIdItsWorkArea) {
    const struct {
        MonitorInfo monitor;
        const char* display_name;
        const char* id;
    } rows[] = {
        {{"DP-1", {0, 0, 2560, 1440}, {0, 32, 2560, 1408}, 1.5}, "DP-1:0:0:2560:1440:1.50", "DP-1:0:32:2560:1408:1.50"},
        {{std::nullopt, {-1920, 0, 1920, 1080}, {-1920, 0, 1920, 1040}, 1.0},
         "monitor:-1920:0:1920:1080:1.00",
         "monitor:-1920:0:1920:1040:1.00"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(monitor_display_name(row.monitor), row.display_name);
        EXPECT_EQ(monitor_id(row.monitor), row.id);
    }
}

}  // namespace
