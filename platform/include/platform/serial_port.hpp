#pragma once

// Serial ports: the listing (and, for USB ones, the USB device behind them), and one open port
// read and written with time-outs. Linux opens /dev/tty* with termios2, so any baud rate is
// possible, and leaves the modem lines alone.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace orvane::platform {

struct SerialPortInfo {
    std::string port_name;  // "/dev/ttyACM0"
    std::optional<std::uint16_t> vendor_id;
    std::optional<std::uint16_t> product_id;
    std::optional<std::string> serial_number;
    std::optional<std::string> manufacturer;
    std::optional<std::string> product;
};

// The ports under `sysfs_root`/class/tty that have a device behind them, by name; for each one
// whose device sits under a USB device, that device's ids and texts. Read from sysfs directly
// (what libudev reads too), so a fixture tree can stand in for /sys. Failures read
// "list serial ports: <cause>".
Result<std::vector<SerialPortInfo>> list_serial_ports(const std::filesystem::path& sysfs_root = "/sys",
                                                      const std::filesystem::path& dev_root = "/dev");

// 8 data bits, no parity, one stop bit, no flow control; DTR and RTS are not touched.
struct SerialPortSettings {
    std::uint32_t baud_rate = 115200;
    // How long one read waits for a first byte, and one write for room.
    std::chrono::milliseconds timeout{120};
};

// Why an open failed. `no_device`: the port is absent, busy or refused to this user.
enum class SerialOpenErrorKind : std::uint8_t { no_device, io, invalid_input };
struct SerialOpenError {
    SerialOpenErrorKind kind = SerialOpenErrorKind::io;
    // The system's description ("Device or resource busy"), with the udev hint where access was
    // refused.
    std::string description;
};

class SerialPort {
public:
    virtual ~SerialPort() = default;
    // Up to `buffer.size()` bytes; 0 when nothing came within the time-out.
    virtual Result<std::size_t> read(std::span<std::uint8_t> buffer) = 0;
    // Every byte, or an error (a write that finds no room within the time-out fails).
    virtual Result<void> write_all(std::span<const std::uint8_t> bytes) = 0;
    // Waits until what was written has gone out.
    virtual Result<void> flush() = 0;
};

class SerialPorts {
public:
    virtual ~SerialPorts() = default;
    virtual Result<std::vector<SerialPortInfo>> list() = 0;
    // The port for this process alone: a second open of a port held open fails as busy.
    virtual std::expected<std::unique_ptr<SerialPort>, SerialOpenError> open(const std::string& name,
                                                                             const SerialPortSettings& settings) = 0;
};

struct LinuxSerialPortsOptions {
    std::filesystem::path sysfs_root = "/sys";
    std::filesystem::path dev_root = "/dev";
    // Sees every ioctl request the backend makes, before it is made (tests count them).
    std::function<void(unsigned long request)> observe_ioctl;
};
std::unique_ptr<SerialPorts> make_linux_serial_ports(LinuxSerialPortsOptions options = {});
// The program's serial ports: the system's, or, in a build made with ORVANE_HID_SIMULATOR_HOOK
// and with ORVANE_ZMK_SIMULATOR_PORT naming a port, that port alone, listed as a ZMK keyboard's
// USB serial port (1d50:615e).
std::unique_ptr<SerialPorts> make_program_serial_ports();
inline constexpr std::string_view zmk_simulator_port_variable = "ORVANE_ZMK_SIMULATOR_PORT";

}  // namespace orvane::platform
