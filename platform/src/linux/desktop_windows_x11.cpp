// Windows of the desktop through the window manager's EWMH properties, on a display connection of
// our own.

#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <cstdlib>
#include <utility>

#include <filesystem>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <type_traits>
#include <cstdio>
#include <vector>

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

// The window's damage (the X Damage extension) on a connection of the watch's own: every drawing
// into the window or a window inside it counts. A toolkit repaints more than it changes (a whole
// line, or the whole widget, for a caret's blink), so the window's own drawing is known by its
// pixels: from the watch's opening to keys_going_out() what was drawn is taken every little while
// and compared with the window's picture, and only the small tiles holding pixels that changed
// (with what windows above uncovered) are its own drawing (XFixes regions). Only the recent own
// drawing is kept: what the window drew a few seconds ago (a line the user edited or scrolled
// since) is where a text may land now. A pasted text lands at the caret, and a caret is known by
// its blink: a narrow column whose pixels change in place again and again. So after the keys only
// drawing on the rows of a caret seen blinking, outside the window's own drawing, counts, where its
// pixels differ from the window's picture at the keys; a page that draws somewhere new after the
// keys (a counter gaining a digit, an info bar, a toast) shows no text, and a window with no caret
// seen proves nothing by drawing.
class X11DrawingWatch final : public DrawingWatch {
public:
    static std::unique_ptr<DrawingWatch> open(const std::string& name, Window window) {
        Display* display = x11::open_display(name);
        if (!display) return nullptr;
        int event_base = 0;
        int error_base = 0;
        int fixes_event = 0;
        int fixes_error = 0;
        if (!XDamageQueryExtension(display, &event_base, &error_base) ||
            !XFixesQueryExtension(display, &fixes_event, &fixes_error)) {
            x11::close_display(display);
            return nullptr;
        }
        int major = 2;
        int minor = 0;
        (void)XFixesQueryVersion(display, &major, &minor);
        x11::clear_errors(display);
        const Damage damage = XDamageCreate(display, window, XDamageReportNonEmpty);
        XDamageSubtract(display, damage, None, None);
        // A part uncovered by a window above (the floater shrinking, a menu closing) is drawn
        // again for that alone: its exposures are the window's own drawing too.
        XSelectInput(display, window, ExposureMask);
        XSync(display, False);
        if (x11::take_errors(display)) {  // no such window
            x11::close_display(display);
            return nullptr;
        }
        std::unique_ptr<X11DrawingWatch> watch(new X11DrawingWatch(display, window, damage, event_base));
        watch->seen_ = watch->whole_picture();
        watch->sampler_ = std::jthread([raw = watch.get()](std::stop_token stop) { raw->sample_until(stop); });
        return watch;
    }
    ~X11DrawingWatch() override {
        stop_sampling();
        forget_picture();
        forget_seen();
        // A damage whose window is gone went with it: the error of its destruction is dropped.
        if (!x11::is_lost(display_)) {
            XDamageDestroy(display_, damage_);
            XFixesDestroyRegion(display_, own_);
            XFixesDestroyRegion(display_, own_older_);
            XFixesDestroyRegion(display_, caret_rows_);
            XFixesDestroyRegion(display_, drawn_region_);
            (void)x11::take_errors(display_);
        }
        x11::close_display(display_);
    }
    X11DrawingWatch(const X11DrawingWatch&) = delete;
    X11DrawingWatch& operator=(const X11DrawingWatch&) = delete;

