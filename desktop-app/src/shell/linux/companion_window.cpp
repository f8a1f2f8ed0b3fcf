#include "shell/linux/companion_window.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cmath>
#include <utility>

#include "platform/monitors.hpp"

namespace orvane::shell {

namespace {

platform::CompanionMonitor describe_monitor(GdkMonitor* monitor) {
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    const int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
    platform::CompanionMonitor out;
    if (const char* model = gdk_monitor_get_model(monitor); model && *model) out.name = model;
    // GDK counts in application pixels; the placement works in physical ones.
    out.x = area.x * scale;
    out.y = area.y * scale;
    out.width = static_cast<std::uint32_t>(std::max(0, area.width) * scale);
    out.height = static_cast<std::uint32_t>(std::max(0, area.height) * scale);
    out.scale = scale;
    // A window manager that publishes no work area (i3) leaves GDK the whole monitor: the docks'
    // struts (its bar) are taken off it here, so the pet never starts under the bar.
    if (GdkDisplay* display = gdk_monitor_get_display(monitor); display && GDK_IS_X11_DISPLAY(display)) {
        const platform::ScreenRect whole{out.x, out.y, out.width, out.height};
        if (auto cut = platform::x11_work_area_from_struts(GDK_DISPLAY_XDISPLAY(display), whole)) {
            out.x = cut->x;
            out.y = cut->y;
            out.width = cut->width;
            out.height = cut->height;
        }
    }
    return out;
}

// GTK offers WM_TAKE_FOCUS on every toplevel: a window manager then hands the focus to the pet on
// a click. The companion keeps only the close request, so it never takes the focus.
void drop_take_focus(GtkWindow* window) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return;
    Display* display = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(gdk));
    Atom protocols[] = {XInternAtom(display, "WM_DELETE_WINDOW", False)};
    XSetWMProtocols(display, GDK_WINDOW_XID(gdk), protocols, 1);
    // The input hint false, again, after GTK's own update on realisation.
    if (XWMHints* hints = XGetWMHints(display, GDK_WINDOW_XID(gdk))) {
        hints->flags |= InputHint;
        hints->input = False;
        XSetWMHints(display, GDK_WINDOW_XID(gdk), hints);
        XFree(hints);
    }
}

// The window the window manager names active, or 0.
::Window active_window(Display* display) {
    Atom property = XInternAtom(display, "_NET_ACTIVE_WINDOW", True);
    if (property == None) return 0;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, left = 0;
    unsigned char* data = nullptr;
    ::Window active = 0;
    if (XGetWindowProperty(display, DefaultRootWindow(display), property, 0, 1, False, XA_WINDOW, &type, &format,
                           &count, &left, &data) == Success &&
        data) {
        if (type == XA_WINDOW && format == 32 && count == 1) active = *reinterpret_cast<::Window*>(data);
        XFree(data);
    }
    return active;
}

// Asks the window manager to make `window` active again, as a pager does (source 2): the user's
// own window takes back the focus it lent.
void activate(Display* display, ::Window window, Time time) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;
    event.xclient.data.l[1] = static_cast<long>(time);
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(display);
}

class GtkCompanionWindow final : public platform::CompanionWindow {
public:
    explicit GtkCompanionWindow(std::function<void*()> build) : build_(std::move(build)) {}
    ~GtkCompanionWindow() override {
        stop_waiting();
        if (settle_ != 0) g_source_remove(std::exchange(settle_, 0));
        if (configured_ != 0 && window_) g_signal_handler_disconnect(window_, std::exchange(configured_, 0));
    }

    bool exists() const override { return window_ != nullptr; }

