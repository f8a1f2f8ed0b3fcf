#pragma once

// Who owns the other end of a loopback TCP connection: the user id of the socket whose local end
// is 127.0.0.1:`peer_port` (or its IPv6 forms) and whose remote end is the server's port. A
// server on 127.0.0.1 uses it to refuse peers of other users before reading from them.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

namespace orvane::platform {

class LoopbackSocketOwner {
public:
    virtual ~LoopbackSocketOwner() = default;
    // None when no such socket is listed (it has closed meanwhile) or the table cannot be read.
    virtual std::optional<std::uint32_t> owner_uid(std::uint16_t server_port, std::uint16_t peer_port) = 0;
};

// Asks the kernel's socket diagnostics for that one socket; where they do not answer, reads
// /proc/net/tcp and /proc/net/tcp6.
std::shared_ptr<LoopbackSocketOwner> make_loopback_socket_owner();

// The owner in the text of one such table (the format of /proc/net/tcp), for tests.
std::optional<std::uint32_t> loopback_owner_in_table(std::string_view table, std::uint16_t server_port,
                                                     std::uint16_t peer_port);

// This process's user id.
std::uint32_t own_user_id();

}  // namespace orvane::platform
