#include "synthetic_key_watchdog.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>

#include "base/log.hpp"

namespace orvane::platform::x11 {
namespace {

constexpr std::string_view kWatchdogLog = "platform::synthetic_keys";

using KeyBits = std::array<std::uint8_t, 32>;

// The XTest request that fakes one key event, laid out as the protocol has it.
struct FakeInputRequest {
    std::uint8_t major_opcode;
    std::uint8_t minor_opcode;  // 2: FakeInput
    std::uint16_t length;       // in 4-byte units: 9
    std::uint8_t type;          // 3: KeyRelease
    std::uint8_t detail;        // the key code
    std::uint8_t pad0[2];
    std::uint32_t time;  // 0: at once
    std::uint32_t root;  // 0: none (a key event has no position)
    std::uint8_t pad1[8];
    std::int16_t root_x;
    std::int16_t root_y;
    std::uint8_t pad2[7];
    std::uint8_t device_id;  // 0: the core keyboard's XTest device
};
static_assert(sizeof(FakeInputRequest) == 36);

constexpr std::uint8_t kFakeInput = 2;
constexpr std::uint8_t kKeyRelease = 3;
constexpr std::uint8_t kGetInputFocus = 43;
constexpr std::uint8_t kReply = 1;
constexpr char kDown = 'd';
constexpr char kUp = 'u';
// A press the program sent just before it died may still be on its way through the server when
// the first releases arrive; a second round after this pause catches it.
constexpr int kSecondRoundMs = 150;
constexpr int kServerAnswerMs = 2000;

bool is_down(const KeyBits& keys, unsigned code) { return (keys[code / 8] & (1u << (code % 8))) != 0; }
void set_key(KeyBits& keys, unsigned code, bool down) {
    if (down) {
        keys[code / 8] = static_cast<std::uint8_t>(keys[code / 8] | (1u << (code % 8)));
    } else {
        keys[code / 8] = static_cast<std::uint8_t>(keys[code / 8] & ~(1u << (code % 8)));
    }
}

// ---- the watchdog, after the fork: system calls only ------------------------------------------------

// What the server sends on the watchdog's connection, read in 32-byte units (events and the one
// reply it asks for; no extension events are selected, so none is longer).
struct ServerStream {
    int fd;
    unsigned offset = 0;  // within the current unit
    bool saw_reply = false;

    // Reads what is there without waiting; false when the connection has ended.
    bool drain() {
        std::uint8_t buffer[1024];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0) {
                for (ssize_t i = 0; i < n; ++i) {
                    if (offset == 0 && buffer[i] == kReply) saw_reply = true;
                    offset = (offset + 1) % 32;
                }
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        }
    }
};

bool write_all(int fd, const void* data, std::size_t size) {
    const auto* at = static_cast<const std::uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, at, size);
        if (n > 0) {
            at += n;
            size -= static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd writable{fd, POLLOUT, 0};
            if (::poll(&writable, 1, kServerAnswerMs) <= 0) return false;
            continue;
        }
        return false;
    }
    return true;
}

// A round trip: the server has handled every request before its answer.
void wait_for_server(ServerStream& server) {
    struct {
        std::uint8_t opcode;
        std::uint8_t pad;
        std::uint16_t length;
    } request{kGetInputFocus, 0, 1};
    if (!write_all(server.fd, &request, sizeof request)) return;
    server.saw_reply = false;
    while (!server.saw_reply) {
        pollfd readable{server.fd, POLLIN, 0};
        const int ready = ::poll(&readable, 1, kServerAnswerMs);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0 || !server.drain()) return;
    }
}

bool release_keys(ServerStream& server, std::uint8_t opcode, const KeyBits& down) {
    bool any = false;
    for (unsigned code = 8; code < 256; ++code) {
        if (!is_down(down, code)) continue;
        FakeInputRequest request{};
        request.major_opcode = opcode;
        request.minor_opcode = kFakeInput;
        request.length = sizeof(FakeInputRequest) / 4;
        request.type = kKeyRelease;
        request.detail = static_cast<std::uint8_t>(code);
        if (!write_all(server.fd, &request, sizeof request)) return any;
        any = true;
    }
    if (any) wait_for_server(server);
    return any;
}

