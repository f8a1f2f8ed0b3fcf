#pragma once

// Serial ports and, for USB ones, the USB device behind them. The listing half; the port itself
// comes with its first user.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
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

}  // namespace orvane::platform
