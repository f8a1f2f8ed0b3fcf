// The pointer and the monitors of an X display: monitors from RandR 1.5, else Xinerama, else the
// whole screen; each work area is the monitor cut by the window manager's _NET_WORKAREA, or where
// it publishes none (i3) by the docks' struts.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xinerama.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>

#include "platform/desktop_backends.hpp"
#include "platform/monitors.hpp"
#include "x11_connection.hpp"

namespace orvane::platform {
namespace {

// The overlap of two rectangles, worked out in 64 bits because x plus width can pass the 32-bit
// range. For {0, 0, 1920, 1080} and {0, 30, 3840, 1050} the edges come to left 0, top 30, right
// 1920 and bottom 1080, so the result is {0, 30, 1920, 1050}.
ScreenRect intersect(const ScreenRect& a, const ScreenRect& b) {
    const std::int64_t left = std::max<std::int64_t>(a.x, b.x);
    const std::int64_t top = std::max<std::int64_t>(a.y, b.y);
    const std::int64_t right = std::min<std::int64_t>(std::int64_t{a.x} + a.width, std::int64_t{b.x} + b.width);
    const std::int64_t bottom = std::min<std::int64_t>(std::int64_t{a.y} + a.height, std::int64_t{b.y} + b.height);
    // Rectangles that merely touch count as disjoint; monitors() recognises the empty result by
    // its zero width.
    if (right <= left || bottom <= top) return {};
    return {static_cast<std::int32_t>(left), static_cast<std::int32_t>(top), static_cast<std::uint32_t>(right - left),
            static_cast<std::uint32_t>(bottom - top)};
}

// Every strut a window of the display sets, the top-level windows and their children (a window
// manager that frames a dock keeps the property on the dock's own window).
std::vector<DockStrut> read_dock_struts(Display* display) {
    std::vector<DockStrut> struts;
    const Atom partial = x11::atom(display, "_NET_WM_STRUT_PARTIAL");
    const Atom plain = x11::atom(display, "_NET_WM_STRUT");
    const auto read = [&](Window window) {
        auto values = x11::read_longs(display, window, partial, XA_CARDINAL);
        // The values are passed on in the property's own order: four strut sizes, then a start and
        // an end for each edge. A window that has them in full returns here, so its plain strut is
        // not counted a second time.
        if (values.size() >= 12) {
            const auto v = [&](std::size_t i) { return static_cast<std::uint32_t>(values[i]); };
            struts.push_back({v(0), v(1), v(2), v(3), v(4), v(5), v(6), v(7), v(8), v(9), v(10), v(11)});
            return;
        }
        values = x11::read_longs(display, window, plain, XA_CARDINAL);
        if (values.size() >= 4) {
            // A plain strut names no band along its edge, so each band runs from 0 to the largest
            // 32-bit value and cut_by_struts treats it as covering the whole edge.
            constexpr std::uint32_t all = 0xffffffffu;
            const auto v = [&](std::size_t i) { return static_cast<std::uint32_t>(values[i]); };
            struts.push_back({v(0), v(1), v(2), v(3), 0, all, 0, all, 0, all, 0, all});
        }
    };
    const auto children = [&](Window parent) {
        std::vector<Window> out;
        Window root = None, up = None;
        Window* kids = nullptr;
        unsigned count = 0;
        // The list is copied because Xlib's array has to be released with XFree. A failed query,
        // as for a window destroyed meanwhile, or a window without children gives an empty vector.
        if (XQueryTree(display, parent, &root, &up, &kids, &count) && kids) {
            out.assign(kids, kids + count);
            XFree(kids);
        }
        return out;
    };
    for (const Window top : children(DefaultRootWindow(display))) {
        read(top);
        for (const Window inner : children(top)) read(inner);
    }
    return struts;
}

// Both public calls lock the display's mutex before they fetch the connection and hold it until
// they return, so their Xlib requests do not interleave on it.
class X11Monitors final : public Monitors {
public:
    explicit X11Monitors(std::string display) : display_(std::move(display)) {}

