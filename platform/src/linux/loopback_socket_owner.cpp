#include "platform/loopback_socket_owner.hpp"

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

class ProcLoopbackSocketOwner final : public LoopbackSocketOwner {
public:
    std::optional<std::uint32_t> owner_uid(std::uint16_t server_port, std::uint16_t peer_port) override {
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
