// The program's HID and serial ports: the system's devices, or, in a test build, the simulated
// keyboards the variables name: the RX83154 a simulator serves on the socket
// ORVANE_HID_SIMULATOR_SOCKET names, and the ZMK keyboard answering on the serial port
// ORVANE_ZMK_SIMULATOR_PORT names (its USB collection listed on the HID side, its port as a USB
// serial port of the ZMK ids), and the TV remote whose reports come from the socket
// ORVANE_REMOTE_SIMULATOR_SOCKET names. ORVANE_HID_SIMULATOR_BLUETOOTH puts the RX83154 on
// Bluetooth at that address.

#include <cstdlib>

#include "platform/hid.hpp"
#include "platform/serial_port.hpp"

namespace orvane::platform {

namespace {

[[maybe_unused]] std::optional<std::string> program_simulator_variable(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    if (!value || !*value) return std::nullopt;
    return std::string(value);
}

class SimulatorSocketBackend final : public HidBackend {
public:
    SimulatorSocketBackend(std::optional<std::string> socket_path, std::optional<std::string> zmk_port,
                           std::optional<std::string> bluetooth_address, std::optional<std::string> remote_socket)
        : socket_path_(std::move(socket_path)),
          zmk_port_(std::move(zmk_port)),
          bluetooth_address_(std::move(bluetooth_address)),
          remote_socket_(std::move(remote_socket)) {}

    // The command interface, and whatever firmware-update nodes the keyboard shows now; on
    // Bluetooth only its node.
    Result<std::vector<HidDeviceInfo>> enumerate() override {
        std::vector<HidDeviceInfo> out;
        if (socket_path_ && bluetooth_address_) {
            out.push_back(simulated_rx83154_bluetooth_device_info(*socket_path_));
        } else if (socket_path_) {
            out.push_back(simulated_rx83154_device_info(*socket_path_));
            if (auto nodes = query_simulated_hid_nodes(*socket_path_))
                for (auto& node : *nodes)
                    if (node.interface_number != out.front().interface_number) out.push_back(std::move(node));
        }
        if (zmk_port_) out.push_back(simulated_zmk_device_info(*zmk_port_));
        if (remote_socket_) out.push_back(simulated_tv_remote_device_info(*remote_socket_));
        return out;
    }

    Result<std::unique_ptr<HidDevice>> open_path(const std::string& path) override {
        if (remote_socket_ && path == simulated_tv_remote_device_info(*remote_socket_).path)
            return connect_seqpacket_hid_device(*remote_socket_);
        if (!socket_path_) return fail("no such simulated device: " + path);
        const std::string own = simulated_rx83154_device_info(*socket_path_).path;
        if (path != own && !path.starts_with(own + "#")) return fail("no such simulated device: " + path);
        return connect_seqpacket_hid_device(*socket_path_);
    }

    std::optional<std::string> bluetooth_address(const std::string& path) override {
        if (!socket_path_ || path != simulated_rx83154_device_info(*socket_path_).path) return std::nullopt;
        return bluetooth_address_;
    }

private:
    std::optional<std::string> socket_path_;
    std::optional<std::string> zmk_port_;
    std::optional<std::string> bluetooth_address_;  // normalised
    std::optional<std::string> remote_socket_;
};

// The one simulated ZMK port, listed with the ZMK ids and opened as any tty.
class SimulatedZmkSerialPorts final : public SerialPorts {
public:
    explicit SimulatedZmkSerialPorts(std::string port) : port_(std::move(port)), system_(make_linux_serial_ports()) {}

    Result<std::vector<SerialPortInfo>> list() override {
        SerialPortInfo info;
        info.port_name = port_;
        info.vendor_id = 0x1D50;
        info.product_id = 0x615E;
        info.serial_number = "SIMULATED";
        info.manufacturer = "ZMK Project";
        info.product = "ZMK simulator";
        return std::vector<SerialPortInfo>{std::move(info)};
    }

    std::expected<std::unique_ptr<SerialPort>, SerialOpenError> open(const std::string& name,
                                                                     const SerialPortSettings& settings) override {
        return system_->open(name, settings);
    }

private:
    std::string port_;
    std::unique_ptr<SerialPorts> system_;
};

}  // namespace

HidDeviceInfo simulated_zmk_device_info(const std::string& serial_port) {
    HidDeviceInfo info;
    info.path = "simulator-zmk:" + serial_port;
    info.vendor_id = 0x1D50;
    info.product_id = 0x615E;
    info.serial_number = "SIMULATED";
    info.manufacturer = "ZMK Project";
    info.product = "ZMK simulator";
    info.usage_page = 0x0001;
    info.usage = 0x0006;
    info.interface_number = 0;
    info.bus_type = HidBusType::usb;
    return info;
}

bool hid_simulator_hook_built() noexcept {
#if defined(ORVANE_HID_SIMULATOR_HOOK)
    return true;
#else
    return false;
#endif
}

std::unique_ptr<HidBackend> make_program_hid_backend() {
#if defined(ORVANE_HID_SIMULATOR_HOOK)
    auto socket = program_simulator_variable(hid_simulator_socket_variable);
    auto zmk_port = program_simulator_variable(zmk_simulator_port_variable);
    std::optional<std::string> bluetooth;
    if (auto text = program_simulator_variable(hid_simulator_bluetooth_variable))
        bluetooth = normalize_bluetooth_address(*text);
    auto remote = program_simulator_variable(remote_simulator_socket_variable);
    if (socket || zmk_port || remote)
        return std::make_unique<SimulatorSocketBackend>(std::move(socket), std::move(zmk_port), std::move(bluetooth),
                                                        std::move(remote));
#endif
    return make_hidapi_backend();
}

std::unique_ptr<SerialPorts> make_program_serial_ports() {
#if defined(ORVANE_HID_SIMULATOR_HOOK)
    if (auto port = program_simulator_variable(zmk_simulator_port_variable))
        return std::make_unique<SimulatedZmkSerialPorts>(std::move(*port));
#endif
    return make_linux_serial_ports();
}

}  // namespace orvane::platform
