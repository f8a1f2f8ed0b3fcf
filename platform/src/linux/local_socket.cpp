#include "platform/local_socket.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/directories_linux.hpp"
#include "platform/environment.hpp"

namespace orvane::platform {
namespace fs = std::filesystem;

namespace {

// Between two connects to a listener whose queue is full.
constexpr std::chrono::nanoseconds kBusyRetryPause = std::chrono::milliseconds(1);

int remaining_ms(Deadline deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return 0;
    // Round up so a sub-millisecond remainder still waits.
    return static_cast<int>(std::min<long long>(left.count() + 1, 24LL * 3600 * 1000));
}

// Waits until `fd` is ready for `events`; ok, timed_out or error.
IoOutcome wait_ready(int fd, short events, const Deadline* deadline) {
    for (;;) {
        pollfd entry{fd, events, 0};
        const int timeout = deadline ? remaining_ms(*deadline) : -1;
        const int n = ::poll(&entry, 1, timeout);
        if (n > 0) return {};
        if (n == 0) return {IoStatus::timed_out, {}};
        if (errno == EINTR) continue;
        return {IoStatus::error, std::strerror(errno)};
    }
}

}  // namespace

bool is_private_runtime_dir(const fs::path& dir, unsigned uid) {
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    return st.st_uid == uid && (st.st_mode & 077) == 0;
}

Result<fs::path> user_runtime_dir() {
    if (auto dir = env_var("XDG_RUNTIME_DIR"); dir && !dir->empty() && fs::path(*dir).is_absolute()) {
        return fs::path(*dir);
    }
    if (const fs::path session = fs::path("/run/user") / std::to_string(::geteuid());
        is_private_runtime_dir(session, ::geteuid())) {
        return session;
    }
    std::error_code ec;
    auto temp = fs::temp_directory_path(ec);
    if (ec) temp = "/tmp";
    return private_fallback_runtime_dir(temp, ::geteuid());
}

unsigned current_user_id() { return ::geteuid(); }

Result<void> check_socket_file(const SocketFileInfo& info, unsigned expected_uid) {
    if (!info.is_socket) return fail("not a socket");
    if (info.owner_uid != expected_uid) return fail("socket belongs to another user");
    return {};
}

LocalStreamConnection::~LocalStreamConnection() { close(); }

LocalStreamConnection::LocalStreamConnection(LocalStreamConnection&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)) {}

LocalStreamConnection& LocalStreamConnection::operator=(LocalStreamConnection&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

void LocalStreamConnection::close() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

Result<LocalStreamConnection> LocalStreamConnection::connect(const fs::path& path, std::optional<Deadline> busy_until) {
    const std::string& text = path.native();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (text.size() >= sizeof(address.sun_path)) return fail("socket path too long");
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);

    struct stat info {};
    if (::lstat(text.c_str(), &info) != 0) return fail(std::strerror(errno));
    if (auto checked = check_socket_file({S_ISSOCK(info.st_mode), info.st_uid}, ::geteuid()); !checked) {
        return std::unexpected(checked.error());
    }

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return fail(std::strerror(errno));
    LocalStreamConnection connection(fd);
    // A local connect either completes or fails at once; EAGAIN means the listener's queue is
    // full, which we treat like a busy server and do not wait for, unless asked to. Then the
    // connect is tried again every millisecond until it gets in or the time is up: a place in the
    // queue goes to whoever asks first once the listener takes a connection, and a caller asleep
    // in the kernel (a blocking connect) wakes too late for it while other programs keep asking;
    // a millisecond's pause keeps it in the race without spinning a core for the whole wait.
    for (;;) {
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) break;
        if (errno == EINTR) continue;
        if (busy_until && errno == EAGAIN && std::chrono::steady_clock::now() < *busy_until) {
            const timespec pause{0, kBusyRetryPause.count()};
            ::nanosleep(&pause, nullptr);
            continue;
        }
        return fail(std::strerror(errno));
    }
    return connection;
}

IoOutcome LocalStreamConnection::write_all(std::string_view bytes, Deadline deadline) {
    if (fd_ < 0) return {IoStatus::error, "not connected"};
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n == 0) return {IoStatus::error, "write zero", done};
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return {IoStatus::error, std::strerror(errno), done};
        if (auto ready = wait_ready(fd_, POLLOUT, &deadline); !ready.ok()) {
            ready.transferred = done;
            return ready;
        }
    }
    return {IoStatus::ok, {}, done};
}

LocalStreamConnection::ReplyWait LocalStreamConnection::wait_for_reply(Deadline deadline, unsigned parent,
                                                                       std::chrono::milliseconds every,
                                                                       const std::function<bool()>& requester_runs) {
    if (fd_ < 0) return ReplyWait::readable;  // the read says why
    // Standard output is watched for its reader only: no events asked, so only an error (a pipe
    // nobody reads) or a hang-up (a terminal or socket gone) is reported. A closed one is not.
    int output = STDOUT_FILENO;
    for (;;) {
        if (static_cast<unsigned>(::getppid()) != parent) return ReplyWait::requester_gone;
        if (requester_runs && !requester_runs()) return ReplyWait::requester_gone;
        const int left = remaining_ms(deadline);
        if (left == 0) return ReplyWait::timed_out;
        pollfd entries[2] = {{fd_, POLLIN, 0}, {output, 0, 0}};
        const int n = ::poll(entries, output >= 0 ? 2 : 1, std::min<int>(left, static_cast<int>(every.count())));
        if (n < 0 && errno != EINTR) return ReplyWait::readable;  // the read says why
        if (n <= 0) continue;
        if (entries[0].revents != 0) return ReplyWait::readable;
        if (entries[1].revents & POLLNVAL) {
            output = -1;
        } else if (entries[1].revents & (POLLERR | POLLHUP)) {
            return ReplyWait::requester_gone;
        }
    }
}

IoOutcome LocalStreamConnection::read_exact(char* buffer, std::size_t size, Deadline deadline) {
    if (fd_ < 0) return {IoStatus::error, "not connected"};
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::recv(fd_, buffer + done, size - done, 0);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n == 0) return {IoStatus::eof, "early eof"};
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return {IoStatus::error, std::strerror(errno)};
        if (auto ready = wait_ready(fd_, POLLIN, &deadline); !ready.ok()) return ready;
    }
    return {};
}

IoOutcome read_stdin_to_end(std::string& out, const Deadline* deadline) {
    char chunk[4096];
    for (;;) {
        if (deadline) {
            if (auto ready = wait_ready(STDIN_FILENO, POLLIN, deadline); !ready.ok()) return ready;
        }
        const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof(chunk));
        if (n > 0) {
            out.append(chunk, static_cast<std::size_t>(n));
            continue;
        }
        if (n == 0) return {};
        if (errno == EINTR) continue;
        if (errno == EAGAIN) {
            if (auto ready = wait_ready(STDIN_FILENO, POLLIN, deadline); !ready.ok()) return ready;
            continue;
        }
        // A closed standard input reads as empty.
        if (errno == EBADF) return {};
        return {IoStatus::error, std::strerror(errno)};
    }
}

}  // namespace orvane::platform
