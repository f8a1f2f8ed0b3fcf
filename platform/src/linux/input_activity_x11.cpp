/*
 * Reports a key press, a click or a change of active window on an X display, at most once for each
 * arming. A thread of the watch's own selects and reads the X events and calls the listener. Other
 * threads steer it through arm and disarm, which change the wanted state under a mutex and then
 * write to a pipe that ends the thread's poll. Events are selected only while armed, and a report
 * disarms the watch until arm is called again.
 */
#include "platform/input_activity.hpp"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "x11_connection.hpp"

namespace orvane::platform {

std::string_view input_activity_name(InputActivity activity) {
    switch (activity) {
        case InputActivity::KeyTyped: return "key";
        case InputActivity::Clicked: return "click";
        case InputActivity::FocusMoved: return "focus";
    }
    return "key";
}

namespace {

// The first mouse buttons; 4 to 7 are the wheel's.
constexpr int kLastClickButton = 3;

class X11InputActivityWatch final : public InputActivityWatch {
public:
    // Takes ownership of the display and both pipe ends. The display must not be used elsewhere
    // once the thread starts.
    X11InputActivityWatch(Display* display, int xi_opcode, int wake_read, int wake_write, Listener listener,
                          std::set<KeyCode> own_keys)
        : display_(display),
          xi_opcode_(xi_opcode),
          wake_read_(wake_read),
          wake_write_(wake_write),
          listener_(std::move(listener)),
          own_keys_(std::move(own_keys)) {
        active_atom_ = x11::atom(display_, "_NET_ACTIVE_WINDOW");
        thread_ = std::thread([this] {
            loop();
            // Closed by the thread that read it: libX11 may keep the connection's reader state
            // with that thread, and a close from another after it ended was seen to wait for ever.
            x11::close_display(display_);
        });
    }
    ~X11InputActivityWatch() override {
        // The flag is set before the wake, so the woken thread sees it, and the pipe is closed
        // only after the join because the thread still polls it. The listener must not destroy the
        // watch, as the thread would then join itself.
        stop_ = true;
        wake();
        if (thread_.joinable()) thread_.join();
        ::close(wake_read_);
        ::close(wake_write_);
    }

    void arm() override {
        {
            std::lock_guard lock(mutex_);
            wanted_ = true;
            // Counting the calls lets the thread notice a new arm even while it is already armed.
            ++arms_;
        }
        wake();
    }
    // A report already decided under the mutex may still reach the listener after this returns.
    void disarm() override {
        {
            std::lock_guard lock(mutex_);
            wanted_ = false;
        }
        wake();
    }

private:
    // The pipe does not block. If it is full the write fails, but the bytes already in it wake the
    // thread just as well.
    void wake() {
        const char byte = 1;
        (void)!::write(wake_write_, &byte, 1);
    }
    void drain_wake() {
        char bytes[64];
        // Ends when the non-blocking pipe is empty; on a blocking one the last read would hang.
        while (::read(wake_read_, bytes, sizeof bytes) > 0) {
        }
    }

    void select(bool on) {
        const Window root = DefaultRootWindow(display_);
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        if (on) {
            XISetMask(bits, XI_RawKeyPress);
            XISetMask(bits, XI_RawButtonPress);
        }
        XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
        XISelectEvents(display_, root, &mask, 1);
        XSelectInput(display_, root, on ? PropertyChangeMask : NoEventMask);
        // The loop waits in poll, which does not send Xlib's buffered requests, so they must go
        // out here.
        XFlush(display_);
    }

    Window active_window() {
        const auto values = x11::read_longs(display_, DefaultRootWindow(display_), active_atom_, XA_WINDOW);
        return values.empty() ? None : static_cast<Window>(values.front());
    }

    // With the connection's events read: the activity they show, if any.
    std::optional<InputActivity> read_events() {
        std::optional<InputActivity> seen;
        while (XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            // Reading goes on after a hit to empty the queue, but the first activity wins: a key
            // followed by a click is reported as a key.
            if (!armed_ || seen) continue;
            if (event.type == PropertyNotify && event.xproperty.atom == active_atom_) {
                const Window now = active_window();
                // The property can be rewritten with the same window, or hold none; neither counts
                // as a move from the window seen at arming.
                if (now != None && now != focus_) seen = InputActivity::FocusMoved;
                continue;
            }
            if (event.type != GenericEvent || event.xcookie.extension != xi_opcode_) continue;
            // Event data fetched here must be freed below, so nothing between the two may leave
            // the iteration.
            if (!XGetEventData(display_, &event.xcookie)) continue;
            const auto* raw = static_cast<const XIRawEvent*>(event.xcookie.data);
            if (event.xcookie.evtype == XI_RawKeyPress && typed(static_cast<KeyCode>(raw->detail)))
                seen = InputActivity::KeyTyped;
            if (event.xcookie.evtype == XI_RawButtonPress && raw->detail >= 1 && raw->detail <= kLastClickButton)
                seen = InputActivity::Clicked;
            XFreeEventData(display_, &event.xcookie);
        }
        return seen;
    }

