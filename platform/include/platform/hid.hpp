#pragma once

// HID devices: list them, open one by its path, write an output report and read input reports
// with a time-out. On Linux through hidapi's hidraw backend; one /dev/hidrawN carries every
// collection of its interface, so a reader meets the keyboard's own key reports too.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace orvane::platform {

// In the order of hidapi's bus types 0 to 4.
enum class HidBusType : std::uint8_t { unknown = 0, usb = 1, bluetooth = 2, i2c = 3, spi = 4 };

struct HidDeviceInfo {
    std::string path;
    std::uint16_t vendor_id = 0;
    std::uint16_t product_id = 0;
    std::optional<std::string> serial_number;
    std::uint16_t release_number = 0;
    std::optional<std::string> manufacturer;
    std::optional<std::string> product;
    std::uint16_t usage_page = 0;
    std::uint16_t usage = 0;
    std::int32_t interface_number = -1;
    HidBusType bus_type = HidBusType::unknown;
};

class HidDevice {
public:
    virtual ~HidDevice() = default;
    // One whole report, with its report id first. Returns the bytes written.
    virtual Result<std::size_t> write(std::span<const std::uint8_t> report) = 0;
    // One input report into `buffer`, waiting at most `timeout` (0: do not wait). Returns the
    // bytes read; 0 when nothing came in time.
    virtual Result<std::size_t> read(std::span<std::uint8_t> buffer, std::chrono::milliseconds timeout) = 0;
};

class HidBackend {
public:
    virtual ~HidBackend() = default;
    // Every HID collection the system shows, in the library's order. Failures read
    // "open HID API: <cause>".
    virtual Result<std::vector<HidDeviceInfo>> enumerate() = 0;
    // The error is the library's own text (with the access hint where access was refused); callers
    // put their context in front.
    virtual Result<std::unique_ptr<HidDevice>> open_path(const std::string& path) = 0;
    // The Bluetooth address of the device behind a path, as 12 lower-case hex digits, where the
    // system knows one.
    virtual std::optional<std::string> bluetooth_address(const std::string& path) = 0;
};

// hidapi over hidraw.
std::unique_ptr<HidBackend> make_hidapi_backend();
// The program's HID: hidapi, or, in a build made with ORVANE_HID_SIMULATOR_HOOK and with
// ORVANE_HID_SIMULATOR_SOCKET naming a simulator's socket, that simulated keyboard alone (and,
// with ORVANE_ZMK_SIMULATOR_PORT naming a serial port, a ZMK keyboard's USB collection beside it).
std::unique_ptr<HidBackend> make_program_hid_backend();
// Whether this build honours ORVANE_HID_SIMULATOR_SOCKET.
bool hid_simulator_hook_built() noexcept;

// A device whose reports travel one per packet over a SOCK_SEQPACKET socket: the simulated
// keyboard's link. Takes ownership of `fd`.
std::unique_ptr<HidDevice> make_seqpacket_hid_device(int fd);
Result<std::unique_ptr<HidDevice>> connect_seqpacket_hid_device(const std::string& socket_path);
// The listing of the one simulated keyboard behind a simulator socket (USB, 28e9:3297, ff00:0001).
HidDeviceInfo simulated_rx83154_device_info(const std::string& socket_path);
// The USB keyboard collection of the simulated ZMK keyboard behind a serial port (1d50:615e,
// 0001:0006); it answers only on its serial port, so opening its HID path fails.
HidDeviceInfo simulated_zmk_device_info(const std::string& serial_port);
// A simulator also says which nodes its keyboard shows now, as they change through a firmware
// update (the firmware interface, then the bootloader's node): the packet {0xFF, 'N'} is answered
// with {0xFF, 'N', count} and per node its interface number (1 byte, signed), usage page, usage,
// vendor id and product id (2 bytes each, little-endian), bus type (1 byte), then its own path and
// its product text, each as a length byte and the bytes. Listed here as
// "simulator:<socket>#<node path>"; the command interface keeps its own entry above.
inline constexpr std::uint8_t simulated_hid_nodes_request[] = {0xFF, 'N'};
Result<std::vector<HidDeviceInfo>> query_simulated_hid_nodes(const std::string& socket_path);
inline constexpr std::string_view hid_simulator_socket_variable = "ORVANE_HID_SIMULATOR_SOCKET";
// With ORVANE_HID_SIMULATOR_BLUETOOTH naming a Bluetooth address as well, the simulated keyboard is
// the one on Bluetooth (28e9:3000, no firmware nodes), its hidraw node's address that one.
inline constexpr std::string_view hid_simulator_bluetooth_variable = "ORVANE_HID_SIMULATOR_BLUETOOTH";
HidDeviceInfo simulated_rx83154_bluetooth_device_info(const std::string& socket_path);
// A test build also lists the simulated TV remote (Xiaomi's, 2717:32b8, on Bluetooth) whose input
// reports come from the socket ORVANE_REMOTE_SIMULATOR_SOCKET names, one per packet.
inline constexpr std::string_view remote_simulator_socket_variable = "ORVANE_REMOTE_SIMULATOR_SOCKET";
inline constexpr std::string_view simulated_remote_path_prefix = "simulator-remote:";
HidDeviceInfo simulated_tv_remote_device_info(const std::string& socket_path);
inline constexpr std::string_view simulated_hid_path_prefix = "simulator:";

// "AA:BB:CC:DD:EE:FF" (any case, with or without ':' or '-') as "aabbccddeeff"; nothing unless
// exactly 12 hex digits remain.
std::optional<std::string> normalize_bluetooth_address(std::string_view text);
// HID_UNIQ of the HID device above /dev/hidrawN, under `sysfs_root` (normally "/sys"), normalised.
std::optional<std::string> hidraw_bluetooth_address(std::string_view hidraw_path,
                                                    const std::filesystem::path& sysfs_root);

// The hint added to a refused open of a device node: the udev rule that grants access.
std::string device_access_hint(std::string_view node);
inline constexpr std::string_view keyboard_udev_rule = "70-orvane-keyboard.rules";

}  // namespace orvane::platform