    void wait_for_caret(std::chrono::steady_clock::time_point deadline) override {
        while (!x11::is_lost(display_)) {
            const auto now = std::chrono::steady_clock::now();
            const auto blinked = last_blink_.load(std::memory_order_relaxed);
            const auto blink = std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(blinked));
            if ((blinked != 0 && now - blink <= 2 * kOwnAge) || now >= deadline) return;
            std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(kLookEvery / 2, deadline - now));
        }
    }

    void keys_going_out() override {
        stop_sampling();
        if (x11::is_lost(display_)) return;
        // What changed since the last look is the window's own too.
        sample();
        XFixesUnionRegion(display_, own_, own_, own_older_);
        mark_caret_rows();
        forget_seen();
        forget_picture();
        picture_ = whole_picture();
        keys_out_ = true;
        drawn_ = false;
    }

    bool drawn_by(std::chrono::steady_clock::time_point deadline) override {
        if (!keys_out_) return false;
        bool first = true;
        while (!drawn_ && !x11::is_lost(display_)) {
            // Once at the start (drawing may have come before any event was read), then at each
            // report of new damage.
            bool damaged = first || damage_waiting_;
            first = false;
            damage_waiting_ = false;
            while (XPending(display_) > 0) {
                XEvent event;
                XNextEvent(display_, &event);
                damaged = damaged || event.type == event_base_ + XDamageNotify;
                own_exposure(event);
            }
            if (damaged) drawn_ = drew_elsewhere();
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
            if (drawn_ || left <= 0) break;
            pollfd ready{ConnectionNumber(display_), POLLIN, 0};
            (void)::poll(&ready, 1, static_cast<int>(left));
        }
        return drawn_;
    }

    std::optional<bool> answers_ping(std::chrono::milliseconds within) override {
        if (x11::is_lost(display_)) return std::nullopt;
        const Atom protocols = XInternAtom(display_, "WM_PROTOCOLS", False);
        const Atom ping = XInternAtom(display_, "_NET_WM_PING", False);
        x11::clear_errors(display_);
        Atom* offered = nullptr;
        int count = 0;
        bool takes_ping = false;
        if (XGetWMProtocols(display_, window_, &offered, &count)) {
            for (int i = 0; i < count; ++i) takes_ping = takes_ping || offered[i] == ping;
            XFree(offered);
        }
        if (x11::take_errors(display_) || !takes_ping) return std::nullopt;
        const Window root = DefaultRootWindow(display_);
        if (!root_watched_) {
            // The answer goes to the root window, to whoever watches its children there.
            XWindowAttributes attributes;
            XGetWindowAttributes(display_, root, &attributes);
            XSelectInput(display_, root, attributes.your_event_mask | SubstructureNotifyMask);
            root_watched_ = true;
        }
        XEvent request{};
        request.xclient.type = ClientMessage;
        request.xclient.window = window_;
        request.xclient.message_type = protocols;
        request.xclient.format = 32;
        request.xclient.data.l[0] = static_cast<long>(ping);
        request.xclient.data.l[1] = static_cast<long>(++ping_stamp_);
        request.xclient.data.l[2] = static_cast<long>(window_);
        XSendEvent(display_, window_, False, NoEventMask, &request);
        XFlush(display_);
        const auto deadline = std::chrono::steady_clock::now() + within;
        while (!x11::is_lost(display_)) {
            while (XPending(display_) > 0) {
                XEvent event;
                XNextEvent(display_, &event);
                own_exposure(event);
                if (event.type == event_base_ + XDamageNotify) damage_waiting_ = true;
                if (event.type == ClientMessage && event.xclient.message_type == protocols &&
                    static_cast<Atom>(event.xclient.data.l[0]) == ping &&
                    static_cast<unsigned long>(event.xclient.data.l[1]) == ping_stamp_ &&
                    static_cast<Window>(event.xclient.data.l[2]) == window_)
                    return true;
            }
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
            if (left <= 0) break;
            pollfd ready{ConnectionNumber(display_), POLLIN, 0};
            (void)::poll(&ready, 1, static_cast<int>(left));
        }
        return false;
    }

