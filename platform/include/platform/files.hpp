#pragma once

// Whole-file reads, crash-safe whole-file replacement and advisory locks shared between
// processes. A file replaced through here is, at every instant and after any crash, either its
// old content or its new content, never a mix.

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.hpp"

namespace orvane::platform {

// The system's text for an error number, followed by the number itself:
// "Permission denied (os error 13)".
std::string os_error_text(int error_number);

struct FileReadError {
    bool not_found = false;  // the file does not exist
    std::string message;     // the system's text
};

// Reads the whole file as bytes.
std::expected<std::string, FileReadError> read_whole_file(const std::filesystem::path& path);

// Why a file that only its user could have written (or, below, any regular file) was not read.
struct OwnFileReadError {
    enum class Kind {
        not_found,  // nothing under that name
        refused,    // a link, not a regular file, another user's, writable by others, or too long
        failed      // the system refused to open or read it
    };
    Kind kind = Kind::failed;
    std::string message;
};

// Reads a file only its user could have written: opened without following a link at its name, it
// must be a regular file owned by the user running the program, writable by neither its group nor
// others, and at most `max_bytes` long. The checks are made on the opened file itself, so a file
// swapped in between is never read.
std::expected<std::string, OwnFileReadError> read_file_written_by_user_alone(const std::filesystem::path& path,
                                                                             std::size_t max_bytes);

// Reads a regular file at most `max_bytes` long, whoever wrote it: opened without following a link
// at its name and without waiting, so that a FIFO, a device or a link put there is refused unread
// and a file larger than the cap is not read at all. The checks are made on the opened file.
std::expected<std::string, OwnFileReadError> read_regular_file(const std::filesystem::path& path,
                                                               std::size_t max_bytes);

// The file `path` names once symbolic links are followed, relative ones against their folder (at
// most 40 hops; a link that cannot be read ends the walk there). A file rewritten by a rename is
// rewritten at this path, so a link the user made stays a link to the new content.
std::filesystem::path path_behind_links(const std::filesystem::path& path);

// Replaces `target` with `content`: writes a temporary file beside it (named `temp_prefix`
// followed by a unique suffix), flushes it to disk, renames it over `target` and flushes the
// directory. On failure `target` keeps its old content and the temporary file is gone.
Result<void> replace_file_atomically(const std::filesystem::path& target, std::string_view content,
                                     std::string_view temp_prefix);
// The same, the new file with permission bits `mode` (0600 when none is given).
Result<void> replace_file_atomically(const std::filesystem::path& target, std::string_view content,
                                     std::string_view temp_prefix, std::optional<unsigned> mode);

// Creates `target` with `content` only when nothing exists under that name: writes and flushes a
// temporary file beside it (as above), then gives it the name without ever replacing. False when
// the name is taken, by anything (a link there is not followed); then nothing was written.
Result<bool> create_file_exclusively(const std::filesystem::path& target, std::string_view content,
                                     std::string_view temp_prefix);

// Creates `dir` (and any missing parents, with the usual mode) and makes `dir` itself, a folder of
// the program's own, private to the user (0700), narrowing it when it was wider before.
Result<void> create_private_directory(const std::filesystem::path& dir);

// Narrows an existing file to the user alone (no access for group or others); nothing when it
// does not exist.
Result<void> narrow_file_to_owner(const std::filesystem::path& file);

// Creates an empty file only the user can read and write when nothing is there yet, then narrows
// it (an existing file keeps its content).
Result<void> create_private_file(const std::filesystem::path& file);

// An exclusive advisory lock on a lock file, held until the object goes. It excludes every other
// holder of a lock on the same file, in this process (another thread) or in another one. The lock
// file itself is created when missing and never removed, so that all holders lock one inode.
class ExclusiveFileLock {
public:
    // Waits at most `wait` for the lock; a holder that does not let go within it gives the error
    // "timed out". Threads of this process are served in the order they asked.
    static Result<ExclusiveFileLock> acquire(const std::filesystem::path& lock_path, std::chrono::milliseconds wait);

    ExclusiveFileLock(ExclusiveFileLock&& other) noexcept
        : fd_(std::exchange(other.fd_, -1)), queue_(std::move(other.queue_)) {}
    ExclusiveFileLock& operator=(ExclusiveFileLock&& other) noexcept;
    ExclusiveFileLock(const ExclusiveFileLock&) = delete;
    ExclusiveFileLock& operator=(const ExclusiveFileLock&) = delete;
    ~ExclusiveFileLock();

private:
    struct WaitQueue;
    ExclusiveFileLock(int fd, std::shared_ptr<WaitQueue> queue) : fd_(fd), queue_(std::move(queue)) {}
    void release() noexcept;

    int fd_ = -1;
    std::shared_ptr<WaitQueue> queue_;  // this process's waiters for the same file; we have the turn
};

// The lock that makes a program a single instance per user: taken without waiting, held until the
// object goes or the process ends (it is not passed to child processes). It excludes other
// processes only; the process that holds it may take it again.
class InstanceLock {
public:
    // Fails with the holder's process id when another process holds it.
    struct Error {
        std::optional<int> held_by;  // the process that holds it, when another one does
        std::string message;         // otherwise the system's text
    };
    static std::expected<InstanceLock, Error> try_acquire(const std::filesystem::path& lock_path);

    InstanceLock(InstanceLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    InstanceLock& operator=(InstanceLock&& other) noexcept;
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;
    ~InstanceLock();

private:
    explicit InstanceLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace orvane::platform
