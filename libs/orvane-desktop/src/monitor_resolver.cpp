/*
 * Finds the monitor under the mouse cursor, or the nearest one when the cursor lies in none. The
 * cursor is read first, then the monitors are tried in list order, ending at the first that
 * contains it. The text helpers feed the ids and the debug log, whose lines are built only when
 * that level is enabled.
 */
#include "orvane_desktop/monitor_resolver.hpp"

#include <cmath>
#include <cstdio>
#include <vector>

#include "base/log.hpp"

namespace orvane::desktop {
namespace {

constexpr std::string_view kMonitorResolverLog = "app_lib::monitor_resolver";

std::string fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// Left and top edges belong to the rectangle, right and bottom ones do not: with x=0 and width
// 1920, 1919.5 is inside and 1920 falls to the neighbour. The sums are taken in double, so they
// cannot wrap as integers.
bool inside(const platform::ScreenRect& r, double x, double y) {
    return x >= r.x && x < static_cast<double>(r.x) + r.width && y >= r.y && y < static_cast<double>(r.y) + r.height;
}

// Zero inside and on the edges. For a 1920x1080 rectangle at the origin, the point (1923, 1084)
// gives dx=3 and dy=4, so 5.
double distance(const platform::ScreenRect& r, double x, double y) {
    const double left = r.x, right = static_cast<double>(r.x) + r.width;
    const double top = r.y, bottom = static_cast<double>(r.y) + r.height;
    const double dx = x < left ? left - x : x > right ? x - right : 0;
    const double dy = y < top ? top - y : y > bottom ? y - bottom : 0;
    return std::sqrt(dx * dx + dy * dy);
}

std::string rect_text(const platform::ScreenRect& r) {
    return "(" + std::to_string(r.x) + ", " + std::to_string(r.y) + ") " + std::to_string(r.width) + "x" +
           std::to_string(r.height);
}

std::string debug_name(const std::optional<std::string>& name) {
    if (!name) return "None";
    std::string quoted;
    for (char c : *name) {
        if (c == '"' || c == '\\') quoted.push_back('\\');
        quoted.push_back(c);
    }
    return "Some(\"" + quoted + "\")";
}

// The name, one rectangle of the monitor and its scale, joined by ":".
std::string named_rect(const platform::MonitorInfo& m, const platform::ScreenRect& r) {
    return m.name.value_or("monitor") + ":" + std::to_string(r.x) + ":" + std::to_string(r.y) + ":" +
           std::to_string(r.width) + ":" + std::to_string(r.height) + ":" + fixed(m.scale_factor, 2);
}

}  // namespace

// Built from the work area, so the id changes when the work area does, even if the monitor's
// bounds stay the same.
std::string monitor_id(const platform::MonitorInfo& m) { return named_rect(m, m.work_area); }

std::string monitor_display_name(const platform::MonitorInfo& m) { return named_rect(m, m.bounds); }

std::optional<platform::MonitorInfo> resolve_monitor_for_cursor(platform::Monitors& monitors, std::string_view label) {
    auto cursor = monitors.cursor_position();
    if (!cursor) {
        log::write(
            log::Level::warn, kMonitorResolverLog,
            "[Dorvik] Failed to read cursor position for " + std::string(label) + ": " + cursor.error().message());
        return std::nullopt;
    }
    const double x = cursor->x;
    const double y = cursor->y;
    if (log::enabled(log::Level::debug)) {
        log::write(log::Level::debug, kMonitorResolverLog,
                   "[Dorvik] " + std::string(label) + " cursor position: x=" + fixed(x, 1) + ", y=" + fixed(y, 1));
    }
    auto list = monitors.monitors();
    if (!list) return std::nullopt;
    std::optional<std::size_t> nearest;
    double nearest_distance = 0;
    for (std::size_t i = 0; i < list->size(); ++i) {
        const auto& m = (*list)[i];
        // Either rectangle counts, so a cursor outside the bounds but within the reported work
        // area is still a match.
        const bool contains = inside(m.bounds, x, y) || inside(m.work_area, x, y);
        if (log::enabled(log::Level::debug)) {
            log::write(log::Level::debug, kMonitorResolverLog,
                       "[Dorvik] " + std::string(label) + " monitor candidate: id=" + monitor_id(m) +
                           ", name=" + debug_name(m.name) + ", monitor=" + rect_text(m.bounds) + ", work_area=" +
                           rect_text(m.work_area) + ", contains_cursor=" + (contains ? "true" : "false"));
        }
        // Moves the entry out of the local list, which is not read again; the log line above must
        // therefore come first.
        if (contains) return std::move((*list)[i]);
        const double d = distance(m.bounds, x, y);
        // Strictly less: of two equally distant monitors the earlier in the list stays chosen.
        if (!nearest || d < nearest_distance) {
            nearest = i;
            nearest_distance = d;
        }
    }
    // Reached only with an empty list, since the first monitor passed over sets `nearest`.
    if (!nearest) return std::nullopt;
    if (log::enabled(log::Level::debug)) {
        log::write(log::Level::debug, kMonitorResolverLog,
                   "[Dorvik] No exact " + std::string(label) + " monitor match for cursor x=" + fixed(x, 1) +
                       ", y=" + fixed(y, 1) + "; using nearest monitor id=" + monitor_id((*list)[*nearest]) +
                       " distance=" + fixed(nearest_distance, 1));
    }
    return std::move((*list)[*nearest]);
}

}  // namespace orvane::desktop
