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

namespace orvane::platform {

namespace {

// "0100007F:1F47" -> address text "0100007F", port 8007.
bool split_table_endpoint(std::string_view endpoint, std::string_view& address, std::uint16_t& port) {
    const auto colon = endpoint.rfind(':');
    if (colon == std::string_view::npos) return false;
    address = endpoint.substr(0, colon);
    const std::string_view port_text = endpoint.substr(colon + 1);
    unsigned value = 0;
    auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), value, 16);
    if (ec != std::errc() || end != port_text.data() + port_text.size() || value > 65535) return false;
    port = static_cast<std::uint16_t>(value);
    return true;
}

// 127.0.0.1 as the kernel prints it: IPv4, or IPv4-mapped IPv6, both in host byte order per word.
bool is_table_loopback(std::string_view address) {
    return address == "0100007F" || address == "0000000000000000FFFF00000100007F" ||
           address == "00000000000000000000000001000000";
}

std::vector<std::string_view> table_words(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        if (i > start) words.push_back(line.substr(start, i - start));
    }
    return words;
}

std::string read_table(const char* path) {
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
    timeval bound{.tv_sec = 1, .tv_usec = 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.request.sdiag_family = AF_INET;
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = ~0u;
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
    // Columns: sl local_address rem_address st tx:rx tr:when retrnsmt uid ...
    std::size_t start = 0;
    while (start < table.size()) {
        auto end = table.find('\n', start);
        if (end == std::string_view::npos) end = table.size();
        const auto words = table_words(table.substr(start, end - start));
        start = end + 1;
        if (words.size() < 8) continue;
        std::string_view local_address, remote_address;
        std::uint16_t local_port = 0, remote_port = 0;
        if (!split_table_endpoint(words[1], local_address, local_port)) continue;
        if (!split_table_endpoint(words[2], remote_address, remote_port)) continue;
        if (local_port != peer_port || remote_port != server_port) continue;
        if (!is_table_loopback(local_address) || !is_table_loopback(remote_address)) continue;
        std::uint32_t uid = 0;
        auto [ptr, ec] = std::from_chars(words[7].data(), words[7].data() + words[7].size(), uid);
        if (ec != std::errc()) continue;
        return uid;
    }
    return std::nullopt;
}

std::shared_ptr<LoopbackSocketOwner> make_loopback_socket_owner() {
    return std::make_shared<ProcLoopbackSocketOwner>();
}

std::uint32_t own_user_id() { return static_cast<std::uint32_t>(::getuid()); }

}  // namespace orvane::platform
