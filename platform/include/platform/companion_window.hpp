#pragma once

// The companion window: the small frameless window above every other that holds the desktop pet
// and the voice floater. It never takes the focus (the focused window keeps it while the pet and
// the floater are shown) unless it is asked to for a screenshot question, sits on every workspace and stays out of the
// taskbar and pager. Requests are carried out on the window event loop; sizes are logical pixels, positions physical
// ones. A backend that cannot place such a window answers kCompanionUnavailable.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace orvane::platform {

inline constexpr std::string_view kCompanionUnavailable = "not available on this platform";
// How long a window held undrawn waits for its page (see CompanionWindow::hold_undrawn).
inline constexpr int kUndrawnBoundMs = 300;

// A monitor as the desktop reports it: only the work area and the scale enter the placement.
struct CompanionMonitor {
    std::optional<std::string> name;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double scale = 1.0;
    bool operator==(const CompanionMonitor&) const = default;
};

// What the window manager made of a placement: the size `place_and_show` asked for and the size
// the window really has once the window manager has answered, both in physical pixels. A window
// manager with a minimum size for floating windows (i3's 75 x 50) gives a larger window than the
// collapsed pet asks for.
struct CompanionSizeAnswer {
    std::uint32_t asked_width = 0;
    std::uint32_t asked_height = 0;
    std::uint32_t given_width = 0;
    std::uint32_t given_height = 0;
    bool operator==(const CompanionSizeAnswer&) const = default;
};
using CompanionSizeListener = std::function<void(const CompanionSizeAnswer&)>;

class CompanionWindow {
public:
    virtual ~CompanionWindow() = default;
    virtual bool exists() const = 0;
    // Builds the window (hidden, 200 x 220, transparent, undecorated, above, sticky, skipping the
    // taskbar and pager, never focused) showing the companion page.
    virtual Result<void> create() = 0;
    virtual void set_size(double width, double height) = 0;
    // A size in physical pixels, whatever scale the toolkit draws the window at: a window that
    // covers a monitor exactly. A backend without such a scale takes it as it takes `set_size`.
    virtual void set_physical_size(std::uint32_t width, std::uint32_t height) { set_size(width, height); }
    virtual void set_position(std::int32_t x, std::int32_t y) = 0;
    virtual void centre() = 0;
    virtual void show() = 0;
    virtual void hide() = 0;
    // set_size, set_position and show, in that order: the requests of a placement, in one call
    // through a window that forwards to another (the program's slot holds the real one).
    virtual void place_and_show(double width, double height, std::int32_t x, std::int32_t y) {
        set_size(width, height);
        set_position(x, y);
        show();
    }
    // A window that changes size shows what it held at the old size (or nothing) until its page
    // has drawn at the new one: without a compositor that is a black box for a moment. Between
    // `hold_undrawn` and `show_drawn` the window shows nothing while it is placed, sized and
    // mapped as usual, so its page still draws; `show_drawn` puts it on screen as drawn. A window
    // held longer than `kUndrawnBoundMs` is shown anyway, drawn or not, so a page that never answers
    // cannot keep it away. A backend whose windows are composited has nothing to hold.
    virtual void hold_undrawn() {}
    virtual void show_drawn() {}
    // `listener` hears, on the window event loop, what the window manager made of each placement
    // once its answers have come (an empty one hears nothing more). A backend whose windows get
    // the size they ask for tells nothing.
    virtual void on_size_answered(CompanionSizeListener listener) { (void)listener; }
    // The whole window takes the pointer again (the pet may have left it click-through).
    virtual Result<void> clear_input_shape() = 0;
    // For a view the user types into (the screenshot question, an answer typed in the companion
    // feed): the window may take the focus and is given it. `refuse_focus` goes back to never
    // taking it, and a focus the window still holds goes back to the window that had it before.
    virtual Result<void> focus() = 0;
    virtual void refuse_focus() = 0;
    virtual Result<std::vector<CompanionMonitor>> monitors() const = 0;
    virtual std::optional<CompanionMonitor> primary_monitor() const = 0;
    // The monitor under the pointer, or the nearest one.
    virtual std::optional<CompanionMonitor> monitor_at_cursor() const = 0;
};

}  // namespace orvane::platform
