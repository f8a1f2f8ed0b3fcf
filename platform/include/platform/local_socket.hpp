#pragma once

// Per-user local stream sockets: the channel between short-lived helper programs and the desktop
// program. The socket file lives in the user's runtime directory and is only usable by its owner:
// clients check the file's owner before connecting, and the server checks each peer's user id.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <optional>
#include <string_view>

#include "base/error.hpp"

namespace orvane::platform {

// $XDG_RUNTIME_DIR when it is set to an absolute path; otherwise the login session's runtime
// directory "/run/user/<uid>" when it is this user's own and closed to others (a program started
// with a pared-down environment, such as a coding agent's hook, still finds the same place);
// otherwise the private fallback directory (mode 0700, checked for ownership) under the
// temporary directory. Both ends of a channel use it.
Result<std::filesystem::path> user_runtime_dir();
// `dir` when it is a directory (not a link) owned by `uid` that neither group nor others can use.
bool is_private_runtime_dir(const std::filesystem::path& dir, unsigned uid);

// The effective user id of this process.
unsigned current_user_id();

// What a client needs to know about a socket file before trusting it.
struct SocketFileInfo {
    bool is_socket = false;
    unsigned owner_uid = 0;
};

// Refuses a file that is not a socket or that another user owns.
Result<void> check_socket_file(const SocketFileInfo& info, unsigned expected_uid);

enum class IoStatus { ok, timed_out, eof, error };

struct IoOutcome {
    IoStatus status = IoStatus::ok;
    std::string error;            // the system's message for IoStatus::error
    std::size_t transferred = 0;  // `write_all`: the bytes written before it stopped
    bool ok() const { return status == IoStatus::ok; }
};

using Deadline = std::chrono::steady_clock::time_point;

// One blocking client connection. Every read and write is bounded by a deadline.
class LocalStreamConnection {
public:
    LocalStreamConnection() = default;
    ~LocalStreamConnection();
    LocalStreamConnection(LocalStreamConnection&& other) noexcept;
    LocalStreamConnection& operator=(LocalStreamConnection&& other) noexcept;
    LocalStreamConnection(const LocalStreamConnection&) = delete;
    LocalStreamConnection& operator=(const LocalStreamConnection&) = delete;

    // Opens the socket at `path` once, without waiting: a missing file, a file that is not a
    // socket or not ours, a refused or busy listener all fail. With `busy_until`, a listener
    // whose queue of connections is full is asked again every millisecond until then (a place
    // freed in the queue goes to whoever asks first): for a client that waits for an answer
    // anyway, and only while the listener is that busy.
    static Result<LocalStreamConnection> connect(const std::filesystem::path& path,
                                                 std::optional<Deadline> busy_until = std::nullopt);

    // What ended a wait for a reply: it can be read (bytes, or the stream's end), the deadline
    // passed, or the one the reply is for is gone.
    enum class ReplyWait { readable, timed_out, requester_gone };
    // Waits for the reply a helper program passes on to the process that started it, unless the
    // deadline passes first or that process is gone: nobody reads this process's standard output
    // any more, its parent is no longer `parent`, or `requester_runs` (when given) says the one it
    // answers for has ended (both looked at every `every`).
    ReplyWait wait_for_reply(Deadline deadline, unsigned parent, std::chrono::milliseconds every,
                             const std::function<bool()>& requester_runs = {});

    IoOutcome write_all(std::string_view bytes, Deadline deadline);
    IoOutcome read_exact(char* buffer, std::size_t size, Deadline deadline);
    void close();

private:
    explicit LocalStreamConnection(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// Reads standard input to its end into `out`. With a deadline, gives up when it passes and returns
// IoStatus::timed_out (what was read so far stays in `out`).
IoOutcome read_stdin_to_end(std::string& out, const Deadline* deadline);

}  // namespace orvane::platform