    Result<CursorPosition> cursor_position() override {
        std::lock_guard lock(display_.mutex());
        Display* display = ORVANE_TRY(display_.get());
        Window root = None;
        Window child = None;
        int root_x = 0, root_y = 0, x = 0, y = 0;
        unsigned mask = 0;
        if (!XQueryPointer(display, DefaultRootWindow(display), &root, &child, &root_x, &root_y, &x, &y, &mask)) {
            // XQueryPointer also returns False when the pointer is on another screen, so the lost
            // connection has to be ruled out before that is reported.
            if (x11::is_lost(display)) return fail(x11::kNoDisplay);
            return fail("the pointer is on another screen");
        }
        return CursorPosition{static_cast<double>(root_x), static_cast<double>(root_y)};
    }

    Result<std::vector<MonitorInfo>> monitors() override {
        std::lock_guard lock(display_.mutex());
        Display* display = ORVANE_TRY(display_.get());
        const Window root = DefaultRootWindow(display);
        std::vector<MonitorInfo> out;
        int event_base = 0, error_base = 0, major = 0, minor = 0;
        // XRRGetMonitors needs RandR 1.5: version 1.4 is passed over, while 1.5 and 2.0 are
        // accepted.
        if (XRRQueryExtension(display, &event_base, &error_base) && XRRQueryVersion(display, &major, &minor) &&
            (major > 1 || (major == 1 && minor >= 5))) {
            int count = 0;
            if (XRRMonitorInfo* list = XRRGetMonitors(display, root, True, &count)) {
                for (int i = 0; i < count; ++i) {
                    MonitorInfo info;
                    if (list[i].name != None) {
                        if (char* name = XGetAtomName(display, list[i].name)) {
                            info.name = name;
                            XFree(name);
                        }
                    }
                    // Clamped before the cast, since a width of -1 would otherwise turn into
                    // 4294967295.
                    info.bounds = {list[i].x, list[i].y, static_cast<std::uint32_t>(std::max(list[i].width, 0)),
                                   static_cast<std::uint32_t>(std::max(list[i].height, 0))};
                    out.push_back(std::move(info));
                }
                XRRFreeMonitors(list);
            }
        }
        // Each fallback runs only while the list is still empty, so a monitor found by one source
        // is not listed again by the next.
        if (out.empty() && XineramaIsActive(display)) {
            int count = 0;
            if (XineramaScreenInfo* screens = XineramaQueryScreens(display, &count)) {
                for (int i = 0; i < count; ++i) {
                    MonitorInfo info;
                    info.bounds = {screens[i].x_org, screens[i].y_org, static_cast<std::uint32_t>(screens[i].width),
                                   static_cast<std::uint32_t>(screens[i].height)};
                    out.push_back(std::move(info));
                }
                XFree(screens);
            }
        }
        if (out.empty()) {
            const int screen = DefaultScreen(display);
            out.push_back(MonitorInfo{std::nullopt,
                                      {0, 0, static_cast<std::uint32_t>(DisplayWidth(display, screen)),
                                       static_cast<std::uint32_t>(DisplayHeight(display, screen))},
                                      {},
                                      1.0});
        }
        const auto work_area = current_work_area(display);
        // Struts are read only when the window manager publishes no work area, which spares the
        // walk over the window tree and keeps docks from being subtracted twice.
        const std::vector<DockStrut> struts = work_area ? std::vector<DockStrut>{} : read_dock_struts(display);
        const int screen = DefaultScreen(display);
        for (auto& info : out) {
            info.work_area = info.bounds;
            if (work_area) {
                // The published area may span several monitors, so each takes only its own share.
                // One that does not overlap the area at all keeps its full bounds instead of
                // getting an empty work area.
                if (auto cut = intersect(info.bounds, *work_area); cut.width > 0) info.work_area = cut;
            } else if (!struts.empty()) {
                info.work_area = cut_by_struts(info.bounds, static_cast<std::uint32_t>(DisplayWidth(display, screen)),
                                               static_cast<std::uint32_t>(DisplayHeight(display, screen)), struts);
            }
        }
        // Checked last because a connection lost midway makes the queries above come back empty,
        // and the list would then describe monitors that were never read.
        if (x11::is_lost(display)) return fail(x11::kNoDisplay);
        return out;
    }

private:
    static std::optional<ScreenRect> current_work_area(Display* display) {
        const Window root = DefaultRootWindow(display);
        const auto areas = x11::read_longs(display, root, x11::atom(display, "_NET_WORKAREA"), XA_CARDINAL);
        if (areas.size() < 4) return std::nullopt;
        const auto current = x11::read_longs(display, root, x11::atom(display, "_NET_CURRENT_DESKTOP"), XA_CARDINAL);
        std::size_t desktop = current.empty() ? 0 : current[0];
        // _NET_WORKAREA holds four values per desktop. With 8 values and desktop 1 the slice
        // starts at index 4; desktop 2 would need 12 values, so the first desktop's area is used.
        if ((desktop + 1) * 4 > areas.size()) desktop = 0;
        const auto* a = &areas[desktop * 4];
        return ScreenRect{static_cast<std::int32_t>(a[0]), static_cast<std::int32_t>(a[1]),
                          static_cast<std::uint32_t>(a[2]), static_cast<std::uint32_t>(a[3])};
    }

