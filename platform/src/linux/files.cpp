#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/files.hpp"

namespace orvane::platform {
namespace fs = std::filesystem;

std::string os_error_text(int error_number) {
    return std::system_category().message(error_number) + " (os error " + std::to_string(error_number) + ")";
}

namespace {

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    // Closes now, reporting the error close() gives (a late write-back failure shows up here).
    int close_checked() {
        int rc = ::close(fd_);
        fd_ = -1;
        return rc == 0 ? 0 : errno;
    }

private:
    int fd_;
};

int write_all(int fd, std::string_view content) {
    while (!content.empty()) {
        ssize_t n = ::write(fd, content.data(), content.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        content.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

int fsync_retrying(int fd) {
    while (::fsync(fd) != 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

std::string unique_suffix() {
    static std::atomic<unsigned long> counter{0};
    return std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
}

}  // namespace

Result<void> create_private_directory(const fs::path& dir) {
    std::error_code ec;
    if (dir.has_parent_path()) fs::create_directories(dir.parent_path(), ec);
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        return fail("create " + dir.string() + ": " + os_error_text(errno));
    }
    struct stat info {};
    if (::stat(dir.c_str(), &info) != 0) {
        return fail("inspect " + dir.string() + ": " + os_error_text(errno));
    }
    if (!S_ISDIR(info.st_mode)) return fail(dir.string() + " is not a directory");
    if ((info.st_mode & 077) != 0 && ::chmod(dir.c_str(), info.st_mode & 0700) != 0) {
        return fail("narrow " + dir.string() + ": " + os_error_text(errno));
    }
    return {};
}

Result<void> narrow_file_to_owner(const fs::path& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) {
        if (errno == ENOENT) return {};
        return fail("inspect " + file.string() + ": " + os_error_text(errno));
    }
    if (!S_ISREG(info.st_mode) || (info.st_mode & 077) == 0) return {};
    if (::chmod(file.c_str(), info.st_mode & 07700) != 0) {
        return fail("narrow " + file.string() + ": " + os_error_text(errno));
    }
    return {};
}

Result<void> create_private_file(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return fail("create " + file.string() + ": " + os_error_text(errno));
    ::close(fd);
    return narrow_file_to_owner(file);
}

namespace {

// Reads the open file to its end into `content`, stopping once it holds more than `cap` bytes;
// the errno of a failed read, else 0.
int read_open_file_to_end(int fd, std::string& content, std::size_t cap) {
    char buffer[16384];
    while (content.size() <= cap) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) break;
        content.append(buffer, static_cast<std::size_t>(n));
    }
    return 0;
}

}  // namespace

std::expected<std::string, FileReadError> read_whole_file(const fs::path& path) {
    int raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (raw < 0) {
        int err = errno;
        return std::unexpected(FileReadError{err == ENOENT, os_error_text(err)});
    }
    Fd fd(raw);
    std::string content;
    if (const int err = read_open_file_to_end(fd.get(), content, std::string::npos - 1); err != 0)
        return std::unexpected(FileReadError{false, os_error_text(err)});
    return content;
}

namespace {

// The regular file at `path`, opened without following a link at its name and without waiting, at
// most `max_bytes` long; when `users_own`, also owned by the user and writable by no one else.
std::expected<std::string, OwnFileReadError> read_checked_regular_file(const fs::path& path, std::size_t max_bytes,
                                                                       bool users_own) {
    using Kind = OwnFileReadError::Kind;
    // O_NONBLOCK: a FIFO put under the name must not hang the open.
    int raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (raw < 0) {
        const int err = errno;
        if (err == ENOENT) return std::unexpected(OwnFileReadError{Kind::not_found, os_error_text(err)});
        if (err == ELOOP) return std::unexpected(OwnFileReadError{Kind::refused, "is a symbolic link"});
        return std::unexpected(OwnFileReadError{Kind::failed, os_error_text(err)});
    }
    Fd fd(raw);
    struct stat facts {};
    if (::fstat(fd.get(), &facts) != 0) return std::unexpected(OwnFileReadError{Kind::failed, os_error_text(errno)});
    if (!S_ISREG(facts.st_mode)) return std::unexpected(OwnFileReadError{Kind::refused, "is not a regular file"});
    if (users_own && facts.st_uid != ::geteuid())
        return std::unexpected(
            OwnFileReadError{Kind::refused, "belongs to another user (uid " + std::to_string(facts.st_uid) + ")"});
    if (users_own && (facts.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return std::unexpected(OwnFileReadError{Kind::refused, "is writable by other users"});
    if (static_cast<std::uintmax_t>(facts.st_size) > max_bytes)
        return std::unexpected(
            OwnFileReadError{Kind::refused, "is larger than " + std::to_string(max_bytes) + " bytes"});
    std::string content;
    if (const int err = read_open_file_to_end(fd.get(), content, max_bytes); err != 0)
        return std::unexpected(OwnFileReadError{Kind::failed, os_error_text(err)});
    // A file that grew after the check is still read only up to the cap.
    if (content.size() > max_bytes)
        return std::unexpected(
            OwnFileReadError{Kind::refused, "is larger than " + std::to_string(max_bytes) + " bytes"});
    return content;
}

}  // namespace

std::expected<std::string, OwnFileReadError> read_file_written_by_user_alone(const fs::path& path,
                                                                             std::size_t max_bytes) {
    return read_checked_regular_file(path, max_bytes, true);
}

std::expected<std::string, OwnFileReadError> read_regular_file(const fs::path& path, std::size_t max_bytes) {
    return read_checked_regular_file(path, max_bytes, false);
}

namespace {

// Writes `content` to a new temporary file in `dir` (created exclusively) and flushes it; its path.
// Its mode is 0600, or `mode` when given (set on the open file, whatever the umask).
Result<fs::path> write_flushed_temp(const fs::path& dir, std::string_view content, std::string_view temp_prefix,
                                    std::optional<unsigned> mode = std::nullopt) {
    fs::path temp = dir / (std::string(temp_prefix) + unique_suffix());
    int raw = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (raw < 0) return fail(os_error_text(errno));
    Fd fd(raw);
    auto give_up = [&](int err) {
        ::unlink(temp.c_str());
        return fail(os_error_text(err));
    };
    if (mode && ::fchmod(fd.get(), static_cast<mode_t>(*mode & 07777)) != 0) return give_up(errno);
    if (int err = write_all(fd.get(), content)) return give_up(err);
    if (int err = fsync_retrying(fd.get())) return give_up(err);
    if (int err = fd.close_checked()) return give_up(err);
    return temp;
}

Result<void> flush_directory(const fs::path& dir);

}  // namespace

Result<void> replace_file_atomically(const fs::path& target, std::string_view content, std::string_view temp_prefix) {
    return replace_file_atomically(target, content, temp_prefix, std::nullopt);
}

Result<void> replace_file_atomically(const fs::path& target, std::string_view content, std::string_view temp_prefix,
                                     std::optional<unsigned> mode) {
    fs::path dir = target.parent_path();
    if (dir.empty()) dir = ".";
    auto temp = write_flushed_temp(dir, content, temp_prefix, mode);
    if (!temp) return std::unexpected(temp.error());
    if (::rename(temp->c_str(), target.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp->c_str());
        return fail(os_error_text(err));
    }
    return flush_directory(dir);
}

Result<bool> create_file_exclusively(const fs::path& target, std::string_view content, std::string_view temp_prefix) {
    fs::path dir = target.parent_path();
    if (dir.empty()) dir = ".";
    auto temp = write_flushed_temp(dir, content, temp_prefix);
    if (!temp) return std::unexpected(temp.error());
    // The new name appears whole or not at all, and never in place of anything already there (a
    // file, a directory or a link, which is not followed).
    int err = 0;
    if (::renameat2(AT_FDCWD, temp->c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
        err = errno;
        if (err == EINVAL || err == ENOSYS) {
            // A file system without the no-replace rename: a hard link is just as exclusive.
            err = ::link(temp->c_str(), target.c_str()) == 0 ? 0 : errno;
            ::unlink(temp->c_str());
        }
    }
    if (err != 0) {
        ::unlink(temp->c_str());
        if (err == EEXIST) return false;
        return fail(os_error_text(err));
    }
    ORVANE_TRY(flush_directory(dir));
    return true;
}

namespace {

Result<void> flush_directory(const fs::path& dir) {
    // A new name is durable only once the directory entry is on disk.
    int dir_raw = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_raw < 0) return fail(os_error_text(errno));
    Fd dir_fd(dir_raw);
    if (int err = fsync_retrying(dir_fd.get())) {
        // Some file systems refuse fsync on directories; the content is already in place.
        if (err != EINVAL && err != ENOTSUP) return fail(os_error_text(err));
    }
    return {};
}

}  // namespace

// The threads of this process that want one lock file, in the order they asked. Only the thread
// at the front tries the file lock, so a holder that lets go and at once asks again goes to the
// back of the line instead of overtaking every waiter.
struct ExclusiveFileLock::WaitQueue {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::uint64_t> waiting;
    std::uint64_t next_ticket = 0;
    bool taken = false;

    static std::shared_ptr<WaitQueue> for_file(const fs::path& lock_path) {
        static std::mutex queues_mutex;
        static std::map<std::string, std::shared_ptr<WaitQueue>> queues;
        std::lock_guard guard(queues_mutex);
        auto& queue = queues[lock_path.lexically_normal().string()];
        if (!queue) queue = std::make_shared<WaitQueue>();
        return queue;
    }

    // True once this thread has the turn; false when the deadline came first.
    bool take_turn(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock guard(mutex);
        const std::uint64_t ticket = next_ticket++;
        waiting.push_back(ticket);
        const bool mine = changed.wait_until(guard, deadline, [&] { return !taken && waiting.front() == ticket; });
        if (mine) {
            waiting.pop_front();
            taken = true;
            return true;
        }
        waiting.erase(std::find(waiting.begin(), waiting.end(), ticket));
        guard.unlock();
        changed.notify_all();  // the thread behind this one may be at the front now
        return false;
    }

    void give_back() {
        {
            std::lock_guard guard(mutex);
            taken = false;
        }
        changed.notify_all();
    }
};

Result<ExclusiveFileLock> ExclusiveFileLock::acquire(const fs::path& lock_path, std::chrono::milliseconds wait) {
    using namespace std::chrono_literals;
    constexpr std::string_view kTimedOut = "timed out";
    const auto deadline = std::chrono::steady_clock::now() + wait;
    auto queue = WaitQueue::for_file(lock_path);
    if (!queue->take_turn(deadline)) return fail(std::string(kTimedOut));
    auto give_up = [&](std::string text) {
        queue->give_back();
        return fail(std::move(text));
    };

    int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return give_up(os_error_text(errno));
    // The kernel's wait for a file lock has no deadline: ask without blocking, pausing a little
    // longer each time, so a short hold costs little and a stuck holder costs at most `wait`.
    for (auto pause = std::chrono::steady_clock::duration(1ms);;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return ExclusiveFileLock(fd, std::move(queue));
        const int err = errno;
        if (err == EINTR) continue;
        if (err != EWOULDBLOCK) {
            ::close(fd);
            return give_up(os_error_text(err));
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            ::close(fd);
            return give_up(std::string(kTimedOut));
        }
        std::this_thread::sleep_for(std::min(pause, deadline - now));
        pause = std::min<std::chrono::steady_clock::duration>(pause * 2, 10ms);
    }
}

void ExclusiveFileLock::release() noexcept {
    // Closing the descriptor releases the file lock; then the next thread of ours may go.
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    if (queue_) std::exchange(queue_, nullptr)->give_back();
}

ExclusiveFileLock& ExclusiveFileLock::operator=(ExclusiveFileLock&& other) noexcept {
    if (this != &other) {
        release();
        fd_ = std::exchange(other.fd_, -1);
        queue_ = std::move(other.queue_);
    }
    return *this;
}

ExclusiveFileLock::~ExclusiveFileLock() { release(); }

std::expected<InstanceLock, InstanceLock::Error> InstanceLock::try_acquire(const fs::path& lock_path) {
    const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(Error{std::nullopt, os_error_text(errno)});
    // A POSIX record lock, not flock: the kernel names its holder, and it goes with the process
    // (it is not inherited by a fork, and the descriptor is closed on exec).
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (::fcntl(fd, F_SETLK, &whole) == 0) return InstanceLock(fd);
        const int err = errno;
        if (err == EINTR) continue;
        if (err != EACCES && err != EAGAIN) {
            ::close(fd);
            return std::unexpected(Error{std::nullopt, os_error_text(err)});
        }
        struct flock holder = whole;
        if (::fcntl(fd, F_GETLK, &holder) == 0 && holder.l_type != F_UNLCK) {
            ::close(fd);
            return std::unexpected(Error{static_cast<int>(holder.l_pid), "held by another process"});
        }
        // The holder ended between the two questions: ask again.
    }
    ::close(fd);
    return std::unexpected(Error{std::nullopt, "the lock kept changing hands"});
}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

InstanceLock::~InstanceLock() {
    // Closing the only descriptor of the file releases the record lock.
    if (fd_ >= 0) ::close(fd_);
}

fs::path path_behind_links(const fs::path& path) {
    fs::path current = path;
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(current, ec))) return current;
        fs::path next = fs::read_symlink(current, ec);
        if (ec) return current;
        current = next.is_absolute() ? next : current.parent_path() / next;
    }
    return current;
}

}  // namespace orvane::platform