    Result<void> create() override {
        if (window_) return {};
        GdkDisplay* display = gdk_display_get_default();
        if (!display || !GDK_IS_X11_DISPLAY(display)) return fail(std::string(platform::kCompanionUnavailable));
        auto* window = static_cast<GtkWindow*>(build_ ? build_() : nullptr);
        if (!window) return fail("the companion window could not be built");
        gtk_window_set_accept_focus(window, FALSE);
        gtk_window_set_focus_on_map(window, FALSE);
        gtk_window_set_keep_above(window, TRUE);
        gtk_window_set_keep_below(window, FALSE);
        gtk_window_stick(window);
        gtk_window_set_skip_taskbar_hint(window, TRUE);
        gtk_window_set_skip_pager_hint(window, TRUE);
        gtk_widget_realize(GTK_WIDGET(window));
        drop_take_focus(window);
        g_signal_connect(window, "map-event", G_CALLBACK(+[](GtkWidget* widget, GdkEvent*, gpointer) -> gboolean {
                             // A screenshot question shown with the focus keeps it.
                             if (!gtk_window_get_accept_focus(GTK_WINDOW(widget))) drop_take_focus(GTK_WINDOW(widget));
                             return FALSE;
                         }),
                         nullptr);
        // Each answer of the window manager (a ConfigureNotify) puts off the look at what it gave.
        configured_ = g_signal_connect(window, "configure-event",
                                       G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                                           static_cast<GtkCompanionWindow*>(self)->await_answer();
                                           return FALSE;
                                       }),
                                       this);
        window_ = window;
        return {};
    }

    // A size asked outside a placement (no monitor, a screenshot's frozen view) is no placement the
    // window manager's answer is told for.
    void set_size(double width, double height) override {
        asked_.reset();
        resize(width, height);
    }
    void resize(double width, double height) {
        if (!window_) return;
        const int w = std::max(1, static_cast<int>(std::lround(width)));
        const int h = std::max(1, static_cast<int>(std::lround(height)));
        gtk_widget_set_size_request(GTK_WIDGET(window_), w, h);
        gtk_window_resize(window_, w, h);
    }

    // GTK sizes in application pixels: a window scaled by GDK_SCALE is drawn that many times larger.
    void set_physical_size(std::uint32_t width, std::uint32_t height) override {
        if (!window_) return;
        const double scale = std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window_)));
        set_size(width / scale, height / scale);
    }

    void set_position(std::int32_t x, std::int32_t y) override {
        if (!window_) return;
        const int scale = std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window_)));
        gtk_window_move(window_, x / scale, y / scale);
    }

    // A shown window is moved and resized in one request: GTK sends a move of a mapped window at
    // once, and its resize (with the size hints that let the window manager allow it) only at the
    // next layout, so the pet would first stand, at its old size, where the opened floater's
    // corner goes (or the floater, closing, in the pet's corner). Size hints that allow both the
    // old size and the new one go first: hints the current size breaks would have the window
    // manager resize the window where it stands before the move arrives.
    void place_and_show(double width, double height, std::int32_t x, std::int32_t y) override {
        GdkWindow* gdk = window_ ? gtk_widget_get_window(GTK_WIDGET(window_)) : nullptr;
        const int w = std::max(1, static_cast<int>(std::lround(width)));
        const int h = std::max(1, static_cast<int>(std::lround(height)));
        if (!gdk || !gtk_widget_get_mapped(GTK_WIDGET(window_))) {
            platform::CompanionWindow::place_and_show(width, height, x, y);
            asked_for(w, h);
            return;
        }
        const int now_w = gdk_window_get_width(gdk), now_h = gdk_window_get_height(gdk);
        resize(width, height);
        GdkGeometry hints{};
        hints.min_width = std::min(now_w, w);
        hints.max_width = std::max(now_w, w);
        hints.min_height = std::min(now_h, h);
        hints.max_height = std::max(now_h, h);
        gdk_window_set_geometry_hints(gdk, &hints, static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
        const int scale = std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window_)));
        gdk_window_move_resize(gdk, x / scale, y / scale, w, h);
        show();
        asked_for(w, h);
    }

    void on_size_answered(platform::CompanionSizeListener listener) override { size_listener_ = std::move(listener); }

    // Held: an empty bounding shape, sent before the placement that follows. The window stays
    // mapped at its place and size, so WebKit goes on drawing its page, but the X server shows
    // none of it. The bound puts it back on screen whatever the page did.
    void hold_undrawn() override {
        GdkWindow* gdk = window_ ? gtk_widget_get_window(GTK_WIDGET(window_)) : nullptr;
        if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return;
        Display* display = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(gdk));
        XShapeCombineRectangles(display, GDK_WINDOW_XID(gdk), ShapeBounding, 0, 0, nullptr, 0, ShapeSet, YXBanded);
        XFlush(display);
        held_ = true;
        stop_waiting();
        bound_ = g_timeout_add(
            platform::kUndrawnBoundMs,
            +[](gpointer self) -> gboolean {
                auto* window = static_cast<GtkCompanionWindow*>(self);
                window->bound_ = 0;
                window->put_on_screen();
                return G_SOURCE_REMOVE;
            },
            this);
    }
    // The page has drawn its frame at the window's size: WebKit hands it to this window as the
    // page says so, and GTK paints it with the next paint of the window. The window comes on
    // screen after that paint, not before: shown at once, it could show the web view still
    // without the frame at the new size, black.
    void show_drawn() override {
        if (!window_ || !held_ || painted_ != 0) return;
        GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(window_));
        if (!clock) return put_on_screen();
        painted_clock_ = clock;
        painted_ = g_signal_connect(clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer self) {
                                        static_cast<GtkCompanionWindow*>(self)->put_on_screen();
                                    }),
                                    this);
        gtk_widget_queue_draw(GTK_WIDGET(window_));
    }

    void centre() override {
        if (!window_) return;
        gtk_window_set_position(window_, GTK_WIN_POS_CENTER_ALWAYS);
        gtk_window_set_position(window_, GTK_WIN_POS_NONE);
    }

    // Shown, never presented: presenting would ask the window manager for the focus.
    void show() override {
        if (window_) gtk_widget_show(GTK_WIDGET(window_));
    }
    void hide() override {
        if (window_) gtk_widget_hide(GTK_WIDGET(window_));
    }

    Result<void> clear_input_shape() override {
        if (!window_) return fail("the companion window does not exist");
        gtk_widget_input_shape_combine_region(GTK_WIDGET(window_), nullptr);
        return {};
    }

    // The input hint goes back to true with the accept-focus flag; the window manager is asked
    // with the server's time, so its focus-stealing guard does not hold the request back.
    Result<void> focus() override {
        if (!window_) return fail("the companion window does not exist");
        gtk_window_set_accept_focus(window_, TRUE);
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
        if (gdk && GDK_IS_X11_WINDOW(gdk)) {
            Display* display = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(gdk));
            if (XWMHints* hints = XGetWMHints(display, GDK_WINDOW_XID(gdk))) {
                hints->flags |= InputHint;
                hints->input = True;
                XSetWMHints(display, GDK_WINDOW_XID(gdk), hints);
                XFree(hints);
            }
            // The window the user worked in gets the focus back when this window refuses it again.
            const ::Window before = active_window(display);
            if (before != GDK_WINDOW_XID(gdk)) lent_by_ = before;
            gtk_window_present_with_time(window_, gdk_x11_get_server_time(gdk));
        } else {
            gtk_window_present(window_);
        }
        return {};
    }

    void refuse_focus() override {
        if (!window_) return;
        gtk_window_set_accept_focus(window_, FALSE);
        drop_take_focus(window_);
        const ::Window lent_by = lent_by_;
        lent_by_ = 0;
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
        if (!lent_by || !gdk || !GDK_IS_X11_WINDOW(gdk)) return;
        Display* display = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(gdk));
        // Only a focus this window still holds goes back: the user may have moved on meanwhile.
        if (active_window(display) == GDK_WINDOW_XID(gdk)) activate(display, lent_by, gdk_x11_get_server_time(gdk));
    }

    Result<std::vector<platform::CompanionMonitor>> monitors() const override {
        GdkDisplay* display = gdk_display_get_default();
        if (!display) return fail("no display");
        std::vector<platform::CompanionMonitor> out;
        const int n = gdk_display_get_n_monitors(display);
        for (int i = 0; i < n; ++i)
            if (GdkMonitor* m = gdk_display_get_monitor(display, i)) out.push_back(describe_monitor(m));
        return out;
    }

    std::optional<platform::CompanionMonitor> primary_monitor() const override {
        GdkDisplay* display = gdk_display_get_default();
        GdkMonitor* m = display ? gdk_display_get_primary_monitor(display) : nullptr;
        if (!m) return std::nullopt;
        return describe_monitor(m);
    }

    std::optional<platform::CompanionMonitor> monitor_at_cursor() const override {
        GdkDisplay* display = gdk_display_get_default();
        if (!display) return std::nullopt;
        GdkSeat* seat = gdk_display_get_default_seat(display);
        GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        if (!pointer) return std::nullopt;
        int x = 0, y = 0;
        gdk_device_get_position(pointer, nullptr, &x, &y);
        GdkMonitor* m = gdk_display_get_monitor_at_point(display, x, y);
        if (!m) return std::nullopt;
        return describe_monitor(m);
    }

