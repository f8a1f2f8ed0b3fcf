#include "tcp_table.hpp"

#include <charconv>
#include <vector>

namespace orvane::platform::tcp_table {

namespace {

// "0100007F:1F47" -> address text "0100007F", port 8007.
bool split_endpoint(std::string_view endpoint, std::string_view& address, std::uint16_t& port) {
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

std::vector<std::string_view> words_of(std::string_view line) {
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

bool same_hex(std::string_view address, std::string_view known) {
    if (address.size() != known.size()) return false;
    for (std::size_t i = 0; i < known.size(); ++i) {
        const char a = address[i] >= 'a' && address[i] <= 'f' ? static_cast<char>(address[i] - 32) : address[i];
        if (a != known[i]) return false;
    }
    return true;
}

}  // namespace

bool find_row(std::string_view table, const std::function<bool(const Row&)>& row) {
    // Columns: sl local_address rem_address st tx:rx tr:when retrnsmt uid ...
    std::size_t start = 0;
    while (start < table.size()) {
        auto end = table.find('\n', start);
        if (end == std::string_view::npos) end = table.size();
        const auto words = words_of(table.substr(start, end - start));
        start = end + 1;
        if (words.size() < 8) continue;
        Row parsed;
        if (!split_endpoint(words[1], parsed.local_address, parsed.local_port)) continue;
        if (!split_endpoint(words[2], parsed.remote_address, parsed.remote_port)) continue;
        parsed.state = words[3];
        auto [ptr, ec] = std::from_chars(words[7].data(), words[7].data() + words[7].size(), parsed.uid);
        if (ec != std::errc() || ptr != words[7].data() + words[7].size()) continue;
        if (words.size() > 9) std::from_chars(words[9].data(), words[9].data() + words[9].size(), parsed.inode);
        if (row(parsed)) return true;
    }
    return false;
}

bool is_loopback(std::string_view address) {
    return same_hex(address, "0100007F") || same_hex(address, "0000000000000000FFFF00000100007F") ||
           same_hex(address, "00000000000000000000000001000000");
}

bool is_any(std::string_view address) {
    return same_hex(address, "00000000") || same_hex(address, "0000000000000000FFFF000000000000") ||
           same_hex(address, "00000000000000000000000000000000");
}

}  // namespace orvane::platform::tcp_table