private:
    // Pixels, the ends excluded.
    struct Box {
        int x0;
        int y0;
        int x1;
        int y1;
    };
    struct Caret {
        Box box;
        int changes;
        std::chrono::steady_clock::time_point last_change;
    };

    X11DrawingWatch(Display* display, Window window, Damage damage, int event_base)
        : display_(display),
          window_(window),
          damage_(damage),
          own_(XFixesCreateRegion(display, nullptr, 0)),
          own_older_(XFixesCreateRegion(display, nullptr, 0)),
          caret_rows_(XFixesCreateRegion(display, nullptr, 0)),
          drawn_region_(XFixesCreateRegion(display, nullptr, 0)),
          event_base_(event_base) {}

    void forget_picture() {
        if (picture_) XDestroyImage(picture_);
        picture_ = nullptr;
    }
    void forget_seen() {
        if (seen_) XDestroyImage(seen_);
        seen_ = nullptr;
    }

    // The window's picture as it shows now; none when it is not shown.
    XImage* whole_picture() {
        XImage* image = nullptr;
        x11::clear_errors(display_);
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display_, window_, &attributes) && attributes.map_state == IsViewable) {
            image = XGetImage(display_, window_, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
        }
        (void)x11::take_errors(display_);
        return image;
    }

    // Before the keys the watch looks every little while: a caret that blinks, a spinner that turns,
    // changes its pixels between two looks.
    void sample_until(std::stop_token stop) {
        std::mutex mutex;
        std::unique_lock lock(mutex);
        while (!stop.stop_requested() && !x11::is_lost(display_)) {
            sample();
            (void)wake_.wait_for(lock, stop, kLookEvery, [] { return false; });
        }
    }

    void stop_sampling() {
        if (!sampler_.joinable()) return;
        sampler_.request_stop();
        sampler_.join();
    }

    // Takes what was drawn since the last look; the tiles of it whose pixels changed are the
    // window's own drawing.
    void sample() {
        const auto now = std::chrono::steady_clock::now();
        if (now - generation_since_ >= kOwnAge) forget_older(now);
        drop_events();
        const XserverRegion gathered = XFixesCreateRegion(display_, nullptr, 0);
        XDamageSubtract(display_, damage_, None, gathered);
        int count = 0;
        XRectangle* rectangles = XFixesFetchRegion(display_, gathered, &count);
        XFixesDestroyRegion(display_, gathered);
        // What changed in this look, pixel by pixel, over the box of all that was drawn.
        Box drawn{INT_MAX, INT_MAX, INT_MIN, INT_MIN};
        for (int i = 0; i < count; ++i)
            drawn = joined(drawn, Box{rectangles[i].x, rectangles[i].y, rectangles[i].x + rectangles[i].width,
                                      rectangles[i].y + rectangles[i].height});
        std::vector<char> pixels;
        if (count > 0) pixels.assign(static_cast<std::size_t>(drawn.x1 - drawn.x0) * (drawn.y1 - drawn.y0), 0);
        std::vector<XRectangle> own;
        for (int i = 0; i < count; ++i) changed_part(rectangles[i], own, drawn, pixels);
        if (rectangles) XFree(rectangles);
        if (count > 0) note_carets(drawn, pixels, now);
        if (own.empty()) return;
        const XserverRegion changed = XFixesCreateRegion(display_, own.data(), static_cast<int>(own.size()));
        XFixesUnionRegion(display_, own_, own_, changed);
        XFixesDestroyRegion(display_, changed);
    }

    // The own drawing of the generation before the last is forgotten, and so is a caret that has
    // not blinked for as long.
    void forget_older(std::chrono::steady_clock::time_point now) {
        std::swap(own_, own_older_);
        XFixesSetRegion(display_, own_, nullptr, 0);
        generation_since_ = now;
        std::erase_if(carets_, [&](const Caret& caret) { return now - caret.last_change > 2 * kOwnAge; });
    }

    static Box joined(const Box& a, const Box& b) {
        return Box{std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
    }

    // A caret's blink changes a narrow column alone: on each of its rows the changed pixels form
    // a short run with unchanged pixels on both sides, at the same place from row to row. Each
    // such column of one look is noted; the same column changing again is a blink.
    void note_carets(const Box& drawn, const std::vector<char>& changed, std::chrono::steady_clock::time_point now) {
        const int width = drawn.x1 - drawn.x0;
        const int height = drawn.y1 - drawn.y0;
        // The columns still growing: the run's place and the row they began at.
        std::vector<Box> growing;
        std::vector<Box> next;
        const auto close = [&](const Box& column) {
            if (caret_like(column)) note_caret(column, now);
        };
        for (int y = 0; y <= height; ++y) {
            next.clear();
            const char* row = y < height ? changed.data() + static_cast<std::ptrdiff_t>(y) * width : nullptr;
            for (int x = 0; row && x < width;) {
                if (!row[x]) {
                    ++x;
                    continue;
                }
                int end = x;
                while (end < width && row[end]) ++end;
                if (end - x <= kCaretWidest) {
                    Box run{drawn.x0 + x, drawn.y0 + y, drawn.x0 + end, drawn.y0 + y + 1};
                    for (Box& column : growing) {
                        if (column.x0 == run.x0 && column.x1 == run.x1 && column.y1 == run.y0) {
                            run.y0 = column.y0;
                            column.y1 = INT_MIN;  // carried on
                            break;
                        }
                    }
                    next.push_back(run);
                }
                x = end;
            }
            for (const Box& column : growing) {
                if (column.y1 != INT_MIN) close(column);
            }
            std::swap(growing, next);
        }
    }

    static bool caret_like(const Box& box) {
        const int width = box.x1 - box.x0;
        const int height = box.y1 - box.y0;
        return width >= 1 && width <= kCaretWidest && height >= kCaretShortest && height <= kCaretTallest &&
               height >= 3 * width;
    }

    void note_caret(const Box& box, std::chrono::steady_clock::time_point now) {
        const auto near = [](int a, int b) { return std::abs(a - b) <= 1; };
        for (Caret& caret : carets_) {
            if (near(caret.box.x0, box.x0) && near(caret.box.x1, box.x1) && near(caret.box.y0, box.y0) &&
                near(caret.box.y1, box.y1)) {
                ++caret.changes;
                caret.last_change = now;
                last_blink_.store(now.time_since_epoch().count(), std::memory_order_relaxed);
                return;
            }
        }
        if (carets_.size() >= kMostCarets) carets_.erase(carets_.begin());
        carets_.push_back(Caret{box, 1, now});
    }

    // The rows of each caret seen blinking lately, across the window: the text lands on the
    // caret's line and runs on from it (or shifts it, when the input scrolls).
    void mark_caret_rows() {
        const auto now = std::chrono::steady_clock::now();
        std::vector<XRectangle> rows;
        for (const Caret& caret : carets_) {
            if (caret.changes < 2 || now - caret.last_change > 2 * kOwnAge) continue;
            const int top = std::max(0, caret.box.y0 - kCaretRowMargin);
            const int bottom = caret.box.y1 + kCaretRowMargin;
            rows.push_back(XRectangle{0, static_cast<short>(top), static_cast<unsigned short>(SHRT_MAX),
                                      static_cast<unsigned short>(bottom - top)});
        }
        XFixesSetRegion(display_, caret_rows_, rows.empty() ? nullptr : rows.data(), static_cast<int>(rows.size()));
    }

    // The tiles of `area` holding pixels that differ from what was seen there, each with a small
    // margin (a glyph's edge, a caret's shadow): a focus ring's change is its border, not what it
    // surrounds. The whole area when it cannot be compared.
    void changed_part(const XRectangle& area, std::vector<XRectangle>& own, const Box& drawn,
                      std::vector<char>& changed) {
        const int x0 = area.x;
        const int y0 = area.y;
        const int x1 = static_cast<int>(area.x) + area.width;
        const int y1 = static_cast<int>(area.y) + area.height;
        if (!seen_ || x0 < 0 || y0 < 0 || x1 > seen_->width || y1 > seen_->height || x1 <= x0 || y1 <= y0 ||
            seen_->bits_per_pixel % 8 != 0) {
            own.push_back(area);
            return;
        }
        x11::clear_errors(display_);
        XImage* now = XGetImage(display_, window_, x0, y0, static_cast<unsigned>(x1 - x0),
                                static_cast<unsigned>(y1 - y0), AllPlanes, ZPixmap);
        (void)x11::take_errors(display_);
        if (!now || now->bits_per_pixel != seen_->bits_per_pixel) {
            if (now) XDestroyImage(now);
            own.push_back(area);
            return;
        }
        const int pixel = seen_->bits_per_pixel / 8;
        const int first_column = x0 / kOwnTile;
        const int first_row = y0 / kOwnTile;
        const int columns = (x1 - 1) / kOwnTile - first_column + 1;
        const int rows = (y1 - 1) / kOwnTile - first_row + 1;
        std::vector<char> touched(static_cast<std::size_t>(columns * rows), 0);
        const int drawn_width = drawn.x1 - drawn.x0;
        for (int y = 0; y < y1 - y0; ++y) {
            char* before = seen_->data + static_cast<std::ptrdiff_t>(y0 + y) * seen_->bytes_per_line + x0 * pixel;
            const char* after = now->data + static_cast<std::ptrdiff_t>(y) * now->bytes_per_line;
            const int row = (y0 + y) / kOwnTile - first_row;
            for (int x = 0; x < x1 - x0; ++x) {
                if (std::memcmp(before + x * pixel, after + x * pixel, static_cast<std::size_t>(pixel)) == 0) continue;
                touched[static_cast<std::size_t>(row * columns + (x0 + x) / kOwnTile - first_column)] = 1;
                changed[static_cast<std::size_t>(y0 + y - drawn.y0) * drawn_width + (x0 + x - drawn.x0)] = 1;
            }
            std::memcpy(before, after, static_cast<std::size_t>((x1 - x0) * pixel));
        }
        XDestroyImage(now);
        for (int row = 0; row < rows; ++row) {
            for (int column = 0; column < columns; ++column) {
                if (!touched[static_cast<std::size_t>(row * columns + column)]) continue;
                const int left = std::max(0, (first_column + column) * kOwnTile - kOwnMargin);
                const int top = std::max(0, (first_row + row) * kOwnTile - kOwnMargin);
                const int right = std::min(seen_->width, (first_column + column + 1) * kOwnTile + kOwnMargin);
                const int bottom = std::min(seen_->height, (first_row + row + 1) * kOwnTile + kOwnMargin);
                own.push_back(XRectangle{static_cast<short>(left), static_cast<short>(top),
                                         static_cast<unsigned short>(right - left),
                                         static_cast<unsigned short>(bottom - top)});
            }
        }
    }

    // Before the keys only exposures matter: damage is gathered by the sampling.
    void drop_events() {
        while (XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            own_exposure(event);
        }
    }

    void own_exposure(const XEvent& event) {
        if (event.type != Expose) return;
        XRectangle area{static_cast<short>(event.xexpose.x), static_cast<short>(event.xexpose.y),
                        static_cast<unsigned short>(event.xexpose.width),
                        static_cast<unsigned short>(event.xexpose.height)};
        const XserverRegion exposed = XFixesCreateRegion(display_, &area, 1);
        XFixesUnionRegion(display_, own_, own_, exposed);
        XFixesDestroyRegion(display_, exposed);
    }

    // Takes what was drawn since the last taking; true when some of it lies on a caret's rows,
    // outside the window's own drawing, and shows other pixels than the picture at the keys did.
    // The server reports damage again once it is taken.
    bool drew_elsewhere() {
        XDamageSubtract(display_, damage_, None, drawn_region_);
        XFixesIntersectRegion(display_, drawn_region_, drawn_region_, caret_rows_);
        XFixesSubtractRegion(display_, drawn_region_, drawn_region_, own_);
        int count = 0;
        XRectangle* rectangles = XFixesFetchRegion(display_, drawn_region_, &count);
        bool changed = false;
        for (int i = 0; i < count && !changed; ++i) changed = differs(rectangles[i]);
        if (rectangles) XFree(rectangles);
        return changed;
    }

    // Whether the window shows other pixels in `area` than its picture at the keys; without a
    // picture any drawing counts.
    bool differs(const XRectangle& area) {
        if (!picture_) return true;
        const int x0 = std::max(0, static_cast<int>(area.x));
        const int y0 = std::max(0, static_cast<int>(area.y));
        const int x1 = std::min(picture_->width, static_cast<int>(area.x) + area.width);
        const int y1 = std::min(picture_->height, static_cast<int>(area.y) + area.height);
        if (x1 <= x0 || y1 <= y0) return false;  // outside the window as it was: nothing to compare
        x11::clear_errors(display_);
        XImage* now = XGetImage(display_, window_, x0, y0, static_cast<unsigned>(x1 - x0),
                                static_cast<unsigned>(y1 - y0), AllPlanes, ZPixmap);
        (void)x11::take_errors(display_);
        if (!now) return true;  // resized or gone: it changed
        bool changed = now->bits_per_pixel != picture_->bits_per_pixel;
        const int bytes = (x1 - x0) * picture_->bits_per_pixel / 8;
        for (int y = 0; y < y1 - y0 && !changed; ++y) {
            const char* before = picture_->data + static_cast<std::ptrdiff_t>(y0 + y) * picture_->bytes_per_line +
                                 x0 * picture_->bits_per_pixel / 8;
            const char* after = now->data + static_cast<std::ptrdiff_t>(y) * now->bytes_per_line;
            changed = std::memcmp(before, after, static_cast<std::size_t>(bytes)) != 0;
        }
        XDestroyImage(now);
        return changed;
    }

    Display* display_;
    Window window_;
    Damage damage_;
    // The window's own drawing since the generation began, and in the generation before.
    XserverRegion own_;
    XserverRegion own_older_;
    XserverRegion caret_rows_;
    XserverRegion drawn_region_;
    std::chrono::steady_clock::time_point generation_since_ = std::chrono::steady_clock::now();
    std::vector<Caret> carets_;
    // When a caret last blinked (its column changed again), for wait_for_caret() while sampling.
    std::atomic<std::chrono::steady_clock::rep> last_blink_{0};  // none yet
    int event_base_;
    XImage* picture_ = nullptr;
    // What the window showed at the last look before the keys.
    XImage* seen_ = nullptr;
    static constexpr std::chrono::milliseconds kLookEvery{50};
    static constexpr int kOwnTile = 16;
    static constexpr int kOwnMargin = 2;
    // Own drawing is kept for one to two generations of this length.
    static constexpr std::chrono::milliseconds kOwnAge{1500};
    // A caret: a column at most this wide, as tall as a line of text.
    static constexpr int kCaretWidest = 4;
    static constexpr int kCaretShortest = 8;
    static constexpr int kCaretTallest = 80;
    // How far above and below a caret the text's glyphs may reach.
    static constexpr int kCaretRowMargin = 4;
    static constexpr std::size_t kMostCarets = 32;
    std::condition_variable_any wake_;
    std::jthread sampler_;
    unsigned long ping_stamp_ = 0x4f52;
    bool root_watched_ = false;
    bool damage_waiting_ = false;
    bool keys_out_ = false;
    bool drawn_ = false;
};

