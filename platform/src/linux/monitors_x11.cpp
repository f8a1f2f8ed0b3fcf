// The pointer and the monitors of an X display: monitors from RandR 1.5, else Xinerama, else the
// whole screen; each work area is the monitor cut by the window manager's _NET_WORKAREA.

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

ScreenRect intersect(const ScreenRect& a, const ScreenRect& b) {
    const std::int64_t left = std::max<std::int64_t>(a.x, b.x);
    const std::int64_t top = std::max<std::int64_t>(a.y, b.y);
    const std::int64_t right = std::min<std::int64_t>(std::int64_t{a.x} + a.width, std::int64_t{b.x} + b.width);
    const std::int64_t bottom = std::min<std::int64_t>(std::int64_t{a.y} + a.height, std::int64_t{b.y} + b.height);
    if (right <= left || bottom <= top) return {};
    return {static_cast<std::int32_t>(left), static_cast<std::int32_t>(top), static_cast<std::uint32_t>(right - left),
            static_cast<std::uint32_t>(bottom - top)};
}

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
                    info.bounds = {list[i].x, list[i].y, static_cast<std::uint32_t>(std::max(list[i].width, 0)),
                                   static_cast<std::uint32_t>(std::max(list[i].height, 0))};
                    out.push_back(std::move(info));
                }
                XRRFreeMonitors(list);
            }
        }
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
        for (auto& info : out) {
            info.work_area = info.bounds;
            if (work_area) {
                if (auto cut = intersect(info.bounds, *work_area); cut.width > 0) info.work_area = cut;
            }
        }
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
        if ((desktop + 1) * 4 > areas.size()) desktop = 0;
        const auto* a = &areas[desktop * 4];
        return ScreenRect{static_cast<std::int32_t>(a[0]), static_cast<std::int32_t>(a[1]),
                          static_cast<std::uint32_t>(a[2]), static_cast<std::uint32_t>(a[3])};
    }

    x11::LazyDisplay display_;
};

}  // namespace

std::unique_ptr<Monitors> make_x11_monitors(const std::string& display) {
    return std::make_unique<X11Monitors>(display);
}

}  // namespace orvane::platform
