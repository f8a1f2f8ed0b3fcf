// What sysfs says about HID nodes and serial ports: the Bluetooth address behind a hidraw node,
// and the USB device behind a tty. Every path is taken under a root the caller gives, so the
// readers are tested on a fixture tree.

#include <cctype>
#include <fstream>
#include <map>
#include <system_error>

#include "platform/hid.hpp"
#include "platform/serial_port.hpp"

namespace orvane::platform {

namespace {

namespace fs = std::filesystem;

std::optional<std::string> sysfs_first_line(const fs::path& file) {
    std::ifstream in(file);
    if (!in) return std::nullopt;
    std::string line;
    if (!std::getline(in, line)) return std::nullopt;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    return line;
}

std::optional<std::string> sysfs_uevent_value(const fs::path& uevent, std::string_view key) {
    std::ifstream in(uevent);
    std::string line;
    while (std::getline(in, line)) {
        if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == '=')
            return line.substr(key.size() + 1);
    }
    return std::nullopt;
}

std::optional<std::uint16_t> sysfs_hex16(const std::optional<std::string>& text) {
    if (!text || text->empty() || text->size() > 4) return std::nullopt;
    std::uint16_t value = 0;
    for (char c : *text) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
        value = static_cast<std::uint16_t>(value * 16 + (std::isdigit(static_cast<unsigned char>(c))
                                                             ? c - '0'
                                                             : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10));
    }
    return value;
}

}  // namespace

std::optional<std::string> normalize_bluetooth_address(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == ':' || c == '-') continue;
        if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
        out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (out.size() != 12) return std::nullopt;
    return out;
}

std::optional<std::string> hidraw_bluetooth_address(std::string_view hidraw_path, const fs::path& sysfs_root) {
    const auto slash = hidraw_path.rfind('/');
    const std::string_view node = slash == std::string_view::npos ? hidraw_path : hidraw_path.substr(slash + 1);
    if (!node.starts_with("hidraw") || node.find("..") != std::string_view::npos) return std::nullopt;
    // class/hidraw/hidrawN/device is the HID device the node belongs to.
    auto uniq =
        sysfs_uevent_value(sysfs_root / "class" / "hidraw" / std::string(node) / "device" / "uevent", "HID_UNIQ");
    if (!uniq) return std::nullopt;
    return normalize_bluetooth_address(*uniq);
}

std::string device_access_hint(std::string_view node) {
    return std::string("no permission to open ") + std::string(node) + "; install platform/linux/udev/" +
           std::string(keyboard_udev_rule) +
           " into /etc/udev/rules.d/ (it grants the seat's user access), then reconnect the device";
}

Result<std::vector<SerialPortInfo>> list_serial_ports(const fs::path& sysfs_root, const fs::path& dev_root) {
    const auto tty_dir = sysfs_root / "class" / "tty";
    std::error_code ec;
    fs::directory_iterator it(tty_dir, ec);
    if (ec) {
        // No tty class at all is a system without serial ports, not a failure.
        if (ec == std::errc::no_such_file_or_directory) return std::vector<SerialPortInfo>{};
        return fail("list serial ports: " + ec.message());
    }
    std::map<std::string, SerialPortInfo> ports;
    for (const auto& entry : it) {
        const std::string name = entry.path().filename().string();
        const auto device_link = entry.path() / "device";
        // Virtual consoles and pseudo terminals have no device behind them.
        if (!fs::exists(device_link, ec)) continue;
        SerialPortInfo info;
        info.port_name = (dev_root / name).string();
        auto dir = fs::canonical(device_link, ec);
        // Walk up to the USB device (the directory that holds idVendor) when there is one.
        for (int depth = 0; !ec && depth < 8 && dir.has_parent_path() && dir != dir.root_path(); ++depth) {
            if (fs::exists(dir / "idVendor", ec) && fs::exists(dir / "idProduct", ec)) {
                info.vendor_id = sysfs_hex16(sysfs_first_line(dir / "idVendor"));
                info.product_id = sysfs_hex16(sysfs_first_line(dir / "idProduct"));
                info.serial_number = sysfs_first_line(dir / "serial");
                info.manufacturer = sysfs_first_line(dir / "manufacturer");
                info.product = sysfs_first_line(dir / "product");
                break;
            }
            if (dir == sysfs_root) break;
            dir = dir.parent_path();
        }
        ec.clear();
        ports.emplace(name, std::move(info));
    }
    std::vector<SerialPortInfo> out;
    for (auto& [name, info] : ports) out.push_back(std::move(info));
    return out;
}

}  // namespace orvane::platform
