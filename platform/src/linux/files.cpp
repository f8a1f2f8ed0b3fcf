#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/files.hpp"

namespace orvane::platform {
namespace fs = std::filesystem;

std::string os_error_text(int error_number) {
    return std::system_category().message(error_number) + " (os error " +
           std::to_string(error_number) + ")";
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

std::expected<std::string, FileReadError> read_whole_file(const fs::path& path) {
    int raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (raw < 0) {
        int err = errno;
        return std::unexpected(FileReadError{err == ENOENT, os_error_text(err)});
    }
    Fd fd(raw);
    std::string content;
    char buffer[16384];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(FileReadError{false, os_error_text(errno)});
        }
        if (n == 0) break;
        content.append(buffer, static_cast<std::size_t>(n));
    }
    return content;
}

Result<void> replace_file_atomically(const fs::path& target, std::string_view content,
                                     std::string_view temp_prefix) {
    fs::path dir = target.parent_path();
    if (dir.empty()) dir = ".";
    fs::path temp = dir / (std::string(temp_prefix) + unique_suffix());

    int raw = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (raw < 0) return fail(os_error_text(errno));
    Fd fd(raw);
    auto give_up = [&](int err) {
        ::unlink(temp.c_str());
        return fail(os_error_text(err));
    };
    if (int err = write_all(fd.get(), content)) return give_up(err);
    if (int err = fsync_retrying(fd.get())) return give_up(err);
    if (int err = fd.close_checked()) return give_up(err);
    if (::rename(temp.c_str(), target.c_str()) != 0) return give_up(errno);

    // The rename is durable only once the directory entry is on disk.
    int dir_raw = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_raw < 0) return fail(os_error_text(errno));
    Fd dir_fd(dir_raw);
    if (int err = fsync_retrying(dir_fd.get())) {
        // Some file systems refuse fsync on directories; the content is already in place.
        if (err != EINVAL && err != ENOTSUP) return fail(os_error_text(err));
    }
    return {};
}

Result<ExclusiveFileLock> ExclusiveFileLock::acquire(const fs::path& lock_path) {
    int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return fail(os_error_text(errno));
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        int err = errno;
        ::close(fd);
        return fail(os_error_text(err));
    }
    return ExclusiveFileLock(fd);
}

ExclusiveFileLock& ExclusiveFileLock::operator=(ExclusiveFileLock&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

ExclusiveFileLock::~ExclusiveFileLock() {
    // Closing the descriptor releases the lock.
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace orvane::platform
