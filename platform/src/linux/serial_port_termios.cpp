// Serial ports on Linux: a tty opened non-blocking and for this process alone, set up with
// termios2 so that a rate without a Bxxx constant (ZMK Studio's 12500 baud) can be asked for
// (cfsetspeed cannot), raw 8N1 without flow control. No modem-line call is made: DTR stays as
// the port had it, and a pseudo terminal, which has no modem lines, works the same.

#include <asm/termbits.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/hid.hpp"
#include "platform/serial_port.hpp"

namespace orvane::platform {

namespace {

std::string serial_errno_text(int error) { return std::strerror(error); }

using SerialIoctlObserver = std::function<void(unsigned long request)>;

// Every ioctl of the backend goes through here.
int serial_ioctl(const SerialIoctlObserver& observe, int fd, unsigned long request, void* arg) {
    if (observe) observe(request);
    return ::ioctl(fd, request, arg);
}

bool serial_absent_or_refused(int error) {
    return error == ENOENT || error == ENODEV || error == ENXIO || error == EBUSY || error == EACCES || error == EPERM;
}

// Only a terminal device is opened. A port's name can come from outside, and some other devices
// act on their open alone (a watchdog starts counting), so the node is looked at first: a
// character device of the tty class (its sysfs entry says so), or a pseudo-terminal's slave, which
// has no sysfs entry.
std::optional<SerialOpenError> refuse_non_terminal(const std::string& name, const std::filesystem::path& sysfs_root) {
    struct stat node {};
    if (::stat(name.c_str(), &node) != 0) {
        const int error = errno;
        return SerialOpenError{
            serial_absent_or_refused(error) ? SerialOpenErrorKind::no_device : SerialOpenErrorKind::io,
            serial_errno_text(error)};
    }
    const SerialOpenError not_a_port{SerialOpenErrorKind::invalid_input, "not a serial port"};
    if (!S_ISCHR(node.st_mode)) return not_a_port;
    const unsigned major_number = ::major(node.st_rdev);
    if (major_number >= 136 && major_number <= 143) return std::nullopt;
    std::error_code ec;
    const auto subsystem = std::filesystem::read_symlink(
        sysfs_root / "dev" / "char" / (std::to_string(major_number) + ":" + std::to_string(::minor(node.st_rdev))) /
            "subsystem",
        ec);
    if (ec || subsystem.filename() != "tty") return not_a_port;
    return std::nullopt;
}

class TermiosSerialPort final : public SerialPort {
public:
    TermiosSerialPort(int fd, std::chrono::milliseconds timeout, SerialIoctlObserver observe)
        : fd_(fd), timeout_(timeout), observe_(std::move(observe)) {}
    ~TermiosSerialPort() override { ::close(fd_); }
    TermiosSerialPort(const TermiosSerialPort&) = delete;
    TermiosSerialPort& operator=(const TermiosSerialPort&) = delete;

    Result<std::size_t> read(std::span<std::uint8_t> buffer) override {
        if (buffer.empty()) return std::size_t{0};
        pollfd p{fd_, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(timeout_.count()));
        if (ready < 0) {
            if (errno == EINTR) return std::size_t{0};
            return fail(serial_errno_text(errno));
        }
        if (ready == 0) return std::size_t{0};
        const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR) return std::size_t{0};
            return fail(serial_errno_text(errno));
        }
        // Nothing to read although the port woke us: the other end has gone.
        if (n == 0 && (p.revents & (POLLHUP | POLLERR))) return fail(serial_errno_text(EIO));
        return static_cast<std::size_t>(n);
    }

    Result<void> write_all(std::span<const std::uint8_t> bytes) override {
        while (!bytes.empty()) {
            const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
            if (n > 0) {
                bytes = bytes.subspan(static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno != EAGAIN) return fail(serial_errno_text(errno));
            pollfd p{fd_, POLLOUT, 0};
            const int ready = ::poll(&p, 1, static_cast<int>(timeout_.count()));
            if (ready == 0) return fail(serial_errno_text(ETIMEDOUT));
            if (ready < 0 && errno != EINTR) return fail(serial_errno_text(errno));
        }
        return {};
    }

    Result<void> flush() override {
        // tcdrain: TCSBRK with a non-zero argument waits for the output without sending a break.
        if (serial_ioctl(observe_, fd_, TCSBRK, reinterpret_cast<void*>(1)) != 0) return fail(serial_errno_text(errno));
        return {};
    }

private:
    int fd_;
    std::chrono::milliseconds timeout_;
    SerialIoctlObserver observe_;
};

class LinuxSerialPorts final : public SerialPorts {
public:
    explicit LinuxSerialPorts(LinuxSerialPortsOptions options) : options_(std::move(options)) {}

    Result<std::vector<SerialPortInfo>> list() override {
        return list_serial_ports(options_.sysfs_root, options_.dev_root);
    }

    std::expected<std::unique_ptr<SerialPort>, SerialOpenError> open(const std::string& name,
                                                                     const SerialPortSettings& settings) override {
        auto refuse = [&](SerialOpenErrorKind kind, int error) {
            std::string text = serial_errno_text(error);
            if (error == EACCES || error == EPERM) text += " (" + device_access_hint(name) + ")";
            return std::unexpected(SerialOpenError{kind, std::move(text)});
        };
        if (auto refused = refuse_non_terminal(name, options_.sysfs_root)) return std::unexpected(std::move(*refused));
        const int fd = ::open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            const int error = errno;
            return refuse(serial_absent_or_refused(error) ? SerialOpenErrorKind::no_device : SerialOpenErrorKind::io,
                          error);
        }
        auto close_with = [&](SerialOpenErrorKind kind, int error) {
            ::close(fd);
            return refuse(kind, error);
        };
        // One holder at a time: the kernel's exclusive mode keeps other programs out (but not
        // root), the lock keeps out every other opener that asks, root included.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
            return close_with(SerialOpenErrorKind::no_device, errno == EWOULDBLOCK ? EBUSY : errno);
        if (call_ioctl(fd, TIOCEXCL, nullptr) != 0) return close_with(SerialOpenErrorKind::invalid_input, errno);
        termios2 tio{};
        if (call_ioctl(fd, TCGETS2, &tio) != 0) return close_with(SerialOpenErrorKind::invalid_input, errno);
        tio.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT) | CSIZE | PARENB | CSTOPB | CRTSCTS);
        tio.c_cflag |= BOTHER | (BOTHER << IBSHIFT) | CS8 | CLOCAL | CREAD;
        tio.c_ispeed = settings.baud_rate;
        tio.c_ospeed = settings.baud_rate;
        tio.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY | INPCK);
        tio.c_oflag &= ~OPOST;
        tio.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
        tio.c_cc[VMIN] = 0;
        tio.c_cc[VTIME] = 0;
        if (call_ioctl(fd, TCSETS2, &tio) != 0) return close_with(SerialOpenErrorKind::invalid_input, errno);
        return std::unique_ptr<SerialPort>(
            std::make_unique<TermiosSerialPort>(fd, settings.timeout, options_.observe_ioctl));
    }

private:
    int call_ioctl(int fd, unsigned long request, void* arg) {
        return serial_ioctl(options_.observe_ioctl, fd, request, arg);
    }

    LinuxSerialPortsOptions options_;
};

}  // namespace

std::unique_ptr<SerialPorts> make_linux_serial_ports(LinuxSerialPortsOptions options) {
    return std::make_unique<LinuxSerialPorts>(std::move(options));
}

}  // namespace orvane::platform
