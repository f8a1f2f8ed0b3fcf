#pragma once

// A private dbus-daemon for a test, with python3-dbusmock peers on it: the machine's own buses are
// never touched.

#include <sys/types.h>

#include <string>
#include <vector>

namespace sdbus {
class IConnection;
}

namespace orvane::platform::fakes {

// fork and exec `argv` in a process group of its own; its standard output to `out_fd` when set,
// else (with its input and errors) to /dev/null.
pid_t spawn_peer(std::vector<std::string> argv, int out_fd = -1);
// Ends the process group `pid` leads and reaps it; nothing for a pid of none (-1).
void stop_peer(pid_t pid);

struct PrivateBusDaemon {
    pid_t pid = -1;
    std::string address;  // empty when the daemon gave none
};
// Starts a dbus-daemon of its own and reads the address it prints: a session bus, or one set up by
// `config_file` when named.
PrivateBusDaemon start_private_bus_daemon(const std::string& config_file = {});

// Whether `name` gets an owner on `bus` (bounded, against a hang only).
bool wait_for_bus_name(sdbus::IConnection& bus, const std::string& name);

}  // namespace orvane::platform::fakes
