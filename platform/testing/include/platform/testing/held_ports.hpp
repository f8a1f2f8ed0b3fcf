#pragma once

// Neighbouring loopback ports held by a test, so that a program told the first one has to listen
// elsewhere. They are looked for below the system's ephemeral range: a port there can be blocked
// by the TIME_WAIT remains of any short-lived client connection (a machine that ran many tests has
// tens of thousands), which no socket option lets a listener pass, so ten free neighbours may not
// be found there at all.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <random>
#include <vector>

namespace orvane::testing_ports {

class HeldLoopbackPorts {
public:
    HeldLoopbackPorts() = default;
    HeldLoopbackPorts(const HeldLoopbackPorts&) = delete;
    HeldLoopbackPorts& operator=(const HeldLoopbackPorts&) = delete;
    ~HeldLoopbackPorts() { release(); }

    // The first held port, or 0 when none are held.
    std::uint16_t first() const { return first_; }
    std::size_t size() const { return fds_.size(); }

    // Holds `count` neighbouring ports, listening on each; false when no such run was found.
    bool hold(std::size_t count) {
        std::uint32_t ephemeral_low = 32768;
        if (std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range"); range) range >> ephemeral_low;
        const std::uint32_t low = 10000, high = ephemeral_low > low + count ? ephemeral_low - count : low + 1000;
        std::mt19937 pick(std::random_device{}());
        std::uniform_int_distribution<std::uint32_t> base(low, high);
        for (int attempt = 0; attempt < 50; ++attempt) {
            release();
            const auto from = static_cast<std::uint16_t>(base(pick));
            for (std::size_t i = 0; i < count && listen_on(static_cast<std::uint16_t>(from + i)); ++i) {
            }
            if (fds_.size() == count) {
                first_ = from;
                return true;
            }
        }
        release();
        return false;
    }

private:
    bool listen_on(std::uint16_t port) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0) {
            ::close(fd);
            return false;
        }
        fds_.push_back(fd);
        return true;
    }

    void release() {
        for (const int fd : fds_) ::close(fd);
        fds_.clear();
        first_ = 0;
    }

    std::vector<int> fds_;
    std::uint16_t first_ = 0;
};

}  // namespace orvane::testing_ports
