// The key watchdog program (synthetic_key_watchdog.hpp): started by a program that holds keys
// down through XTest, with one end of a socket pair and a display connection of its own. It learns
// each change of the held keys on the pair; when the pair closes (the program ended, however it
// ended), it lets go of every key still held and exits. It also exits when its display goes away.
// A program of its own rather than a fork of the one it watches: a fork would keep a copy of all of
// that program's memory it was started with, for as long as that program lives.

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "synthetic_key_watchdog_wire.hpp"

namespace {

using namespace orvane::platform::x11::watchdog_wire;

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
// A press the program sent just before it died may still be on its way through the server when
// the first releases arrive; a second round after this pause catches it.
constexpr int kSecondRoundMs = 150;
constexpr int kServerAnswerMs = 2000;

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

}  // namespace

int main(int argc, char** argv) {
    KeyBits down{};
    char* end = nullptr;
    const long opcode = argc == 3 ? std::strtol(argv[1], &end, 10) : -1;
    if (opcode < 128 || opcode > 255 || *end != '\0' || !read_hex(argv[2], down)) return 2;
    // Deaf to the signals that end the program: its work begins when the program has ended, and a
    // terminal's Ctrl+C or hang-up reaches the whole group (the spawn put it in a session of its
    // own besides).
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGUSR1, SIGUSR2, SIGALRM})
        ::sigaction(signal, &ignore, nullptr);

    const int link = kLinkDescriptor;
    ServerStream server{kDisplayDescriptor};
    bool pending = false;
    std::uint8_t op = 0;
    for (;;) {
        pollfd watched[2] = {{link, POLLIN, 0}, {server.fd, POLLIN, 0}};
        const int ready = ::poll(watched, 2, -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if ((watched[1].revents & (POLLIN | POLLHUP | POLLERR)) && !server.drain()) return 0;  // display gone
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
    const auto xtest = static_cast<std::uint8_t>(opcode);
    if (release_keys(server, xtest, down)) {
        ::poll(nullptr, 0, kSecondRoundMs);
        release_keys(server, xtest, down);
    }
    return 0;
}
