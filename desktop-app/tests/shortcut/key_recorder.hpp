#pragma once

// A focused window on a test X display that records every key event it gets.

#include <X11/Xlib.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvane::shortcut {

using namespace std::chrono_literals;

struct KeyRecord {
    bool press;
    KeySym sym;
    bool shift = false;  // Shift was down when the event came; not compared
    bool operator==(const KeyRecord& other) const { return press == other.press && sym == other.sym; }
};

// A focused window that records every key event with the symbol its key had when it arrived.
class KeyRecorder {
public:
    explicit KeyRecorder(const std::string& display) {
        display_ = XOpenDisplay(display.c_str());
        if (!display_) return;
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 200, 200, 0, 0, 0);
        XSelectInput(display_, window_, KeyPressMask | KeyReleaseMask | StructureNotifyMask);
        XMapWindow(display_, window_);
        XEvent ev;
        do XNextEvent(display_, &ev);
        while (ev.type != MapNotify);
        XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
        XSync(display_, False);
        thread_ = std::thread([this] { loop(); });
    }
    ~KeyRecorder() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (display_) XCloseDisplay(display_);
    }
    bool ok() const { return display_ != nullptr; }

    bool wait_for(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 30s, [&] { return records_.size() >= count; });
    }
    std::vector<KeyRecord> records() {
        std::lock_guard lock(mutex_);
        return records_;
    }
    std::vector<KeyRecord> take() {
        std::lock_guard lock(mutex_);
        states_.clear();
        return std::exchange(records_, {});
    }
    // The modifier state each recorded event came with, in the same order.
    std::vector<unsigned> states() {
        std::lock_guard lock(mutex_);
        return states_;
    }

private:
    void loop() {
        pollfd fd{ConnectionNumber(display_), POLLIN, 0};
        while (!stop_) {
            while (XPending(display_)) {
                XEvent ev;
                XNextEvent(display_, &ev);
                if (ev.type == MappingNotify) {
                    XRefreshKeyboardMapping(&ev.xmapping);
                } else if (ev.type == KeyPress || ev.type == KeyRelease) {
                    // Asked of the server at once: the client-side cache may not have seen a
                    // key remapped a moment ago.
                    int per = 0;
                    KeySym* syms = XGetKeyboardMapping(display_, static_cast<KeyCode>(ev.xkey.keycode), 1, &per);
                    const KeySym sym = syms && per > 0 ? syms[0] : NoSymbol;
                    if (syms) XFree(syms);
                    std::lock_guard lock(mutex_);
                    records_.push_back({ev.type == KeyPress, sym, (ev.xkey.state & ShiftMask) != 0});
                    states_.push_back(ev.xkey.state);
                    changed_.notify_all();
                }
            }
            poll(&fd, 1, 50);
        }
    }

    Display* display_ = nullptr;
    Window window_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<KeyRecord> records_;
    std::vector<unsigned> states_;
};

}  // namespace orvane::shortcut
