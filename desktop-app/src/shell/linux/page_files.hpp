#pragma once

// Opening a user's file that a page fetches, after its owner checked the path: the file opened must
// be that very path (a link swapped in since the check is refused), a regular file, and no larger
// than the owner's limit.

#include <cstdint>
#include <string>

#include "base/error.hpp"

namespace orvane::shell {

class OpenedPageFile {
public:
    OpenedPageFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
    OpenedPageFile(OpenedPageFile&& other) noexcept : fd_(other.release()), size_(other.size_) {}
    OpenedPageFile& operator=(OpenedPageFile&&) = delete;
    ~OpenedPageFile();
    int fd() const { return fd_; }
    std::uint64_t size() const { return size_; }
    // The descriptor is the caller's from here on.
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

Result<OpenedPageFile> open_checked_page_file(const std::string& real_path, std::uint64_t limit);

}  // namespace orvane::shell
