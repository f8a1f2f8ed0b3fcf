#pragma once

// Display connections of our own X11 backends. Xlib's error handlers are process-wide (the
// toolkit installs its own); one handler here serves every connection opened through this file:
// a protocol error on such a connection is recorded for the code that made the request, and a lost
// connection turns into failed calls instead of ending the program. Errors of every other
// connection go on to whichever handler was there before.

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace orvane::platform::x11 {

// Opens `name` (empty: $DISPLAY) and registers it with the shared handlers; nullptr when there is
// no display.
Display* open_display(const std::string& name);
// Unregisters and closes; safe on a lost connection.
void close_display(Display* display);

// Forgets the errors recorded so far for `display`.
void clear_errors(Display* display);
// Waits for the server to have handled every request sent so far, then tells whether any of them
// failed since the last clear_errors (or take_errors), and forgets them.
bool take_errors(Display* display);
// The connection to the server was lost: every later call on it fails.
bool is_lost(Display* display);

// A window property as stored: its type, unit size and bytes (32-bit units as Xlib hands them,
// one `long` each). Nothing when the window or the property is missing.
struct Property {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;  // units
    std::string bytes;
};
std::optional<Property> read_property(Display* display, Window window, Atom property, Atom type = AnyPropertyType,
                                      bool remove = false);
// A property of 32-bit units (CARDINAL, WINDOW, ATOM) as values.
std::vector<unsigned long> read_longs(Display* display, Window window, Atom property, Atom type);
// The process id a window names (_NET_WM_PID), 0 when absent or when WM_CLIENT_MACHINE names
// another host (the id would then belong to some unrelated local process).
std::uint32_t window_pid(Display* display, Window window);
// This machine's name, as WM_CLIENT_MACHINE would give it.
const std::string& local_host_name();
// Which client made the window: the id without the bits the client chooses.
std::uint64_t client_id(Display* display, Window window);
// The process of the client that made the window, as the server knows it (the X-Resource
// extension); 0 when the server lacks the extension or does not know (a client from another
// machine). It needs no property of the window: Tk sets no _NET_WM_PID.
std::uint32_t client_process(Display* display, Window window);
// The key at the place a UI Events KeyboardEvent code names ("KeyP": right of O on a US
// keyboard, X key code 33 under evdev), whatever the layout labels it: found by the keyboard's
// own names of its keys, so it is the same physical key under every layout and group. 0 when the
// code names no key of the main block (media keys, say) or the keyboard has no such key.
KeyCode keycode_at(Display* display, std::string_view code);
// What the layout prints on a key in the group in force (its plain symbol's name), or "".
std::string key_label_in_layout(Display* display, KeyCode code);
// A text property (WM_NAME and the like, in whatever encoding it was stored) as UTF-8.
std::optional<std::string> text_property_utf8(Display* display, XTextProperty& text);
// A window title as shown: nothing for invalid UTF-8 or white space only.
std::optional<std::string> usable_title(std::optional<std::string> title);
Atom atom(Display* display, const char* name);

// The text every entry point answers when it cannot reach a display.
inline constexpr const char* kNoDisplay = "no X11 display";

// A connection opened on first use and opened again after it was lost. The caller holds
// `mutex()` around every use of the display it gets.
class LazyDisplay {
public:
    explicit LazyDisplay(std::string name) : name_(std::move(name)) {}
    ~LazyDisplay() { close_display(display_); }
    LazyDisplay(const LazyDisplay&) = delete;
    LazyDisplay& operator=(const LazyDisplay&) = delete;

    std::mutex& mutex() { return mutex_; }
    // With mutex() held.
    Result<Display*> get() {
        if (display_ && is_lost(display_)) {
            close_display(display_);
            display_ = nullptr;
        }
        if (!display_) display_ = open_display(name_);
        if (!display_) return fail(kNoDisplay);
        return display_;
    }

private:
    std::string name_;
    std::mutex mutex_;
    Display* display_ = nullptr;
};

}  // namespace orvane::platform::x11
