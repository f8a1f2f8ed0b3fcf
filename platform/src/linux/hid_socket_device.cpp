// A HID device over a SOCK_SEQPACKET socket: one packet is one report, as on a hidraw node. The
// simulated keyboard sits at the other end.

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "platform/hid.hpp"

namespace orvane::platform {

namespace {

// Owns the descriptor from construction to destruction. Copying is deleted because two objects
// with the same fd_ would each close it, and the second close could hit a descriptor opened since.
class SeqpacketHidDevice final : public HidDevice {
public:
    explicit SeqpacketHidDevice(int fd) : fd_(fd) {}
    ~SeqpacketHidDevice() override { ::close(fd_); }
    SeqpacketHidDevice(const SeqpacketHidDevice&) = delete;
    SeqpacketHidDevice& operator=(const SeqpacketHidDevice&) = delete;

    Result<std::size_t> write(std::span<const std::uint8_t> report) override {
        for (;;) {
            // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error; without it the
            // SIGPIPE would by default end the process. Only an interrupted send is tried again.
            const ssize_t n = ::send(fd_, report.data(), report.size(), MSG_NOSIGNAL);
            if (n >= 0) return static_cast<std::size_t>(n);
            if (errno != EINTR) return fail(std::strerror(errno));
        }
    }

    Result<std::size_t> read(std::span<std::uint8_t> buffer, std::chrono::milliseconds timeout) override {
        pollfd p{fd_, POLLIN, 0};
        for (;;) {
            const int ready = ::poll(&p, 1, static_cast<int>(timeout.count()));
            if (ready == 0) return std::size_t{0};
            if (ready < 0) {
                if (errno == EINTR) continue;
                return fail(std::strerror(errno));
            }
            // Hang-up and error conditions also end the wait here; the recv below tells them apart
            // from a report.
            break;
        }
        for (;;) {
            // The wait belongs to poll alone: MSG_DONTWAIT keeps recv from blocking past the
            // timeout if nothing is there after all. A packet longer than the buffer is cut to fit
            // and its rest is lost.
            const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (n > 0) return static_cast<std::size_t>(n);
            // A closed peer is a device that went away, as hidraw reports an unplugged one.
            if (n == 0) return fail("device disconnected");
            if (errno == EINTR) continue;
            // Zero means no report yet, the same answer as a timeout, so callers must not take it
            // for a disconnect.
            if (errno == EAGAIN || errno == EWOULDBLOCK) return std::size_t{0};
            return fail(std::strerror(errno));
        }
    }

private:
    int fd_;
};

}  // namespace

// Takes over fd, which the returned device closes.
std::unique_ptr<HidDevice> make_seqpacket_hid_device(int fd) { return std::make_unique<SeqpacketHidDevice>(fd); }

Result<std::unique_ptr<HidDevice>> connect_seqpacket_hid_device(const std::string& socket_path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // One byte stays free for the terminating zero that the zeroed address supplies: with a
    // 108-byte sun_path, 107 characters is the longest path accepted.
    if (socket_path.empty() || socket_path.size() >= sizeof(address.sun_path))
        return fail("HID simulator socket path is empty or too long");
    std::memcpy(address.sun_path, socket_path.data(), socket_path.size());
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(std::strerror(errno));
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        // Saved first, since close may overwrite errno.
        const int cause = errno;
        ::close(fd);
        return fail(std::string("connect ") + socket_path + ": " + std::strerror(cause));
    }
    return make_seqpacket_hid_device(fd);
}

HidDeviceInfo simulated_rx83154_device_info(const std::string& socket_path) {
    HidDeviceInfo info;
    info.path = std::string(simulated_hid_path_prefix) + socket_path;
    info.vendor_id = 0x28E9;
    info.product_id = 0x3297;
    info.manufacturer = "Orvane";
    info.product = "RX83154 simulator";
    info.usage_page = 0xFF00;
    info.usage = 0x0001;
    info.interface_number = 2;
    info.bus_type = HidBusType::usb;
    return info;
}

HidDeviceInfo simulated_rx83154_bluetooth_device_info(const std::string& socket_path) {
    // Starts from the USB description, so the vendor, names, usage and path set there carry over.
    HidDeviceInfo info = simulated_rx83154_device_info(socket_path);
    info.product_id = 0x3000;
    info.interface_number = -1;
    info.bus_type = HidBusType::bluetooth;
    return info;
}

HidDeviceInfo simulated_tv_remote_device_info(const std::string& socket_path) {
    HidDeviceInfo info;
    info.path = std::string(simulated_remote_path_prefix) + socket_path;
    info.vendor_id = 0x2717;
    info.product_id = 0x32B8;
    info.manufacturer = "Xiaomi";
    info.product = "Xiaomi RC";
    info.usage_page = 0x000C;
    info.usage = 0x0001;
    info.interface_number = -1;
    info.bus_type = HidBusType::bluetooth;
    return info;
}

// Uses a connection of its own, closed on every return. The reply is 0xFF, 'N', a node count, then
// the nodes, each with ten fixed bytes and two length-prefixed texts.
Result<std::vector<HidDeviceInfo>> query_simulated_hid_nodes(const std::string& socket_path) {
    auto link = connect_seqpacket_hid_device(socket_path);
    if (!link) return std::unexpected(link.error());
    ORVANE_TRY((*link)->write(simulated_hid_nodes_request));
    std::array<std::uint8_t, 1024> reply{};
    const std::size_t n = ORVANE_TRY((*link)->read(reply, std::chrono::milliseconds(500)));
    // A timeout gives n = 0 and so ends here as well. The length is tested before the bytes it
    // covers are trusted.
    if (n < 3 || reply[0] != 0xFF || reply[1] != 'N') return fail("HID simulator gave no node listing");
    std::vector<HidDeviceInfo> nodes;
    std::size_t at = 3;
    // Low byte first: E9 28 reads as 0x28E9. It checks no bounds, so the caller must have done so.
    const auto u16 = [&](std::size_t p) { return static_cast<std::uint16_t>(reply[p] | reply[p + 1] << 8); };
    // Reads one length byte and that many characters, then moves `at` past them. With at = 13 and
    // a length of 5, n must be at least 19.
    const auto text = [&]() -> std::optional<std::string> {
        if (at >= n || at + 1 + reply[at] > n) return std::nullopt;
        std::string value(reinterpret_cast<const char*>(reply.data()) + at + 1, reply[at]);
        at += 1 + reply[at];
        return value;
    };
    for (std::size_t i = 0; i < reply[2]; ++i) {
        if (at + 10 > n) return fail("HID simulator node listing is truncated");
        HidDeviceInfo info;
        // Signed, so that 0xFF becomes -1, the value the Bluetooth descriptions above use.
        info.interface_number = static_cast<std::int8_t>(reply[at]);
        info.usage_page = u16(at + 1);
        info.usage = u16(at + 3);
        info.vendor_id = u16(at + 5);
        info.product_id = u16(at + 7);
        // Larger bytes are stored as 4, so 9 becomes 4.
        info.bus_type = static_cast<HidBusType>(std::min<std::uint8_t>(reply[at + 9], 4));
        at += 10;
        // Both calls advance `at`, so their order must match the reply: path, then product.
        auto path = text();
        auto product = text();
        if (!path || !product) return fail("HID simulator node listing is truncated");
        // The part after '#' tells apart nodes that share one socket.
        info.path = std::string(simulated_hid_path_prefix) + socket_path + "#" + *path;
        if (!product->empty()) info.product = std::move(*product);
        nodes.push_back(std::move(info));
    }
    return nodes;
}

}  // namespace orvane::platform
