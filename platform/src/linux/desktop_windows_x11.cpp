// Windows of the desktop through the window manager's EWMH properties, on a display connection of
// our own.

#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <climits>
#include <cstdlib>

#include <filesystem>
#include <cstdio>

#include "platform/desktop_backends.hpp"
#include "platform/desktop_windows.hpp"
#include "x11_connection.hpp"

namespace orvane::platform {
namespace {

std::optional<std::string> process_executable(std::uint32_t pid) {
    if (pid == 0) return std::nullopt;
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
    if (error || path.empty()) return std::nullopt;
    return path.string();
}

std::string hex_id(std::uint64_t window) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(window));
    return text;
}

class X11DesktopWindows final : public DesktopWindows {
public:
    explicit X11DesktopWindows(std::string display) : display_(std::move(display)) {}

    std::string_view platform_name() const override { return "Linux"; }
    std::uint32_t own_pid() const override { return static_cast<std::uint32_t>(::getpid()); }

    Result<std::optional<std::uint64_t>> active_window() override {
        std::lock_guard lock(display_.mutex());
        Display* display = ORVANE_TRY(display_.get());
        const auto active = x11::read_longs(display, DefaultRootWindow(display),
                                            x11::atom(display, "_NET_ACTIVE_WINDOW"), XA_WINDOW);
        if (x11::is_lost(display)) return fail(x11::kNoDisplay);
        if (active.empty() || active[0] == None) return std::optional<std::uint64_t>{};
        return std::optional<std::uint64_t>{active[0]};
    }

    Result<WindowFacts> describe(std::uint64_t window) override {
        std::lock_guard lock(display_.mutex());
        Display* display = ORVANE_TRY(display_.get());
        return describe_locked(display, window);
    }

    Result<WindowProcess> window_process(std::uint64_t window) override {
        std::lock_guard lock(display_.mutex());
        Display* display = ORVANE_TRY(display_.get());
        // Both properties asked for at once: one round trip instead of two.
        xcb_connection_t* connection = XGetXCBConnection(display);
        const auto pid_cookie = xcb_get_property(connection, 0, static_cast<xcb_window_t>(window),
                                                 static_cast<xcb_atom_t>(x11::atom(display, "_NET_WM_PID")),
                                                 XCB_ATOM_CARDINAL, 0, 1);
        const auto machine_cookie = xcb_get_property(connection, 0, static_cast<xcb_window_t>(window),
                                                     XCB_ATOM_WM_CLIENT_MACHINE, XCB_ATOM_STRING, 0, 256);
        xcb_generic_error_t* error = nullptr;
        xcb_get_property_reply_t* pid_reply = xcb_get_property_reply(connection, pid_cookie, &error);
        std::free(error);
        error = nullptr;
        xcb_get_property_reply_t* machine_reply = xcb_get_property_reply(connection, machine_cookie, &error);
        std::free(error);
        WindowProcess process;
        if (pid_reply && pid_reply->format == 32 && xcb_get_property_value_length(pid_reply) >= 4) {
            process.pid = *static_cast<const std::uint32_t*>(xcb_get_property_value(pid_reply));
        }
        if (process.pid != 0 && machine_reply && machine_reply->format == 8 && machine_reply->type != XCB_NONE) {
            std::string named(static_cast<const char*>(xcb_get_property_value(machine_reply)),
                              static_cast<std::size_t>(xcb_get_property_value_length(machine_reply)));
            if (const auto nul = named.find('\0'); nul != std::string::npos) named.resize(nul);
            if (named != x11::local_host_name()) process.pid = 0;
        }
        std::free(pid_reply);
        std::free(machine_reply);
        if (x11::is_lost(display) || xcb_connection_has_error(connection)) return fail(x11::kNoDisplay);
        process.executable_path = process_executable(process.pid);
        return process;
    }

    Result<std::vector<WindowFacts>> windows_top_first() override {
        std::lock_guard lock(display_.mutex());
        Display* display = ORVANE_TRY(display_.get());
        const Window root = DefaultRootWindow(display);
        auto stacking = x11::read_longs(display, root, x11::atom(display, "_NET_CLIENT_LIST_STACKING"), XA_WINDOW);
        if (x11::is_lost(display)) return fail(x11::kNoDisplay);
        std::vector<WindowFacts> out;
        for (auto it = stacking.rbegin(); it != stacking.rend(); ++it) {
            auto facts = describe_locked(display, *it);
            if (facts) out.push_back(std::move(*facts));  // a window that closed meanwhile is left out
        }
        if (x11::is_lost(display)) return fail(x11::kNoDisplay);
        return out;
    }

    Result<void> activate(std::uint64_t window) override {
        std::lock_guard lock(display_.mutex());
        Display* display = ORVANE_TRY(display_.get());
        const Window root = DefaultRootWindow(display);
        const auto current = x11::read_longs(display, root, x11::atom(display, "_NET_ACTIVE_WINDOW"), XA_WINDOW);
        x11::clear_errors(display);
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = x11::atom(display, "_NET_ACTIVE_WINDOW");
        event.xclient.format = 32;
        event.xclient.data.l[0] = 2;  // the request comes from a pager: no focus-stealing rules
        event.xclient.data.l[1] = CurrentTime;
        event.xclient.data.l[2] = current.empty() ? None : static_cast<long>(current[0]);
        const Status sent = XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
        if (x11::take_errors(display) || sent == 0) return fail("_NET_ACTIVE_WINDOW request failed");
        return {};
    }

private:
    Result<WindowFacts> describe_locked(Display* display, std::uint64_t window) {
        x11::clear_errors(display);
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(display, window, &attributes) == 0) {
            x11::take_errors(display);
            if (x11::is_lost(display)) return fail(x11::kNoDisplay);
            return fail("window " + hex_id(window) + " does not exist");
        }
        WindowFacts facts;
        facts.id = window;
        facts.handle_text = "XID:" + hex_id(window);
        facts.client_id = x11::client_id(display, window);
        facts.title = x11::window_title(display, window);
        XClassHint hint{};
        if (XGetClassHint(display, window, &hint) != 0) {
            if (hint.res_class && *hint.res_class) facts.wm_class = hint.res_class;
            if (hint.res_name) XFree(hint.res_name);
            if (hint.res_class) XFree(hint.res_class);
        }
        facts.pid = x11::window_pid(display, window);
        facts.executable_path = process_executable(facts.pid);
        int x = 0;
        int y = 0;
        Window child = None;
        XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
        facts.x = x;
        facts.y = y;
        facts.width = static_cast<std::uint32_t>(attributes.width);
        facts.height = static_cast<std::uint32_t>(attributes.height);
        const Atom hidden = x11::atom(display, "_NET_WM_STATE_HIDDEN");
        for (unsigned long state : x11::read_longs(display, window, x11::atom(display, "_NET_WM_STATE"), XA_ATOM)) {
            if (state == hidden) facts.minimized = true;
        }
        Window owner = None;
        facts.owned = XGetTransientForHint(display, window, &owner) != 0;
        if (x11::take_errors(display)) {
            if (x11::is_lost(display)) return fail(x11::kNoDisplay);
            return fail("window " + hex_id(window) + " does not exist");
        }
        return facts;
    }

    x11::LazyDisplay display_;
};

}  // namespace

std::unique_ptr<DesktopWindows> make_x11_desktop_windows(const std::string& display) {
    return std::make_unique<X11DesktopWindows>(display);
}

}  // namespace orvane::platform
