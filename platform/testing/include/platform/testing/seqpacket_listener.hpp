#pragma once

// The listening SOCK_SEQPACKET socket a simulated device serves its links on: one report per
// packet, as a hidraw node delivers them. Any file at the path is replaced.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "base/error.hpp"

namespace orvane::testing_support {

// The listening descriptor (close-on-exec), owned by the caller.
inline Result<int> listen_on_seqpacket_socket(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path)) return fail("socket path too long: " + path);
    std::memcpy(address.sun_path, path.data(), path.size());
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(std::strerror(errno));
    ::unlink(path.c_str());
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd, 16) != 0) {
        const int cause = errno;
        ::close(fd);
        return fail("listen on " + path + ": " + std::strerror(cause));
    }
    return fd;
}

}  // namespace orvane::testing_support
