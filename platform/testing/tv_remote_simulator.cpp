/*
 * Plays the Bluetooth remote's side of a link over a Unix socket: hosts connect, and each key
 * press or release reaches them as one HID input report. A background thread accepts connections
 * into links_, while press and release look the key up by name, build the report bytes and send
 * them to every link. The mutex guards links_, which both sides change. Dead links are found and
 * dropped only when a send fails.
 */
#include "platform/testing/tv_remote_simulator.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

namespace orvane::testing_support {

namespace {

constexpr std::uint16_t kRemoteKeyboardPage = 7;
constexpr std::uint16_t kRemoteConsumerPage = 12;

// The Xiaomi remote's keys: its own keyboard-page keys (the TV key on Grave Accent, voice on F5,
// back on 0xF1), then the keys every Android TV remote shares.
const std::map<std::string_view, TvRemoteSimulator::KeyUsage>& remote_key_usages() {
    static const std::map<std::string_view, TvRemoteSimulator::KeyUsage> table{
        {"tv", {kRemoteKeyboardPage, 0x35}},         {"voice", {kRemoteKeyboardPage, 0x3E}},
        {"power", {kRemoteKeyboardPage, 0x66}},      {"back", {kRemoteKeyboardPage, 0xF1}},
        {"select", {kRemoteKeyboardPage, 0x28}},     {"right", {kRemoteKeyboardPage, 0x4F}},
        {"left", {kRemoteKeyboardPage, 0x50}},       {"down", {kRemoteKeyboardPage, 0x51}},
        {"up", {kRemoteKeyboardPage, 0x52}},         {"menu", {kRemoteConsumerPage, 0x40}},
        {"play-pause", {kRemoteConsumerPage, 0xCD}}, {"mute", {kRemoteConsumerPage, 0xE2}},
        {"volume-up", {kRemoteConsumerPage, 0xE9}},  {"volume-down", {kRemoteConsumerPage, 0xEA}},
        {"home", {kRemoteConsumerPage, 0x223}},
    };
    return table;
}

}  // namespace

TvRemoteSimulator::~TvRemoteSimulator() {
    stopping_ = true;
    // The thread must end before the listener it polls is closed, or it could poll a reused
    // descriptor number.
    if (acceptor_.joinable()) acceptor_.join();
    std::lock_guard lock(mutex_);
    for (int fd : links_) ::close(fd);
    if (listener_ >= 0) ::close(listener_);
}

Result<void> TvRemoteSimulator::listen(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // An equal length is refused too, which keeps room for the terminating zero that the zeroed
    // address supplies.
    if (path.size() >= sizeof(address.sun_path)) return fail("socket path too long: " + path);
    std::memcpy(address.sun_path, path.data(), path.size());
    // SOCK_SEQPACKET keeps message borders, so one send arrives as one whole report.
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(std::strerror(errno));
    ::unlink(path.c_str());
    // A socket file left at this path would make bind fail, hence the unlink first.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd, 16) != 0) {
        // Saved at once, because close may overwrite errno.
        const int cause = errno;
        ::close(fd);
        return fail("listen on " + path + ": " + std::strerror(cause));
    }
    listener_ = fd;
    acceptor_ = std::thread([this, fd] { accept_loop(fd); });
    return {};
}

void TvRemoteSimulator::accept_loop(int listener) {
    while (!stopping_) {
        pollfd p{listener, POLLIN, 0};
        // The 50 ms limit lets the loop notice stopping_ even when no host ever connects.
        if (::poll(&p, 1, 50) <= 0) continue;
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::lock_guard lock(mutex_);
        links_.push_back(fd);
    }
}

std::optional<TvRemoteSimulator::KeyUsage> TvRemoteSimulator::usage_of(std::string_view key) {
    const auto& table = remote_key_usages();
    auto it = table.find(key);
    if (it == table.end()) return std::nullopt;
    return it->second;
}

// A release is the same report with usage 0, so it clears every key of that report, not just the
// named one.
std::vector<std::uint8_t> TvRemoteSimulator::key_report(KeyUsage key, bool pressed, bool with_report_id) {
    const std::uint16_t usage = pressed ? key.usage : 0;
    std::vector<std::uint8_t> report;
    if (key.page == kRemoteConsumerPage) {
        if (with_report_id) report.push_back(kConsumerReportId);
        // Consumer usages take two bytes, low byte first: home, 0x223, goes out as 23 02.
        report.push_back(static_cast<std::uint8_t>(usage & 0xFF));
        report.push_back(static_cast<std::uint8_t>(usage >> 8));
        return report;
    }
    // Modifiers, a reserved byte, then the first of six key slots.
    if (with_report_id) report.push_back(kKeyboardReportId);
    // Power pressed gives 00 00 66 and five zeros. The cast loses nothing for the table's keyboard
    // usages, which all fit in one byte.
    report.insert(report.end(), {0x00, 0x00, static_cast<std::uint8_t>(usage), 0x00, 0x00, 0x00, 0x00, 0x00});
    return report;
}

// False means either an unknown key name, with nothing sent, or that no link took the report.
bool TvRemoteSimulator::press(std::string_view key) {
    auto usage = usage_of(key);
    return usage && send(key_report(*usage, true, report_ids_));
}

bool TvRemoteSimulator::release(std::string_view key) {
    auto usage = usage_of(key);
    return usage && send(key_report(*usage, false, report_ids_));
}

bool TvRemoteSimulator::send(const std::vector<std::uint8_t>& report) {
    std::lock_guard lock(mutex_);
    bool sent = false;
    for (auto it = links_.begin(); it != links_.end();) {
        // MSG_NOSIGNAL turns a write to a closed link into an error instead of a SIGPIPE that
        // would end the process.
        if (::send(*it, report.data(), report.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(report.size())) {
            sent = true;
            ++it;
        } else {
            // The host closed its end.
            ::close(*it);
            it = links_.erase(it);
        }
    }
    return sent;
}

// A link whose host has gone still counts here until the next send fails on it.
std::size_t TvRemoteSimulator::open_links() const {
    std::lock_guard lock(mutex_);
    return links_.size();
}

}  // namespace orvane::testing_support
