// The program's HID: the system's devices through hidapi, or, in a test build, the one simulated
// keyboard a simulator serves on the socket ORVANE_HID_SIMULATOR_SOCKET names.

#include <cstdlib>

#include "platform/hid.hpp"

namespace orvane::platform {

namespace {

[[maybe_unused]] std::optional<std::string> simulator_socket() {
    const char* value = std::getenv(std::string(hid_simulator_socket_variable).c_str());
    if (!value || !*value) return std::nullopt;
    return std::string(value);
}

class SimulatorSocketBackend final : public HidBackend {
public:
    explicit SimulatorSocketBackend(std::string socket_path) : socket_path_(std::move(socket_path)) {}

    // The command interface, and whatever firmware-update nodes the keyboard shows now.
    Result<std::vector<HidDeviceInfo>> enumerate() override {
        std::vector<HidDeviceInfo> listing{simulated_rx83154_device_info(socket_path_)};
        if (auto nodes = query_simulated_hid_nodes(socket_path_))
            for (auto& node : *nodes)
                if (node.interface_number != listing.front().interface_number) listing.push_back(std::move(node));
        return listing;
    }

    Result<std::unique_ptr<HidDevice>> open_path(const std::string& path) override {
        const std::string own = simulated_rx83154_device_info(socket_path_).path;
        if (path != own && !path.starts_with(own + "#")) return fail("no such simulated device: " + path);
        return connect_seqpacket_hid_device(socket_path_);
    }

    std::optional<std::string> bluetooth_address(const std::string&) override { return std::nullopt; }

private:
    std::string socket_path_;
};

}  // namespace

bool hid_simulator_hook_built() noexcept {
#if defined(ORVANE_HID_SIMULATOR_HOOK)
    return true;
#else
    return false;
#endif
}

std::unique_ptr<HidBackend> make_program_hid_backend() {
#if defined(ORVANE_HID_SIMULATOR_HOOK)
    if (auto socket = simulator_socket()) return std::make_unique<SimulatorSocketBackend>(std::move(*socket));
#endif
    return make_hidapi_backend();
}

}  // namespace orvane::platform