    x11::LazyDisplay display_;
};

}  // namespace

// Moves the monitor's edges inward past the struts that meet it; struts are measured from the
// edges of the whole screen, not of the monitor. With two 1920x1080 monitors side by side and a
// top strut of 30 over x 0 to 1919, the left one becomes {0, 30, 1920, 1050} and the right one,
// starting at x 1920, stays whole.
ScreenRect cut_by_struts(const ScreenRect& monitor, std::uint32_t screen_width, std::uint32_t screen_height,
                         const std::vector<DockStrut>& struts) {
    std::int64_t left = monitor.x, top = monitor.y;
    std::int64_t right = left + monitor.width, bottom = top + monitor.height;
    // A strut's band along its edge meets the monitor's span on that side.
    const auto meets = [](std::int64_t start, std::int64_t end, std::int64_t from, std::int64_t to) {
        // The strut's end is inclusive and the monitor's is exclusive, hence >= on one side and <
        // on the other.
        return start < to && end >= from;
    };
    for (const DockStrut& s : struts) {
        // Struts on one edge do not add up: the deepest wins, so docks of 30 and 50 give a top of
        // 50.
        if (s.top > 0 && meets(s.top_start_x, s.top_end_x, monitor.x, right)) top = std::max<std::int64_t>(top, s.top);
        // On a screen 1440 high a bottom strut of 40 begins at 1400: a monitor reaching 1440 is
        // cut there, while one that ends at 1080 is left as it is.
        if (s.bottom > 0 && meets(s.bottom_start_x, s.bottom_end_x, monitor.x, right))
            bottom = std::min<std::int64_t>(bottom, std::int64_t{screen_height} - s.bottom);
        if (s.left > 0 && meets(s.left_start_y, s.left_end_y, monitor.y, std::int64_t{monitor.y} + monitor.height))
            left = std::max<std::int64_t>(left, s.left);
        if (s.right > 0 && meets(s.right_start_y, s.right_end_y, monitor.y, std::int64_t{monitor.y} + monitor.height))
            right = std::min<std::int64_t>(right, std::int64_t{screen_width} - s.right);
    }
    // A strut that would leave nothing of the monitor (one of another monitor's edge) is not its.
    if (right <= left || bottom <= top) return monitor;
    return {static_cast<std::int32_t>(left), static_cast<std::int32_t>(top), static_cast<std::uint32_t>(right - left),
            static_cast<std::uint32_t>(bottom - top)};
}

// The strut-based work area for callers with their own X connection, which this function neither
// locks nor closes. An empty result means struts do not apply: a null display, a window manager
// that publishes _NET_WORKAREA, or no struts set.
std::optional<ScreenRect> x11_work_area_from_struts(void* x_display, const ScreenRect& monitor) {
    auto* display = static_cast<Display*>(x_display);
    if (!display) return std::nullopt;
    const Window root = DefaultRootWindow(display);
    // The same threshold of four values as in current_work_area(), so both paths agree on when
    // struts take over.
    if (x11::read_longs(display, root, x11::atom(display, "_NET_WORKAREA"), XA_CARDINAL).size() >= 4)
        return std::nullopt;
    const auto struts = read_dock_struts(display);
    if (struts.empty()) return std::nullopt;
    const int screen = DefaultScreen(display);
    return cut_by_struts(monitor, static_cast<std::uint32_t>(DisplayWidth(display, screen)),
                         static_cast<std::uint32_t>(DisplayHeight(display, screen)), struts);
}

std::unique_ptr<Monitors> make_x11_monitors(const std::string& display) {
    return std::make_unique<X11Monitors>(display);
}

}  // namespace orvane::platform
