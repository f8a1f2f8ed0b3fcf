#pragma once

// The pointer and the monitors of the desktop.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "platform/screen_rect.hpp"

namespace orvane::platform {

struct CursorPosition {
    double x = 0;
    double y = 0;
};

struct MonitorInfo {
    std::optional<std::string> name;
    ScreenRect bounds;     // physical pixels of the virtual screen
    ScreenRect work_area;  // the part not taken by panels
    double scale_factor = 1.0;
};

// What a dock reserves at the screen's edges (_NET_WM_STRUT_PARTIAL's twelve values: left, right,
// top, bottom, then the start and end of each along its edge), in pixels of the root window.
struct DockStrut {
    std::uint32_t left = 0, right = 0, top = 0, bottom = 0;
    std::uint32_t left_start_y = 0, left_end_y = 0, right_start_y = 0, right_end_y = 0;
    std::uint32_t top_start_x = 0, top_end_x = 0, bottom_start_x = 0, bottom_end_x = 0;
};

// `monitor` less what the docks reserve where they reach into it, on a screen of `screen_width` x
// `screen_height`: the work area where the window manager publishes none.
ScreenRect cut_by_struts(const ScreenRect& monitor, std::uint32_t screen_width, std::uint32_t screen_height,
                         const std::vector<DockStrut>& struts);

// The work area of `monitor` on an X display (`x_display`, an Xlib Display) whose window manager
// publishes no _NET_WORKAREA (i3): the monitor less the struts of the docks on it (a bar). None
// where the window manager publishes one, whose own work area is then the answer.
std::optional<ScreenRect> x11_work_area_from_struts(void* x_display, const ScreenRect& monitor);

class Monitors {
public:
    virtual ~Monitors() = default;
    virtual Result<CursorPosition> cursor_position() = 0;
    virtual Result<std::vector<MonitorInfo>> monitors() = 0;
};

}  // namespace orvane::platform
