// The desktop backends against bare in-process Xlib doing the same job, on a private Xvfb display
// with openbox and an xterm in front: the frontmost-application lookup, and a 1920 x 1080 screen
// capture. The ratios to read: frontmost / bare at most 1.5, capture / bare at most 1.2.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "orvane_desktop/desktop_primitives.hpp"
#include "platform/desktop_backends.hpp"
#include "platform/process.hpp"
#include "platform/testing/xvfb.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {
using namespace std::chrono_literals;

// One display for the whole run, with a window manager and an xterm in front.
struct XtermDesktop {
    std::unique_ptr<orvane::platform::ProcessSpawner> spawner = orvane::platform::make_process_spawner();
    std::optional<orvane::testing_x::XvfbServer> xvfb;
    std::vector<std::unique_ptr<orvane::platform::ChildProcess>> children;
    bool ready = false;

    XtermDesktop() {
        xvfb = orvane::testing_x::start_xvfb(*spawner, "1920x1080x24");
        if (!xvfb) return;
        Display* display = XOpenDisplay(xvfb->display.c_str());
        if (!display) return;
        // The xterm only once the window manager runs, so that it is managed and given the focus.
        if (auto wm = orvane::testing_x::start_window_manager(*spawner, xvfb->display)) {
            children.push_back(std::move(wm));
            start("xterm", {"-T", "bench", "-e", "sleep", "3600"});
            ready = wait_for_root_window(display, "_NET_ACTIVE_WINDOW");
        }
        XCloseDisplay(display);
    }

    void start(const std::string& program, std::vector<std::string> args) {
        auto child = spawner->start({.program = program,
                                     .args = std::move(args),
                                     .env_overrides = {{"DISPLAY", xvfb->display}},
                                     .deadline = 3600s});
        if (child) children.push_back(std::move(*child));
    }

    // Polls until the root window's `property` names a window.
    static bool wait_for_root_window(Display* display, const char* property) {
        const Atom name = XInternAtom(display, property, False);
        const auto end = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < end) {
            Atom type;
            int format;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            bool found = false;
            if (XGetWindowProperty(display, DefaultRootWindow(display), name, 0, 1, False, XA_WINDOW, &type, &format,
                                   &count, &after, &data) == Success &&
                count == 1) {
                found = *reinterpret_cast<unsigned long*>(data) != None;
            }
            if (data) XFree(data);
            if (found) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    ~XtermDesktop() {
        for (auto& child : children) child->kill();
    }
};

XtermDesktop& xterm_desktop() {
    static XtermDesktop instance;
    return instance;
}

// Bare Xlib: the active window, its _NET_WM_PID, the executable behind the pid.
void BM_FrontmostBareXlib(benchmark::State& state) {
    if (!xterm_desktop().ready) return state.SkipWithError("no desktop");
    Display* display = XOpenDisplay(xterm_desktop().xvfb->display.c_str());
    const Atom active = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
    for (auto _ : state) {
        Atom type;
        int format;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        XGetWindowProperty(display, DefaultRootWindow(display), active, 0, 1, False, XA_WINDOW, &type, &format, &count,
                           &after, &data);
        const Window window = *reinterpret_cast<unsigned long*>(data);
        XFree(data);
        XGetWindowProperty(display, window, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data);
        const unsigned long pid = *reinterpret_cast<unsigned long*>(data);
        XFree(data);
        std::error_code error;
        auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
        benchmark::DoNotOptimize(exe);
    }
    XCloseDisplay(display);
}
BENCHMARK(BM_FrontmostBareXlib)->Unit(benchmark::kMicrosecond);

void BM_FrontmostApp(benchmark::State& state) {
    if (!xterm_desktop().ready) return state.SkipWithError("no desktop");
    auto windows = orvane::platform::make_x11_desktop_windows(xterm_desktop().xvfb->display);
    auto launcher = orvane::platform::make_gio_app_launcher();
    orvane::desktop::DesktopPrimitives primitives(*windows, *launcher);
    for (auto _ : state) {
        auto front = primitives.frontmost_app();
        if (!front) return state.SkipWithError(front.error().display_text().c_str());
        benchmark::DoNotOptimize(front);
    }
}
BENCHMARK(BM_FrontmostApp)->Unit(benchmark::kMicrosecond);

// Bare Xlib: one XGetImage of the screen, pixels left as the server sent them.
void BM_Capture1080pBareXlib(benchmark::State& state) {
    if (!xterm_desktop().ready) return state.SkipWithError("no desktop");
    Display* display = XOpenDisplay(xterm_desktop().xvfb->display.c_str());
    for (auto _ : state) {
        XImage* image = XGetImage(display, DefaultRootWindow(display), 0, 0, 1920, 1080, AllPlanes, ZPixmap);
        benchmark::DoNotOptimize(image->data);
        XDestroyImage(image);
    }
    XCloseDisplay(display);
}
BENCHMARK(BM_Capture1080pBareXlib)->Unit(benchmark::kMillisecond);

void BM_Capture1080p(benchmark::State& state) {
    if (!xterm_desktop().ready) return state.SkipWithError("no desktop");
    auto capture = orvane::platform::make_x11_screen_capture(xterm_desktop().xvfb->display);
    for (auto _ : state) {
        auto pixels = capture->capture({0, 0, 1920, 1080});
        if (!pixels) return state.SkipWithError(pixels.error().message().c_str());
        benchmark::DoNotOptimize(pixels->pixels.data());
    }
}
BENCHMARK(BM_Capture1080p)->Unit(benchmark::kMillisecond);

}  // namespace
