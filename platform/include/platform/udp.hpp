#pragma once

// Fire-and-forget UDP datagrams, and a small loopback receiver.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace orvane::platform {

struct SocketAddress {
    bool ipv6 = false;
    std::array<std::uint8_t, 16> address{};  // the first 4 bytes for IPv4
    std::uint16_t port = 0;
};

// "a.b.c.d:port" or "[v6]:port"; numeric only, no name resolution.
std::optional<SocketAddress> parse_socket_address(std::string_view text);

// Sends one datagram from a fresh non-blocking socket bound to the wildcard address of the
// target's family. Every failure is swallowed.
void send_datagram(const SocketAddress& to, std::string_view bytes) noexcept;

// A UDP socket bound to 127.0.0.1 on a port the system picks.
class UdpReceiver {
public:
    // Port 0 takes a free port; `port()` tells which.
    static Result<UdpReceiver> bind_loopback(std::uint16_t port = 0);
    UdpReceiver(UdpReceiver&& other) noexcept;
    UdpReceiver& operator=(UdpReceiver&&) = delete;
    ~UdpReceiver();

    std::uint16_t port() const { return port_; }
    // The next datagram, or nothing when none arrives within `timeout`.
    std::optional<std::string> receive(std::chrono::milliseconds timeout);

private:
    UdpReceiver(int fd, std::uint16_t port) : fd_(fd), port_(port) {}
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

}  // namespace orvane::platform