class X11DesktopWindows final : public DesktopWindows {
public:
    explicit X11DesktopWindows(std::string display) : name_(display), display_(std::move(display)) {}

    std::unique_ptr<DrawingWatch> watch_drawing(std::uint64_t window) override {
        return X11DrawingWatch::open(name_, static_cast<Window>(window));
    }

    std::string_view platform_name() const override { return "Linux"; }
    std::uint32_t own_pid() const override { return static_cast<std::uint32_t>(::getpid()); }

    Result<std::optional<std::uint64_t>> active_window() override {
        std::lock_guard lock(display_.mutex());
        Display* display = ORVANE_TRY(display_.get());
        const auto active =
            x11::read_longs(display, DefaultRootWindow(display), x11::atom(display, "_NET_ACTIVE_WINDOW"), XA_WINDOW);
        if (x11::is_lost(display)) return fail(x11::kNoDisplay);
        if (active.empty() || active[0] == None) return std::optional<std::uint64_t>{};
        return std::optional<std::uint64_t>{active[0]};
    }

    Result<WindowFacts> describe(std::uint64_t window) override {
        std::lock_guard lock(display_.mutex());
        Display* display = ORVANE_TRY(display_.get());
        return describe_locked(display, window);
    }

    Result<FrontWindow> front_window(std::optional<std::uint64_t> expected) override {
        std::lock_guard lock(display_.mutex());
        Display* display = ORVANE_TRY(display_.get());
        xcb_connection_t* connection = XGetXCBConnection(display);
        // The active window asked for first; the expected window's description goes out behind it
        // and the first reply read waits for both.
        const auto active_cookie =
            xcb_get_property(connection, 0, static_cast<xcb_window_t>(DefaultRootWindow(display)),
                             static_cast<xcb_atom_t>(x11::atom(display, "_NET_ACTIVE_WINDOW")), XCB_ATOM_WINDOW, 0, 1);
        std::optional<Result<WindowFacts>> described;
        if (expected) described = describe_locked(display, *expected);
        xcb_generic_error_t* error = nullptr;
        xcb_get_property_reply_t* reply = xcb_get_property_reply(connection, active_cookie, &error);
        std::free(error);
        std::optional<std::uint64_t> active;
        if (reply && reply->type == XCB_ATOM_WINDOW && reply->format == 32 &&
            xcb_get_property_value_length(reply) >= 4) {
            const auto id = *static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
            if (id != XCB_NONE) active = id;
        }
        std::free(reply);
        if (x11::is_lost(display) || xcb_connection_has_error(connection)) return fail(x11::kNoDisplay);
        FrontWindow out{active, std::nullopt};
        if (!active) return out;
        if (!described || *active != *expected) described = describe_locked(display, *active);
        if (*described) out.facts = std::move(**described);
        return out;
    }

