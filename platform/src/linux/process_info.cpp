#include "platform/process_info.hpp"

#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace orvane::platform {

unsigned current_process_id() { return static_cast<unsigned>(::getpid()); }

std::optional<std::string> current_directory() {
    std::string buffer(4096, '\0');
    if (::getcwd(buffer.data(), buffer.size()) == nullptr) return std::nullopt;
    buffer.resize(std::strlen(buffer.c_str()));
    return buffer;
}

std::optional<std::filesystem::path> current_executable_path() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return path;
}

Result<void> fill_random(void* buffer, std::size_t size) {
    auto* out = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::getrandom(out + done, size - done, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(std::string("random source unavailable: ") + std::strerror(errno));
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

}  // namespace orvane::platform
