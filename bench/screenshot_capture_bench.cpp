// A screenshot question's capture of a 2560 x 1440 monitor on a private Xvfb display: the frame
// with its checks and the nearest-neighbour preview encoded as PNG (what the overlay waits for),
// against one plain XGetImage of the same rectangle in the same run; and the process's resident
// memory before the capture and after the selection was confirmed (the full frame and the preview
// are let go then, so it should come back to within about 5 MB).
//
// The ratio to read: capture+preview / bare. The bare road only copies the pixels; the capture
// also converts them to RGBA and encodes a 1920 x 1080 PNG.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "platform/desktop_backends.hpp"
#include "platform/process.hpp"
#include "platform/testing/xvfb.hpp"
#include "screenshot_quick_ask/quick_ask_session.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

constexpr orvane::platform::ScreenRect kBenchMonitor{0, 0, 2560, 1440};

struct CaptureDisplay {
    std::unique_ptr<orvane::platform::ProcessSpawner> spawner = orvane::platform::make_process_spawner();
    std::optional<orvane::testing_x::XvfbServer> xvfb;
    CaptureDisplay() {
        auto started = orvane::testing_x::start_xvfb(*spawner, "2560x1440x24");
        if (started) xvfb = std::move(*started);
    }
    ~CaptureDisplay() {
        if (xvfb) xvfb->stop();
    }
};

CaptureDisplay& capture_display() {
    static CaptureDisplay instance;
    return instance;
}

long resident_kb() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// One question from capture to confirmed selection, with the resident memory around it: first
// in the program, before any other frame was held.
void BM_ScreenshotResidentAfterConfirm(benchmark::State& state) {
    if (!capture_display().xvfb) return state.SkipWithError("no display");
    auto screen = orvane::platform::make_x11_screen_capture(capture_display().xvfb->display);
    namespace quick = orvane::screenshot_quick_ask;
    // The first round's figures: glibc's malloc raises its mmap threshold once a large block was
    // freed, so later rounds reuse the heap it keeps and their figures say nothing of the frame.
    long before = -1, holding = 0, after = 0;
    for (auto _ : state) {
        quick::QuickAskSession session({});
        const bool first = before < 0;
        if (first) before = resident_kb();
        auto captured = quick::capture_screenshot_for_quick_ask(*screen, {}, kBenchMonitor);
        if (!captured) return state.SkipWithError(captured.error().c_str());
        quick::QuickAskRecord record;
        record.capture_id = "bench";
        record.frame = std::move(captured->frame);
        record.preview = std::move(captured->preview);
        record.created_at = std::chrono::steady_clock::now();
        session.store_and_mark_open(std::move(record));
        if (first) holding = resident_kb();
        // The monitor lookup fails here (no monitors are given), after the frame has been let go.
        auto confirmed = session.confirm_selection("bench", {0.25, 0.25, 0.25, 0.25});
        benchmark::DoNotOptimize(confirmed);
        if (session.holds_frame()) return state.SkipWithError("the frame was kept");
        if (first) after = resident_kb();
        session.close();
    }
    state.counters["rss_before_kb"] = static_cast<double>(before);
    state.counters["rss_holding_kb"] = static_cast<double>(holding);
    state.counters["rss_after_confirm_kb"] = static_cast<double>(after);
    state.counters["rss_growth_kb"] = static_cast<double>(after - before);
}
BENCHMARK(BM_ScreenshotResidentAfterConfirm)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ScreenshotMonitorBareXGetImage(benchmark::State& state) {
    if (!capture_display().xvfb) return state.SkipWithError("no display");
    Display* display = XOpenDisplay(capture_display().xvfb->display.c_str());
    if (!display) return state.SkipWithError("no display");
    for (auto _ : state) {
        XImage* image = XGetImage(display, DefaultRootWindow(display), kBenchMonitor.x, kBenchMonitor.y,
                                  kBenchMonitor.width, kBenchMonitor.height, AllPlanes, ZPixmap);
        benchmark::DoNotOptimize(image->data);
        XDestroyImage(image);
    }
    XCloseDisplay(display);
}
BENCHMARK(BM_ScreenshotMonitorBareXGetImage)->Unit(benchmark::kMillisecond);

void BM_ScreenshotCaptureWithPreview(benchmark::State& state) {
    if (!capture_display().xvfb) return state.SkipWithError("no display");
    auto screen = orvane::platform::make_x11_screen_capture(capture_display().xvfb->display);
    std::size_t preview_bytes = 0;
    for (auto _ : state) {
        auto captured = orvane::screenshot_quick_ask::capture_screenshot_for_quick_ask(*screen, {}, kBenchMonitor);
        if (!captured) return state.SkipWithError(captured.error().c_str());
        preview_bytes = captured->preview.png.size();
        benchmark::DoNotOptimize(captured->frame.pixels.data());
    }
    state.counters["preview_png_kb"] = static_cast<double>(preview_bytes) / 1024.0;
}
BENCHMARK(BM_ScreenshotCaptureWithPreview)->Unit(benchmark::kMillisecond);

}  // namespace