private:
    // The window manager answers a placement with one ConfigureNotify or a few (a reparenting one
    // sends its own after the server's); what it gave is read once they have stopped coming for a
    // moment, never before the first has come: a window manager slow to answer would otherwise be
    // taken to keep the old size. Asked again, the same answer is not told twice.
    static constexpr guint kAnswerSettleMs = 120;
    void asked_for(int width, int height) {
        asked_ = std::pair{width, height};
        told_.reset();
    }
    void await_answer() {
        if (!asked_ || !size_listener_) return;
        if (settle_ != 0) g_source_remove(settle_);
        settle_ = g_timeout_add(
            kAnswerSettleMs,
            +[](gpointer self) -> gboolean {
                auto* window = static_cast<GtkCompanionWindow*>(self);
                window->settle_ = 0;
                window->tell_answer();
                return G_SOURCE_REMOVE;
            },
            this);
    }
    // What the X server holds, not what GDK last heard: the window's own size in physical pixels.
    void tell_answer() {
        GdkWindow* gdk = window_ ? gtk_widget_get_window(GTK_WIDGET(window_)) : nullptr;
        if (!asked_ || !size_listener_ || !gdk || !GDK_IS_X11_WINDOW(gdk) ||
            !gtk_widget_get_mapped(GTK_WIDGET(window_)))
            return;
        Display* display = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(gdk));
        ::Window root = 0;
        int x = 0, y = 0;
        unsigned width = 0, height = 0, border = 0, depth = 0;
        if (!XGetGeometry(display, GDK_WINDOW_XID(gdk), &root, &x, &y, &width, &height, &border, &depth)) return;
        const auto scale = static_cast<std::uint32_t>(std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window_))));
        const platform::CompanionSizeAnswer answer{static_cast<std::uint32_t>(asked_->first) * scale,
                                                   static_cast<std::uint32_t>(asked_->second) * scale, width, height};
        if (told_ == answer) return;
        told_ = answer;
        // The listener may place the window again, which asks anew.
        const platform::CompanionSizeListener listener = size_listener_;
        listener(answer);
    }

    void put_on_screen() {
        if (!held_) return;
        held_ = false;
        stop_waiting();
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
        if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return;
        Display* display = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(gdk));
        XShapeCombineMask(display, GDK_WINDOW_XID(gdk), ShapeBounding, 0, 0, None, ShapeSet);
        XFlush(display);
    }
    void stop_waiting() {
        if (bound_ != 0) g_source_remove(std::exchange(bound_, 0));
        if (painted_ != 0) g_signal_handler_disconnect(painted_clock_, std::exchange(painted_, 0));
    }

    std::function<void*()> build_;
    GtkWindow* window_ = nullptr;
    // The window that was active when this one was given the focus, 0 when none.
    ::Window lent_by_ = 0;
    // Between hold_undrawn and the window back on screen: the bound's timeout, and the paint
    // awaited once the page has drawn.
    bool held_ = false;
    guint bound_ = 0;
    gulong painted_ = 0;
    GdkFrameClock* painted_clock_ = nullptr;
    // The size the last placement asked for (application pixels), none outside a placement; the
    // answer last told for it; the wait for the window manager's answers to stop coming.
    std::optional<std::pair<int, int>> asked_;
    std::optional<platform::CompanionSizeAnswer> told_;
    platform::CompanionSizeListener size_listener_;
    guint settle_ = 0;
    gulong configured_ = 0;
};

}  // namespace

std::shared_ptr<platform::CompanionWindow> make_gtk_companion_window(std::function<void*()> build) {
    return std::make_shared<GtkCompanionWindow>(std::move(build));
}

}  // namespace orvane::shell
