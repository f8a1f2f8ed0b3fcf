#pragma once

// Who listens on a loopback TCP port: the user id the system records for the listening socket
// (the uid column of /proc/net/tcp and tcp6). Lets the program tell a server of its own user from
// one another user runs on the same port.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "platform/local_socket.hpp"  // current_user_id

namespace orvane::platform {

class LoopbackListenerOwner {
public:
    // `proc_root` is the folder that holds net/tcp and net/tcp6 (tests give a tree of their own).
    explicit LoopbackListenerOwner(std::filesystem::path proc_root = "/proc");
    // The owner of a socket listening on `port` at 127.0.0.1, ::1 or any address; nothing when
    // none listens there or the tables cannot be read.
    std::optional<unsigned> listener_uid(std::uint16_t port) const;
    // True when a socket listens on `port` (127.0.0.1, ::1 or any address) and every such socket
    // is open in a process of the process group `group`: the listener is then that group's own,
    // not one another program (of any user) bound first.
    bool listener_held_by_process_group(std::uint16_t port, int group) const;

private:
    std::filesystem::path proc_root_;
};

}  // namespace orvane::platform
