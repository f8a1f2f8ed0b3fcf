#include "shell/linux/page_files.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace orvane::shell {

OpenedPageFile::~OpenedPageFile() {
    if (fd_ >= 0) ::close(fd_);
}

Result<OpenedPageFile> open_checked_page_file(const std::string& real_path, std::uint64_t limit) {
    // No link at the last step; any earlier one shows in the descriptor's own path below.
    const int fd = ::open(real_path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return fail("open " + real_path + ": " + std::strerror(errno));
    OpenedPageFile file(fd, 0);
    struct stat facts {};
    if (::fstat(fd, &facts) != 0) return fail("stat " + real_path + ": " + std::strerror(errno));
    if (!S_ISREG(facts.st_mode)) return fail(real_path + " is not a regular file");
    const auto size = static_cast<std::uint64_t>(facts.st_size);
    if (size > limit) return fail(real_path + " is larger than " + std::to_string(limit) + " bytes");
    char opened[PATH_MAX + 1];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t length = ::readlink(link.c_str(), opened, PATH_MAX);
    if (length < 0 || std::string(opened, static_cast<std::size_t>(length)) != real_path)
        return fail(real_path + " changed since it was checked");
    // Reading never blocks on a regular file; the flag only kept a FIFO put there from hanging the open.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return OpenedPageFile(file.release(), size);
}

}  // namespace orvane::shell