    Result<WindowProcess> window_process(std::uint64_t window) override {
        std::lock_guard lock(display_.mutex());
        Display* display = ORVANE_TRY(display_.get());
        // Both properties asked for at once: one round trip instead of two.
        xcb_connection_t* connection = XGetXCBConnection(display);
        const auto pid_cookie =
            xcb_get_property(connection, 0, static_cast<xcb_window_t>(window),
                             static_cast<xcb_atom_t>(x11::atom(display, "_NET_WM_PID")), XCB_ATOM_CARDINAL, 0, 1);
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
        const bool named_pid = pid_reply && pid_reply->type != XCB_NONE;
        std::free(pid_reply);
        std::free(machine_reply);
        if (!named_pid) process.pid = x11::client_process(display, static_cast<Window>(window));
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
    // Every request goes out before the first reply is read: one round trip to the server for
    // the whole description rather than one per property, as this runs on the way of every paste.
    Result<WindowFacts> describe_locked(Display* display, std::uint64_t window) {
        xcb_connection_t* connection = XGetXCBConnection(display);
        const auto w = static_cast<xcb_window_t>(window);
        const auto property = [&](xcb_atom_t name, xcb_atom_t type, std::uint32_t longs) {
            return xcb_get_property(connection, 0, w, name, type, 0, longs);
        };
        constexpr std::uint32_t kLong = 1u << 20;  // in 32-bit units: any real property
        const auto any = static_cast<xcb_atom_t>(XCB_GET_PROPERTY_TYPE_ANY);
        const auto geometry_cookie = xcb_get_geometry(connection, w);
        const auto net_name_cookie = property(static_cast<xcb_atom_t>(x11::atom(display, "_NET_WM_NAME")),
                                              static_cast<xcb_atom_t>(x11::atom(display, "UTF8_STRING")), kLong);
        const auto name_cookie = property(XCB_ATOM_WM_NAME, any, kLong);
        const auto class_cookie = property(XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, kLong);
        const auto pid_cookie =
            property(static_cast<xcb_atom_t>(x11::atom(display, "_NET_WM_PID")), XCB_ATOM_CARDINAL, 1);
        const auto machine_cookie = property(XCB_ATOM_WM_CLIENT_MACHINE, XCB_ATOM_STRING, kLong);
        const auto state_cookie =
            property(static_cast<xcb_atom_t>(x11::atom(display, "_NET_WM_STATE")), XCB_ATOM_ATOM, kLong);
        const auto transient_cookie = property(XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 1);
        const auto position_cookie =
            xcb_translate_coordinates(connection, w, static_cast<xcb_window_t>(DefaultRootWindow(display)), 0, 0);
        const auto hidden = static_cast<xcb_atom_t>(x11::atom(display, "_NET_WM_STATE_HIDDEN"));

        bool failed = false;
        const auto take = [&](auto reply_function, auto cookie) {
            xcb_generic_error_t* error = nullptr;
            auto* reply = reply_function(connection, cookie, &error);
            if (error) failed = true;
            std::free(error);
            return std::unique_ptr<std::remove_pointer_t<decltype(reply)>, decltype(&std::free)>(reply, &std::free);
        };
        auto geometry = take(xcb_get_geometry_reply, geometry_cookie);
        auto net_name = take(xcb_get_property_reply, net_name_cookie);
        auto name = take(xcb_get_property_reply, name_cookie);
        auto klass = take(xcb_get_property_reply, class_cookie);
        auto pid = take(xcb_get_property_reply, pid_cookie);
        auto machine = take(xcb_get_property_reply, machine_cookie);
        auto state = take(xcb_get_property_reply, state_cookie);
        auto transient = take(xcb_get_property_reply, transient_cookie);
        auto position = take(xcb_translate_coordinates_reply, position_cookie);
        if (x11::is_lost(display) || xcb_connection_has_error(connection)) return fail(x11::kNoDisplay);
        if (failed || !geometry || !position) return fail("window " + hex_id(window) + " does not exist");

        const auto bytes_of = [](const xcb_get_property_reply_t& reply) {
            return std::string(static_cast<const char*>(xcb_get_property_value(&reply)),
                               static_cast<std::size_t>(xcb_get_property_value_length(&reply)) *
                                   static_cast<std::size_t>(reply.format / 8));
        };
        WindowFacts facts;
        facts.id = window;
        facts.handle_text = "XID:" + hex_id(window);
        facts.client_id = x11::client_id(display, window);
        facts.title = title_of(display, net_name.get(), name.get(), bytes_of);
        if (klass && klass->type == XCB_ATOM_STRING && klass->format == 8) {
            // "instance\0class\0": the class follows the first NUL.
            const std::string both = bytes_of(*klass);
            const auto nul = both.find('\0');
            if (nul != std::string::npos) {
                std::string class_part = both.substr(nul + 1);
                if (const auto end = class_part.find('\0'); end != std::string::npos) class_part.resize(end);
                if (!class_part.empty()) facts.wm_class = std::move(class_part);
            }
        }
        if (pid && pid->type == XCB_ATOM_CARDINAL && pid->format == 32 &&
            xcb_get_property_value_length(pid.get()) >= 1) {
            facts.pid = *static_cast<const std::uint32_t*>(xcb_get_property_value(pid.get()));
            if (machine && machine->type == XCB_ATOM_STRING && machine->format == 8) {
                std::string named = bytes_of(*machine);
                if (const auto nul = named.find('\0'); nul != std::string::npos) named.resize(nul);
                if (named != x11::local_host_name()) facts.pid = 0;
            }
        } else if (!pid || pid->type == XCB_NONE) {
            // A window that names no process (Tk's): the server still knows whose it is.
            facts.pid = x11::client_process(display, static_cast<Window>(window));
        }
        facts.executable_path = process_executable(facts.pid);
        facts.x = position->dst_x;
        facts.y = position->dst_y;
        facts.width = geometry->width;
        facts.height = geometry->height;
        if (state && state->type == XCB_ATOM_ATOM && state->format == 32) {
            const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(state.get()));
            const int count = xcb_get_property_value_length(state.get());
            for (int i = 0; i < count; ++i) {
                if (atoms[i] == hidden) facts.minimized = true;
            }
        }
        facts.owned = transient && transient->type == XCB_ATOM_WINDOW && transient->format == 32 &&
                      xcb_get_property_value_length(transient.get()) >= 1;
        return facts;
    }

    // The UTF-8 name when the window has one, else WM_NAME in whatever encoding it was stored.
    template <class BytesOf>
    static std::optional<std::string> title_of(Display* display, const xcb_get_property_reply_t* net_name,
                                               const xcb_get_property_reply_t* name, const BytesOf& bytes_of) {
        std::optional<std::string> title;
        if (net_name && net_name->type != XCB_NONE && net_name->format == 8) {
            title = bytes_of(*net_name);
        } else if (name && name->type != XCB_NONE && name->format != 0) {
            std::string value = bytes_of(*name);
            XTextProperty text{};
            text.value = reinterpret_cast<unsigned char*>(value.data());
            text.encoding = name->type;
            text.format = name->format;
            text.nitems = static_cast<unsigned long>(xcb_get_property_value_length(name));
            title = x11::text_property_utf8(display, text);
        }
        return x11::usable_title(std::move(title));
    }

    std::string name_;
    x11::LazyDisplay display_;
};

}  // namespace

std::unique_ptr<DesktopWindows> make_x11_desktop_windows(const std::string& display) {
    return std::make_unique<X11DesktopWindows>(display);
}

}  // namespace orvane::platform
