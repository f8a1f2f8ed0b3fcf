#pragma once

// The desktop's top-level windows: which one is in front, what each one is, and bringing one to
// the front. Blocking; every call asks the window system again.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace orvane::platform {

// One top-level window of some application.
struct WindowFacts {
    std::uint64_t id = 0;
    std::string handle_text;  // X11: "XID:0x" and the window id in lower-case hexadecimal
    // The connection that made the window (X11: the id without its resource bits); windows of one
    // client share it.
    std::uint64_t client_id = 0;
    std::optional<std::string> title;
    // The class of the application (X11: the class part of WM_CLASS, "XTerm"); nothing when unset.
    std::optional<std::string> wm_class;
    std::uint32_t pid = 0;  // 0: unknown, or a process of another machine
    std::optional<std::string> executable_path;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool minimized = false;
    bool owned = false;  // a dialog or other window that belongs to another window
};

// The process behind a window, the cheap part of WindowFacts.
struct WindowProcess {
    std::uint32_t pid = 0;  // 0: unknown, or a process of another machine
    std::optional<std::string> executable_path;
};

// The window in front with its description.
struct FrontWindow {
    std::optional<std::uint64_t> id;   // nothing when no window has the focus
    std::optional<WindowFacts> facts;  // nothing when the window could not be described
};

// Whether a window showed a text after the paste keys: an application whose input took a text
// shows it at its caret, one that took nothing has no text to draw. A window also draws by itself
// (a caret that blinks, a spinner, a counter, a focus ring): what it drew lately before the keys is
// its own drawing, and drawing there again after them proves nothing; nor does drawing somewhere
// new off the caret's line (a counter gaining a digit, an info bar on a page's paste event). The
// text shows where the caret was and beyond it, so only drawing on the rows of a caret seen
// blinking before the keys proves it; a window with no caret seen proves nothing by drawing.
class DrawingWatch {
public:
    virtual ~DrawingWatch() = default;
    // What the window draws from its opening on is its own drawing, until keys_going_out(); only
    // the last few seconds of it are kept, so a watch opened long before the paste (a result
    // inserted from the floater later) does not count a line edited since as its own.
    // Waits until a caret has been seen blinking lately, or until `deadline`. A window whose focus
    // a held shortcut's keyboard grab took away (Tk, GTK) stops its blink until the grab ends.
    virtual void wait_for_caret(std::chrono::steady_clock::time_point deadline) { (void)deadline; }
    // Ends the moment of the window's own drawing; what it draws from now on is weighed against it.
    virtual void keys_going_out() = 0;
    // Waits until the window has drawn, since keys_going_out(), on the rows of a caret seen
    // blinking before them, somewhere it did not draw by itself lately, or until `deadline`; true
    // when it did.
    virtual bool drawn_by(std::chrono::steady_clock::time_point deadline) = 0;
    // Whether the window's program answers the window manager's ping within `within`: a program
    // busy with what it was given answers none until it is done. None when the window takes no
    // pings.
    virtual std::optional<bool> answers_ping(std::chrono::milliseconds within) {
        (void)within;
        return std::nullopt;
    }
};

class DesktopWindows {
public:
    virtual ~DesktopWindows() = default;
    // The "platform" text of the records built from these windows ("Linux").
    virtual std::string_view platform_name() const = 0;
    // This program's process id.
    virtual std::uint32_t own_pid() const = 0;
    // The window in front; nothing when no window has the focus.
    virtual Result<std::optional<std::uint64_t>> active_window() = 0;
    virtual Result<WindowFacts> describe(std::uint64_t window) = 0;
    // What active_window() and then describe() of its answer would give. `expected` is the window
    // the caller believes in front: a window system that can asks for its description together
    // with the active window, so that when it is in front the answer costs one round trip, not
    // two. Fails only as active_window() does.
    virtual Result<FrontWindow> front_window(std::optional<std::uint64_t> expected) {
        (void)expected;
        auto active = active_window();
        if (!active) return std::unexpected(active.error());
        FrontWindow out{*active, std::nullopt};
        if (out.id) {
            if (auto facts = describe(*out.id)) out.facts = std::move(*facts);
        }
        return out;
    }
    // Only the process of the window: what the frontmost-application lookups need, in one round
    // trip to the window system.
    virtual Result<WindowProcess> window_process(std::uint64_t window) = 0;
    // The application windows, the topmost first.
    virtual Result<std::vector<WindowFacts>> windows_top_first() = 0;
    // Asks the window manager to bring the window to the front, restoring it when minimized. It
    // does not wait for the result.
    virtual Result<void> activate(std::uint64_t window) = 0;
    // A watch of what the window draws; nothing when the window system cannot tell (or the
    // window is gone).
    virtual std::unique_ptr<DrawingWatch> watch_drawing(std::uint64_t window) {
        (void)window;
        return nullptr;
    }
};

}  // namespace orvane::platform