    // A modifier alone is not typing: for Shift and then a letter, the letter is what counts.
    bool typed(KeyCode code) const {
        if (own_keys_.contains(code)) return false;
        const KeySym sym = XkbKeycodeToKeysym(display_, code, 0, 0);
        return !IsModifierKey(sym) && sym != XK_ISO_Level3_Shift && sym != XK_Mode_switch;
    }

    void loop() {
        pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {wake_read_, POLLIN, 0}};
        std::uint64_t seen_arms = 0;
        while (!stop_) {
            bool wanted = false;
            std::uint64_t arms = 0;
            {
                std::lock_guard lock(mutex_);
                wanted = wanted_;
                arms = arms_;
            }
            // Arming again while armed keeps the selection but takes a new focus baseline and
            // drops the queued events.
            if (wanted && (!armed_ || arms != seen_arms)) {
                if (!armed_) select(true);
                armed_ = true;
                seen_arms = arms;
                focus_ = active_window();
                // What came before this arm is not the user's answer to it.
                while (XPending(display_) > 0) {
                    XEvent stale;
                    XNextEvent(display_, &stale);
                }
            } else if (!wanted && armed_) {
                select(false);
                armed_ = false;
            }
            // Comes before the poll because Xlib may already hold events in its queue, for which
            // the socket would not wake us.
            if (auto seen = read_events()) {
                select(false);
                armed_ = false;
                bool report = false;
                {
                    std::lock_guard lock(mutex_);
                    // An arm that came meanwhile starts over rather than taking this report.
                    if (wanted_ && arms_ == seen_arms) {
                        wanted_ = false;
                        report = true;
                    }
                }
                // Called on the watch thread without the mutex, so the listener may itself call
                // arm or disarm.
                if (report && listener_) listener_(*seen);
                continue;
            }
            // poll ignores a negative descriptor. A dead socket would otherwise be ready at once
            // every time and spin the loop; now only the pipe wakes it.
            if (x11::is_lost(display_)) fds[0].fd = -1;
            if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
            // Drained before the state is read again at the top, so a wake that arrives later
            // leaves a byte for the next poll.
            if (fds[1].revents & POLLIN) drain_wake();
        }
    }

    Display* display_;
    int xi_opcode_;
    int wake_read_, wake_write_;
    Listener listener_;
    std::set<KeyCode> own_keys_;
    Atom active_atom_ = None;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    bool wanted_ = false;     // under mutex_
    std::uint64_t arms_ = 0;  // under mutex_
    // The watch thread's own.
    bool armed_ = false;
    Window focus_ = None;
    std::thread thread_;
};

}  // namespace

// Each failure closes what was opened before it.
Result<std::unique_ptr<InputActivityWatch>> make_input_activity_watch(InputActivityWatch::Listener listener,
                                                                      std::vector<std::string> own_keys,
                                                                      const std::string& display_name) {
    Display* display = x11::open_display(display_name);
    if (!display) return fail("cannot open the X display to watch for input");
    int opcode = 0, event = 0, error = 0, major = 2, minor = 2;
    if (!XQueryExtension(display, "XInputExtension", &opcode, &event, &error) ||
        XIQueryVersion(display, &major, &minor) != Success) {
        x11::close_display(display);
        return fail("the X display has no XInput 2.2 to watch for input");
    }
    std::set<KeyCode> codes;
    for (const std::string& name : own_keys) {
        const KeySym sym = XStringToKeysym(name.c_str());
        // Unknown names, and keys the keyboard lacks, are skipped without an error.
        if (sym == NoSymbol) continue;
        if (const KeyCode code = XKeysymToKeycode(display, sym)) codes.insert(code);
        // The keypad's Enter has a key code of its own, so it is left out along with Return.
        if (sym == XK_Return)
            if (const KeyCode pad = XKeysymToKeycode(display, XK_KP_Enter)) codes.insert(pad);
    }
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        x11::close_display(display);
        return fail("cannot create the input watch's wake pipe");
    }
    return std::make_unique<X11InputActivityWatch>(display, opcode, wake[0], wake[1], std::move(listener),
                                                   std::move(codes));
}

}  // namespace orvane::platform
