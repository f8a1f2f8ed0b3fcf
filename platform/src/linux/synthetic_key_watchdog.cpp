#include "synthetic_key_watchdog.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/log.hpp"
#include "platform/process_info.hpp"
#include "synthetic_key_watchdog_wire.hpp"

namespace orvane::platform::x11 {
namespace {

constexpr std::string_view kWatchdogLog = "platform::synthetic_keys";

using watchdog_wire::KeyBits;
using watchdog_wire::set_key;

// The watchdog program beside this one's executable, if it is there.
std::optional<std::string> watchdog_program() {
    const auto self = current_executable_path();
    if (!self) return std::nullopt;
    std::string path = (self->parent_path() / watchdog_wire::kProgramName).string();
    if (::access(path.c_str(), X_OK) != 0) return std::nullopt;
    return path;
}

// A copy of `fd` above the descriptors the watchdog is given, so that placing it there always
// makes a new descriptor (one that stays open across the exec). -1 where none could be made.
constexpr int kAboveGiven =
    (watchdog_wire::kLinkDescriptor > watchdog_wire::kDisplayDescriptor ? watchdog_wire::kLinkDescriptor
                                                                        : watchdog_wire::kDisplayDescriptor) +
    1;
int above_given(int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, kAboveGiven); }

// Starts the watchdog program on the two descriptors, in a session of its own, its output
// discarded and nothing else of this process open in it. The child's pid, or -1.
pid_t spawn_watchdog(const std::string& program, int link, int x, std::uint8_t opcode, const KeyBits& down) {
    const int link_copy = above_given(link);
    const int x_copy = above_given(x);
    pid_t pid = -1;
    if (link_copy >= 0 && x_copy >= 0) {
        const std::string opcode_text = std::to_string(opcode);
        char keys_text[watchdog_wire::kKeyBitsHexDigits + 1];
        watchdog_wire::write_hex(down, keys_text);
        char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(opcode_text.c_str()), keys_text, nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        for (int fd = 0; fd < 3; ++fd) posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDWR, 0);
        posix_spawn_file_actions_adddup2(&actions, link_copy, watchdog_wire::kLinkDescriptor);
        posix_spawn_file_actions_adddup2(&actions, x_copy, watchdog_wire::kDisplayDescriptor);
        posix_spawn_file_actions_addclosefrom_np(&actions, kAboveGiven);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setsigdefault(&attr, &all);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        if (::posix_spawn(&pid, program.c_str(), &actions, &attr, argv, environ) != 0) pid = -1;
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&actions);
    }
    if (link_copy >= 0) ::close(link_copy);
    if (x_copy >= 0) ::close(x_copy);
    return pid;
}

// ---- the program's side -----------------------------------------------------------------------------

std::string display_key(const std::string& name) {
    if (!name.empty()) return name;
    const char* from_environment = std::getenv("DISPLAY");
    return from_environment ? from_environment : "";
}

class Watchdogs {
public:
    static Watchdogs& instance() {
        static auto* watchdogs = new Watchdogs;  // never destroyed: keys may be sent during exit
        return *watchdogs;
    }

    void note(const std::string& name, unsigned code, bool down) {
        if (code < 8 || code > 255) return;
        std::lock_guard lock(mutex_);
        const std::string key = display_key(name);
        Watch& watch = watches_[key];
        set_key(watch.down, code, down);
        const char message[2] = {down ? watchdog_wire::kDown : watchdog_wire::kUp, static_cast<char>(code)};
        if (watch.link >= 0 && send_all(watch.link, message, sizeof message)) return;
        // No watchdog yet, or the one there was has gone: while any key stays down (a key up of
        // one of several held keys too), a new one starts from the keys held now.
        stop(watch);
        if (any_down(watch.down)) start(key, watch);
    }

private:
    struct Watch {
        int link = -1;
        pid_t pid = -1;
        KeyBits down{};
    };

    static bool any_down(const KeyBits& keys) {
        for (const std::uint8_t byte : keys) {
            if (byte != 0) return true;
        }
        return false;
    }