void close_all_but(int a, int b) {
    const int low = a < b ? a : b;
    const int high = a < b ? b : a;
    if (low > 3) ::close_range(3, static_cast<unsigned>(low - 1), 0);
    if (high > low + 1) ::close_range(static_cast<unsigned>(low + 1), static_cast<unsigned>(high - 1), 0);
    ::close_range(static_cast<unsigned>(high + 1), ~0u, 0);
}

[[noreturn]] void run_watchdog(int link, int x, std::uint8_t opcode, KeyBits down) {
    // Out of the program's session and deaf to the signals that end it: the watchdog's work begins
    // when the program has ended, and a terminal's Ctrl+C or hang-up reaches the whole group.
    ::setsid();
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGUSR1, SIGUSR2, SIGALRM})
        ::sigaction(signal, &ignore, nullptr);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // Nothing of the program's stays open here: not its output (a reader waiting for its end would
    // wait for the watchdog too), not its sockets and connections.
    if (const int null = ::open("/dev/null", O_RDWR); null >= 0) {
        for (int fd = 0; fd < 3; ++fd) ::dup2(null, fd);
        if (null > 2 && null != link && null != x) ::close(null);
    }
    close_all_but(link, x);

    ServerStream server{x};
    bool pending = false;
    std::uint8_t op = 0;
    for (;;) {
        pollfd watched[2] = {{link, POLLIN, 0}, {x, POLLIN, 0}};
        const int ready = ::poll(watched, 2, -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if ((watched[1].revents & (POLLIN | POLLHUP | POLLERR)) && !server.drain()) ::_exit(0);  // display gone
        if (watched[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            std::uint8_t buffer[256];
            const ssize_t n = ::read(link, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;  // the program has ended
            for (ssize_t i = 0; i < n; ++i) {
                if (!pending) {
                    op = buffer[i];
                    pending = true;
                    continue;
                }
                set_key(down, buffer[i], op == kDown);
                pending = false;
            }
        }
    }
    if (release_keys(server, opcode, down)) {
        ::poll(nullptr, 0, kSecondRoundMs);
        release_keys(server, opcode, down);
    }
    ::_exit(0);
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
        const char message[2] = {down ? kDown : kUp, static_cast<char>(code)};
        if (watch.link >= 0 && send_all(watch.link, message, sizeof message)) return;
        // No watchdog yet, or the one there was has gone (its display went away): a new one
        // starts from the keys held now, this one included.
        stop(watch);
        if (down) start(key, watch);
    }

private:
    struct Watch {
        int link = -1;
        pid_t pid = -1;
        KeyBits down{};
    };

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

    static void stop(Watch& watch) {
        if (watch.link >= 0) ::close(watch.link);
        if (watch.pid > 0) ::waitpid(watch.pid, nullptr, WNOHANG);
        watch.link = -1;
        watch.pid = -1;
    }

    static void start(const std::string& key, Watch& watch) {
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
        const KeyBits down = watch.down;
        const pid_t pid = ::fork();
        if (pid == 0) run_watchdog(link[1], x, opcode, down);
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
            log::write(log::Level::warn, kWatchdogLog, "[SyntheticKeys] no watchdog: fork failed");
            return;
        }
        watch.link = link[0];
        watch.pid = pid;
        log::write(log::Level::info, kWatchdogLog,
                   "[SyntheticKeys] watchdog started display=" + key + " pid=" + std::to_string(pid));
    }

    std::mutex mutex_;
    std::map<std::string, Watch> watches_;
};

}  // namespace

void note_synthetic_key(const std::string& display_name, unsigned keycode, bool down) {
    Watchdogs::instance().note(display_name, keycode, down);
}

}  // namespace orvane::platform::x11
