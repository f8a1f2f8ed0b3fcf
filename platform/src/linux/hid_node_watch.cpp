/*
 * Waits for hidraw nodes to change in a device directory, using inotify for the changes and an
 * eventfd to end the wait early. The factory sets up both descriptors and passes them to the watch
 * object, which closes them. A wait polls the two together, clears a pending wake, then drains the
 * inotify queue and reports whether a hidraw node was involved. Both descriptors are non-blocking,
 * which the draining loop relies on to stop.
 */
#include "platform/hid_node_watch.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/hid.hpp"

namespace orvane::platform {

namespace {

class InotifyHidNodeWatch final : public HidNodeWatch {
public:
    InotifyHidNodeWatch(int inotify, int wake) : inotify_(inotify), wake_(wake) {}
    ~InotifyHidNodeWatch() override {
        ::close(inotify_);
        ::close(wake_);
    }

    // True only for a hidraw change; a timeout, a failed poll or a wake by itself gives false.
    bool wait(std::chrono::milliseconds bound) override {
        pollfd fds[2] = {{inotify_, POLLIN, 0}, {wake_, POLLIN, 0}};
        // poll takes an int of milliseconds, so long bounds are capped at a day: 48 hours waits
        // 86,400,000 ms, then returns false.
        const int timeout = static_cast<int>(std::min<long long>(bound.count(), 24LL * 3600 * 1000));
        for (;;) {
            const int ready = ::poll(fds, 2, timeout);
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) return false;
            break;
        }
        // Reading resets the eventfd counter, so several wakes collapse into one; left unread, it
        // would make the next poll return at once.
        if (fds[1].revents & POLLIN) {
            std::uint64_t count = 0;
            (void)!::read(wake_, &count, sizeof count);
        }
        return (fds[0].revents & POLLIN) && drained_hidraw_change();
    }
    // The counter keeps the wake until it is read, so one sent before wait begins still ends that
    // wait.
    void wake() override {
        const std::uint64_t one = 1;
        (void)!::write(wake_, &one, sizeof one);
    }

private:
    // Reads every queued event; true when one of them names a hidraw node.
    bool drained_hidraw_change() {
        bool changed = false;
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t got = ::read(inotify_, buffer, sizeof buffer);
            // An empty queue makes the non-blocking read fail, which ends the loop.
            if (got <= 0) break;
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len > 0 && std::string_view(event->name).starts_with("hidraw")) changed = true;
                // On overflow the kernel has dropped events, and a hidraw one may be among them,
                // so it counts as a change.
                if (event->mask & IN_Q_OVERFLOW) changed = true;
                // Records vary in length, and len includes the name's padding: a 16-byte header
                // with len 16 advances 32 bytes.
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return changed;
    }

    int inotify_;
    int wake_;
};

}  // namespace

Result<std::unique_ptr<HidNodeWatch>> watch_hid_nodes(const std::string& dev_dir) {
    if (hid_simulator_hook_built()) {
        const char* simulated = std::getenv(std::string(hid_simulator_socket_variable).c_str());
        if (simulated && *simulated) return fail("the simulated keyboard has no device nodes to watch");
    }
    const int inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotify < 0) return fail(std::string("cannot watch device nodes: ") + std::strerror(errno));
    if (::inotify_add_watch(inotify, dev_dir.c_str(), IN_CREATE | IN_DELETE | IN_ATTRIB | IN_MOVED_TO | IN_MOVED_FROM) <
        0) {
        // Saved first because close may overwrite errno.
        const int code = errno;
        ::close(inotify);
        return fail("cannot watch " + dev_dir + ": " + std::strerror(code));
    }
    const int wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake < 0) {
        ::close(inotify);
        return fail(std::string("cannot make the device watch's wake: ") + std::strerror(errno));
    }
    return std::make_unique<InotifyHidNodeWatch>(inotify, wake);
}

}  // namespace orvane::platform