    // Whether the watchdog's end of `link` has gone (it never writes on it).
    static bool hung_up(int link) {
        pollfd watched{link, POLLRDHUP, 0};
        return ::poll(&watched, 1, 0) == 1 && (watched.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
    }

    // The program watches its watchdogs: the moment one ends (killed, crashed, or gone with its
    // display), its link hangs up, and while keys are still held a new one takes them over. Left
    // unwatched, the keys would stay down if the program died before its next key change.
    void watch_links() {
        for (;;) {
            std::vector<pollfd> watched{{wake_[0], POLLIN, 0}};
            {
                std::lock_guard lock(mutex_);
                for (const auto& [key, watch] : watches_) {
                    if (watch.link >= 0) watched.push_back({watch.link, POLLRDHUP, 0});
                }
            }
            if (::poll(watched.data(), watched.size(), -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (watched[0].revents & POLLIN) {
                char drained[64];
                while (::read(wake_[0], drained, sizeof drained) > 0) {
                }
            }
            bool ended = false;
            for (std::size_t i = 1; i < watched.size(); ++i) ended = ended || watched[i].revents != 0;
            if (!ended) continue;
            // Looked at again under the lock: a descriptor polled above may since have been closed
            // and made anew.
            std::lock_guard lock(mutex_);
            for (auto& [key, watch] : watches_) {
                if (watch.link < 0 || !hung_up(watch.link)) continue;
                log::write(log::Level::warn, kWatchdogLog,
                           "[SyntheticKeys] watchdog ended display=" + key + " pid=" + std::to_string(watch.pid));
                stop(watch);
                if (any_down(watch.down)) start(key, watch);
            }
        }
    }

    // Called with the lock held, whenever the links change.
    void links_changed() {
        if (wake_[0] < 0 && ::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) return;
        if (!watching_) {
            watching_ = true;
            std::thread([this] { watch_links(); }).detach();  // for the process's life, as this object
        }
        const char wake = 'w';
        (void)!::write(wake_[1], &wake, 1);
    }

    static bool send_all(int fd, const char* data, std::size_t size) {
        while (size > 0) {
            const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
            if (n > 0) {
                data += n;
                size -= static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            return false;
        }
        return true;
    }

    void stop(Watch& watch) {
        if (watch.link >= 0) {
            ::close(watch.link);
            links_changed();
        }
        if (watch.pid > 0) ::waitpid(watch.pid, nullptr, WNOHANG);
        watch.link = -1;
        watch.pid = -1;
    }

    void start(const std::string& key, Watch& watch) {
        // Looked for once: a program without it says so once, not at every key.
        static const std::optional<std::string> program = [] {
            auto found = watchdog_program();
            if (!found)
                log::write(log::Level::warn, kWatchdogLog,
                           std::string("[SyntheticKeys] no watchdog: no ") + watchdog_wire::kProgramName +
                               " beside the program");
            return found;
        }();
        if (!program) return;
        int screen = 0;
        xcb_connection_t* connection = xcb_connect(key.empty() ? nullptr : key.c_str(), &screen);
        if (xcb_connection_has_error(connection)) {
            xcb_disconnect(connection);
            log::write(log::Level::warn, kWatchdogLog, "[SyntheticKeys] no watchdog: the display cannot be reached");
            return;
        }
        const auto cookie = xcb_query_extension(connection, 5, "XTEST");
        xcb_query_extension_reply_t* reply = xcb_query_extension_reply(connection, cookie, nullptr);
        const bool present = reply && reply->present;
        const std::uint8_t opcode = reply ? reply->major_opcode : 0;
        std::free(reply);
        int link[2] = {-1, -1};
        if (!present || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, link) != 0) {
            xcb_disconnect(connection);
            log::write(log::Level::warn, kWatchdogLog, "[SyntheticKeys] no watchdog: no XTest or no socket pair");
            return;
        }
        const int x = xcb_get_file_descriptor(connection);
        const pid_t pid = spawn_watchdog(*program, link[1], x, opcode, watch.down);
        ::close(link[1]);
        // The connection is the watchdog's now. This process's descriptor of it is pointed at
        // /dev/null before the library lets go of it: its shutdown of the socket would end the
        // connection for the watchdog too.
        if (const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC); null >= 0) {
            ::dup3(null, x, O_CLOEXEC);
            ::close(null);
        }
        xcb_disconnect(connection);
        if (pid < 0) {
            ::close(link[0]);
            log::write(log::Level::warn, kWatchdogLog, "[SyntheticKeys] no watchdog: it could not be started");
            return;
        }
        watch.link = link[0];
        watch.pid = pid;
        links_changed();
        log::write(log::Level::info, kWatchdogLog,
                   "[SyntheticKeys] watchdog started display=" + key + " pid=" + std::to_string(pid));
    }

    std::mutex mutex_;
    std::map<std::string, Watch> watches_;
    int wake_[2] = {-1, -1};  // tells the watching thread that the links changed
    bool watching_ = false;
};

}  // namespace

void note_synthetic_key(const std::string& display_name, unsigned keycode, bool down) {
    Watchdogs::instance().note(display_name, keycode, down);
}

}  // namespace orvane::platform::x11
