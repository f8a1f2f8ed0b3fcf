#pragma once

// Whole-file reads, crash-safe whole-file replacement and advisory locks shared between
// processes. A file replaced through here is, at every instant and after any crash, either its
// old content or its new content, never a mix.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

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

// Replaces `target` with `content`: writes a temporary file beside it (named `temp_prefix`
// followed by a unique suffix), flushes it to disk, renames it over `target` and flushes the
// directory. On failure `target` keeps its old content and the temporary file is gone.
Result<void> replace_file_atomically(const std::filesystem::path& target, std::string_view content,
                                     std::string_view temp_prefix);

// An exclusive advisory lock on a lock file, held until the object goes. It excludes every other
// holder of a lock on the same file, in this process (another thread) or in another one. The lock
// file itself is created when missing and never removed, so that all holders lock one inode.
class ExclusiveFileLock {
public:
    // Blocks until the lock is free.
    static Result<ExclusiveFileLock> acquire(const std::filesystem::path& lock_path);

    ExclusiveFileLock(ExclusiveFileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    ExclusiveFileLock& operator=(ExclusiveFileLock&& other) noexcept;
    ExclusiveFileLock(const ExclusiveFileLock&) = delete;
    ExclusiveFileLock& operator=(const ExclusiveFileLock&) = delete;
    ~ExclusiveFileLock();

private:
    explicit ExclusiveFileLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace orvane::platform
