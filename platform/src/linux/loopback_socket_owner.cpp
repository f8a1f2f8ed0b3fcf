/*
 * Tells which user owns the client end of a loopback TCP connection, given the server's port and
 * the peer's port. It first asks the kernel for that one socket over netlink, and without an
 * answer searches the IPv4 and then the IPv6 table under /proc/net. Both ways look for the socket
 * whose local port is the peer's, since that is the end the client holds.
 */
#include "platform/loopback_socket_owner.hpp"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tcp_table.hpp"

namespace orvane::platform {

namespace {

std::string read_table(const char* path) {
    // A file that cannot be opened gives an empty string, and the search moves on to the next
    // table.
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The kernel's socket diagnostics, asked for the one socket 127.0.0.1:peer -> 127.0.0.1:server.
// Reading the tables instead costs the whole table each time (about 12 ms with a thousand
// sockets open): too slow for every connection of a server. Empty when the kernel would not say.
std::optional<std::uint32_t> owner_by_socket_diagnostics(std::uint16_t server_port, std::uint16_t peer_port) {
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0) return std::nullopt;
    // Limits the recv below to one second, after which the caller falls back to the tables.
    timeval bound{.tv_sec = 1, .tv_usec = 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    // Without a dump flag the kernel looks up the single socket that the id describes.
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.request.sdiag_family = AF_INET;
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = ~0u;
    // Source and destination are as the client's socket sees them: for a client on 50000 connected
    // to a server on 8080, sport is 50000 and dport 8080, both in network byte order.
    message.request.id.idiag_sport = htons(peer_port);
    message.request.id.idiag_dport = htons(server_port);
    message.request.id.idiag_src[0] = htonl(INADDR_LOOPBACK);
    message.request.id.idiag_dst[0] = htonl(INADDR_LOOPBACK);
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    std::optional<std::uint32_t> uid;
    if (::sendto(fd, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) ==
        static_cast<ssize_t>(sizeof message)) {
        alignas(nlmsghdr) char answer[8192];
        const ssize_t n = ::recv(fd, answer, sizeof answer, 0);
        if (n >= static_cast<ssize_t>(sizeof(nlmsghdr))) {
            const auto* header = reinterpret_cast<const nlmsghdr*>(answer);
            // An error reply, such as for a socket not found, has another message type and leaves
            // uid empty; the length checks keep the read of idiag_uid inside the bytes received.
            if (header->nlmsg_type == SOCK_DIAG_BY_FAMILY && header->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg)) &&
                static_cast<ssize_t>(header->nlmsg_len) <= n) {
                uid = static_cast<const inet_diag_msg*>(NLMSG_DATA(header))->idiag_uid;
            }
        }
    }
    ::close(fd);
    return uid;
}

class ProcLoopbackSocketOwner final : public LoopbackSocketOwner {
public:
    std::optional<std::uint32_t> owner_uid(std::uint16_t server_port, std::uint16_t peer_port) override {
        if (auto uid = owner_by_socket_diagnostics(server_port, peer_port)) return uid;
        for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
            if (auto uid = loopback_owner_in_table(read_table(path), server_port, peer_port)) return uid;
        }
        return std::nullopt;
    }
};

}  // namespace

std::optional<std::uint32_t> loopback_owner_in_table(std::string_view table, std::uint16_t server_port,
                                                     std::uint16_t peer_port) {
    std::optional<std::uint32_t> owner;
    tcp_table::find_row(table, [&](const tcp_table::Row& row) {
        if (row.local_port != peer_port || row.remote_port != server_port) return false;
        if (!tcp_table::is_loopback(row.local_address) || !tcp_table::is_loopback(row.remote_address)) return false;
        owner = row.uid;
        return true;
    });
    return owner;
}

std::shared_ptr<LoopbackSocketOwner> make_loopback_socket_owner() {
    return std::make_shared<ProcLoopbackSocketOwner>();
}

// The real user id, which differs from the effective one in a set-user-ID process.
std::uint32_t own_user_id() { return static_cast<std::uint32_t>(::getuid()); }

}  // namespace orvane::platform
