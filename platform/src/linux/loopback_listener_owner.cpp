/*
 * Finds out who holds a listening loopback TCP port by reading the proc file system under
 * proc_root_. One query returns the user id from the first matching table row, IPv4 before IPv6.
 * The other collects the inodes of the matching listening sockets and crosses off those that
 * processes of a given group hold open, which succeeds only when none is left over.
 */
#include "platform/loopback_listener_owner.hpp"

#include <charconv>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <system_error>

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
    // Returning true ends the search at the first match, so owner keeps that row's user id.
    tcp_table::find_row(text.str(), [&](const tcp_table::Row& row) {
        if (row.state != tcp_table::kListenState || row.local_port != port) return false;
        if (!tcp_table::is_loopback(row.local_address) && !tcp_table::is_any(row.local_address)) return false;
        owner = row.uid;
        return true;
    });
    return owner;
}

void listener_inodes_in_table(const std::filesystem::path& path, std::uint16_t port, std::set<std::uint64_t>& inodes) {
    std::ifstream in(path);
    if (!in) return;
    std::ostringstream text;
    text << in.rdbuf();
    tcp_table::find_row(text.str(), [&](const tcp_table::Row& row) {
        if (row.state != tcp_table::kListenState || row.local_port != port) return false;
        if (!tcp_table::is_loopback(row.local_address) && !tcp_table::is_any(row.local_address)) return false;
        // A row without an inode cannot be matched to any process, so it stays unaccounted for.
        inodes.insert(row.inode);
        // Keeps the scan going so that several listeners on the port, such as one per address, are
        // all gathered.
        return false;
    });
}

// The process group in /proc/<pid>/stat: the fields after the command's closing parenthesis are
// state, ppid and pgrp.
std::optional<int> process_group_of(const std::filesystem::path& process) {
    std::ifstream in(process / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command may itself hold spaces and parentheses, hence the search from the end: from "42
    // (a) b) S 1 42" the fields read are S, 1 and 42, and the group is 42.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(stat.substr(close + 1));
    std::string state;
    long parent = 0, group = 0;
    if (!(fields >> state >> parent >> group)) return std::nullopt;
    return static_cast<int>(group);
}

}  // namespace

LoopbackListenerOwner::LoopbackListenerOwner(std::filesystem::path proc_root) : proc_root_(std::move(proc_root)) {}

std::optional<unsigned> LoopbackListenerOwner::listener_uid(std::uint16_t port) const {
    if (auto owner = owner_in_table(proc_root_ / "net" / "tcp", port)) return owner;
    return owner_in_table(proc_root_ / "net" / "tcp6", port);
}

bool LoopbackListenerOwner::listener_held_by_process_group(std::uint16_t port, int group) const {
    std::set<std::uint64_t> unaccounted;
    listener_inodes_in_table(proc_root_ / "net" / "tcp", port, unaccounted);
    listener_inodes_in_table(proc_root_ / "net" / "tcp6", port, unaccounted);
    // No listener at all is answered with false rather than counted as held.
    if (unaccounted.empty() || unaccounted.contains(0)) return false;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(proc_root_, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        // A process that has exited since the listing yields no group, which compares unequal and
        // is skipped.
        if (process_group_of(it->path()) != group) continue;
        std::error_code fd_ec;
        for (std::filesystem::directory_iterator fd(it->path() / "fd", fd_ec), fd_end; !fd_ec && fd != fd_end;
             fd.increment(fd_ec)) {
            std::error_code link_ec;
            const std::string target = std::filesystem::read_symlink(fd->path(), link_ec).string();
            if (link_ec || !target.starts_with("socket:[") || !target.ends_with(']')) continue;
            std::uint64_t inode = 0;
            // In "socket:[12345]" the prefix is 8 characters, so first points at the 1 and last at
            // the closing bracket; parsing must stop exactly at last, or the link is ignored.
            const char* first = target.data() + 8;
            const char* last = target.data() + target.size() - 1;
            auto [ptr, parse_ec] = std::from_chars(first, last, inode);
            if (parse_ec == std::errc() && ptr == last) unaccounted.erase(inode);
        }
        if (unaccounted.empty()) return true;
    }
    return unaccounted.empty();
}

}  // namespace orvane::platform
