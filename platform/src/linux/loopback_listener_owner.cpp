#include "platform/loopback_listener_owner.hpp"

#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace orvane::platform {

namespace {

constexpr std::string_view kListenState = "0A";

// Addresses as the tables write them: IPv4 in host (little-endian) word order, IPv6 as four such
// words. Loopback and the any address both accept loopback connections.
bool accepts_loopback(std::string_view address) {
    static constexpr std::string_view kLoopbackV4 = "0100007F";
    static constexpr std::string_view kAnyV4 = "00000000";
    static constexpr std::string_view kLoopbackV6 = "00000000000000000000000001000000";
    static constexpr std::string_view kAnyV6 = "00000000000000000000000000000000";
    static constexpr std::string_view kMappedLoopbackV6 = "0000000000000000FFFF00000100007F";
    static constexpr std::string_view kMappedAnyV6 = "0000000000000000FFFF000000000000";
    for (std::string_view known : {kLoopbackV4, kAnyV4, kLoopbackV6, kAnyV6, kMappedLoopbackV6, kMappedAnyV6}) {
        if (address.size() == known.size()) {
            bool same = true;
            for (std::size_t i = 0; i < known.size(); ++i) {
                const char a = address[i] >= 'a' && address[i] <= 'f' ? static_cast<char>(address[i] - 32) : address[i];
                if (a != known[i]) {
                    same = false;
                    break;
                }
            }
            if (same) return true;
        }
    }
    return false;
}

std::optional<unsigned> owner_in_table(const std::filesystem::path& table, std::uint16_t port) {
    std::ifstream in(table);
    if (!in) return std::nullopt;
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid;
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid)) continue;
        if (state != kListenState) continue;
        const auto colon = local.rfind(':');
        if (colon == std::string::npos) continue;
        unsigned long local_port = 0;
        try {
            local_port = std::stoul(local.substr(colon + 1), nullptr, 16);
            if (local_port != port || !accepts_loopback(std::string_view(local).substr(0, colon))) continue;
            return static_cast<unsigned>(std::stoul(uid));
        } catch (const std::exception&) {
            continue;
        }
    }
    return std::nullopt;
}

}  // namespace

LoopbackListenerOwner::LoopbackListenerOwner(std::filesystem::path proc_root) : proc_root_(std::move(proc_root)) {}

std::optional<unsigned> LoopbackListenerOwner::listener_uid(std::uint16_t port) const {
    if (auto owner = owner_in_table(proc_root_ / "net" / "tcp", port)) return owner;
    return owner_in_table(proc_root_ / "net" / "tcp6", port);
}

}  // namespace orvane::platform
