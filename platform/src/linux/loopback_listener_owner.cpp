#include "platform/loopback_listener_owner.hpp"

#include <fstream>
#include <sstream>
#include <string>

#include "tcp_table.hpp"

namespace orvane::platform {

namespace {

// Loopback and the any address both accept loopback connections.
std::optional<unsigned> owner_in_table(const std::filesystem::path& path, std::uint16_t port) {
    std::ifstream in(path);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    std::optional<unsigned> owner;
    tcp_table::find_row(text.str(), [&](const tcp_table::Row& row) {
        if (row.state != tcp_table::kListenState || row.local_port != port) return false;
        if (!tcp_table::is_loopback(row.local_address) && !tcp_table::is_any(row.local_address)) return false;
        owner = row.uid;
        return true;
    });
    return owner;
}

}  // namespace

LoopbackListenerOwner::LoopbackListenerOwner(std::filesystem::path proc_root) : proc_root_(std::move(proc_root)) {}

std::optional<unsigned> LoopbackListenerOwner::listener_uid(std::uint16_t port) const {
    if (auto owner = owner_in_table(proc_root_ / "net" / "tcp", port)) return owner;
    return owner_in_table(proc_root_ / "net" / "tcp6", port);
}

}  // namespace orvane::platform
