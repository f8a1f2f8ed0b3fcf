// A HID device over a SOCK_SEQPACKET socket: one packet is one report, as on a hidraw node. The
// simulated keyboard sits at the other end.

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/hid.hpp"

namespace orvane::platform {

namespace {

class SeqpacketHidDevice final : public HidDevice {
public:
    explicit SeqpacketHidDevice(int fd) : fd_(fd) {}
    ~SeqpacketHidDevice() override { ::close(fd_); }
    SeqpacketHidDevice(const SeqpacketHidDevice&) = delete;
    SeqpacketHidDevice& operator=(const SeqpacketHidDevice&) = delete;

    Result<std::size_t> write(std::span<const std::uint8_t> report) override {
        for (;;) {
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
            break;
        }
        for (;;) {
            const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (n > 0) return static_cast<std::size_t>(n);
            // A closed peer is a device that went away, as hidraw reports an unplugged one.
            if (n == 0) return fail("device disconnected");
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return std::size_t{0};
            return fail(std::strerror(errno));
        }
    }

private:
    int fd_;
};

}  // namespace

std::unique_ptr<HidDevice> make_seqpacket_hid_device(int fd) { return std::make_unique<SeqpacketHidDevice>(fd); }

Result<std::unique_ptr<HidDevice>> connect_seqpacket_hid_device(const std::string& socket_path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socket_path.empty() || socket_path.size() >= sizeof(address.sun_path))
        return fail("HID simulator socket path is empty or too long");
    std::memcpy(address.sun_path, socket_path.data(), socket_path.size());
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(std::strerror(errno));
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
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

}  // namespace orvane::platform
