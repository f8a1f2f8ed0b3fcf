#pragma once

// The keyboard protocol drivers behind one table of thirteen operations, the device candidates
// their scans return, and the discovery that runs the scans. Operations block on the caller's
// thread; the program runs them on its blocking pool.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "orvane_keyboard/ble_endpoint.hpp"
#include "orvane_keyboard/keymap_records.hpp"
#include "orvane_keyboard/rx83154_protocol.hpp"
#include "orvane_keyboard/rx83154_transaction.hpp"
#include "platform/hid.hpp"

namespace orvane::keyboard {

struct KeyboardCapabilities {
    bool input_monitoring = false;
    bool keymap = false;
    bool lighting = false;
    bool battery = false;
    friend bool operator==(const KeyboardCapabilities&, const KeyboardCapabilities&) = default;
};

// Which interface a driver call addresses.
struct AutomaticTarget {};
struct UsbIdTarget {
    std::uint16_t vendor_id = 0;
    std::uint16_t product_id = 0;
};
struct SerialPortTarget {
    std::string port;
};
struct HidPathTarget {
    std::string path;
};
using KeyboardHardwareTarget = std::variant<AutomaticTarget, UsbIdTarget, SerialPortTarget, HidPathTarget>;

// One device found by a scan; one candidate stands for every collection of one HID path.
struct KeyboardHidCandidate {
    std::string transport;  // "usb", "bluetooth", "i2c", "spi" or "unknown"
    std::string configurable_target;
    std::vector<std::string> usages;  // "ff00:0001", sorted, no repeats
    std::string runtime_handle;       // the HID path
    std::optional<std::string> manufacturer;
    std::optional<std::string> product;
    std::optional<std::string> display_name;
    std::optional<std::string> serial;
    // Where the system names the physical device: on Linux the Bluetooth address of a Bluetooth
    // candidate, 12 lower-case hex digits.
    std::optional<std::string> physical_device_id;
    std::optional<std::string> microphone_uuid;
    std::optional<std::string> microphone_service_uuid;
    bool microphone_support = false;
    std::optional<std::int32_t> interface;
    std::uint16_t vendor_id = 0;
    std::uint16_t product_id = 0;
    KeyboardCapabilities capabilities;
    bool microphone_verified = false;
    OrvaneKeyboardProtocolId protocol = OrvaneKeyboardProtocolId::rx83154;
    // The Bluetooth address of a Bluetooth candidate, 12 lower-case hex digits, where the system
    // knows it: what a microphone endpoint is bound by.
    std::optional<std::string> bluetooth_address;
};

struct KeyboardDeviceInfo {
    std::string name;
    std::optional<std::string> serial_number;
    std::optional<rx83154::Rx83154DeviceInfo> rx83154;
    OrvaneKeyboardProtocolId protocol = OrvaneKeyboardProtocolId::rx83154;
};

struct KeyColor {
    std::uint64_t key_index = 0;
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
};

// One key's colour as read: "#rrggbb" and the bytes.
struct KeyColorReading {
    std::uint64_t key_index = 0;
    std::string color;
    rx83154::Rgb rgb;
    friend bool operator==(const KeyColorReading&, const KeyColorReading&) = default;
};

struct KeymapWriteBinding {
    std::uint64_t key_index = 0;
    KeymapKey key;
};

class KeyboardProtocolDriver {
public:
    virtual ~KeyboardProtocolDriver() = default;
    virtual OrvaneKeyboardProtocolId protocol_id() const = 0;                 // 0
    virtual Result<std::vector<KeyboardHidCandidate>> scan() = 0;             // 1
    virtual KeyboardCapabilities capabilities() const = 0;                    // 2
    virtual Result<KeyboardDeviceInfo> info(const KeyboardHardwareTarget&);   // 3
    virtual Result<DeviceKeymap> keymap_read(const KeyboardHardwareTarget&);  // 4
    virtual Result<void> keymap_write_binding(const KeyboardHardwareTarget&, const KeymapLayerSelector&,
                                              std::uint64_t key_index, const KeymapKey&, bool save);  // 5
    virtual Result<void> keymap_write(const KeyboardHardwareTarget&, const KeymapLayerSelector&,
                                      std::span<const KeymapWriteBinding>, bool save);  // 6
    virtual Result<void> lighting_write_key(const KeyboardHardwareTarget&, std::uint64_t key_index, std::uint8_t red,
                                            std::uint8_t green, std::uint8_t blue);                             // 7
    virtual Result<void> lighting_write_keys(const KeyboardHardwareTarget&, std::span<const KeyColor>);         // 8
    virtual Result<KeyColorReading> lighting_read_key(const KeyboardHardwareTarget&, std::uint64_t key_index);  // 9
    virtual Result<rx83154::Rx83154LightingReadout> lighting_mode_read(const KeyboardHardwareTarget&);          // 10
    virtual Result<rx83154::Rx83154LightingReadout> lighting_set(const KeyboardHardwareTarget&,
                                                                 const rx83154::KeyboardLightingUpdate&);  // 11
    virtual Result<rx83154::Rx83154BatteryStatus> battery_read(const KeyboardHardwareTarget&);             // 12

protected:
    // "protocol <text> does not support <operation>"
    std::unexpected<Error> unsupported(std::string_view operation) const;
};

// A kind whose driver is not built in this program: it lists nothing and refuses the rest.
class NotBuiltDriver final : public KeyboardProtocolDriver {
public:
    NotBuiltDriver(OrvaneKeyboardProtocolId id, KeyboardCapabilities capabilities)
        : id_(id), capabilities_(capabilities) {}
    OrvaneKeyboardProtocolId protocol_id() const override { return id_; }
    Result<std::vector<KeyboardHidCandidate>> scan() override { return std::vector<KeyboardHidCandidate>{}; }
    KeyboardCapabilities capabilities() const override { return capabilities_; }

private:
    OrvaneKeyboardProtocolId id_;
    KeyboardCapabilities capabilities_;
};

inline constexpr KeyboardCapabilities zmk_capabilities{true, true, false, false};
inline constexpr KeyboardCapabilities rx83154_capabilities{true, true, true, true};
inline constexpr KeyboardCapabilities android_tv_capabilities{true, false, false, false};

bool is_rx83154_bluetooth_candidate(const KeyboardHidCandidate& candidate) noexcept;
void bind_ble_endpoint_to_hid_candidate(std::vector<KeyboardHidCandidate>& candidates,
                                        std::span<const VerifiedBleEndpoint> endpoints);
std::vector<std::pair<std::string, std::size_t>> bluetooth_container_pairs(
    std::span<const KeyboardHidCandidate> candidates);

// The drivers' form of one HID collection.
struct HidDeviceSummary {
    std::string transport;
    std::string path;
    std::optional<std::string> manufacturer;
    std::optional<std::string> product;
    std::optional<std::string> serial_number;
    std::uint16_t vendor_id = 0;
    std::uint16_t product_id = 0;
    std::uint16_t usage_page = 0;
    std::uint16_t usage = 0;
};
std::string_view hid_transport_text(platform::HidBusType bus) noexcept;
// The ZMK automatic target's filters: USB collections of 1d50:615e, and "/dev/cu." ports.
std::vector<std::pair<std::uint16_t, std::uint16_t>> zmk_usb_id_pairs(std::span<const HidDeviceSummary> devices);
std::vector<std::string> prefer_dev_cu_ports(std::span<const std::string> ports);
std::vector<HidDeviceSummary> hid_device_summaries(std::span<const platform::HidDeviceInfo> devices);
// Prepares the calling thread for the Bluetooth LE discovery. Windows needs its runtime's
// multi-threaded apartment there; Linux needs nothing, so it always succeeds.
Result<void> initialize_windows_runtime_mta();
// Every HID collection, unfiltered, in the library's order; fails with "open HID API: <cause>".
Result<std::vector<HidDeviceSummary>> list_hid_devices(platform::HidBackend& hid);
// An RX83154 command interface on USB or Bluetooth, as a summary with its interface number.
struct Rx83154HidInterface {
    HidDeviceSummary summary;
    std::int32_t interface_number = -1;
};
std::optional<Rx83154HidInterface> rx83154_command_interface(const platform::HidDeviceInfo& device);
// Candidates in ascending byte order of their key, each usage list sorted without repeats.
std::vector<KeyboardHidCandidate> finish_scan_candidates(std::map<std::string, KeyboardHidCandidate> by_key);

// One line of a discovery pass: what one protocol's scan found, or why it failed.
struct DiscoveryPassLine {
    OrvaneKeyboardProtocolId protocol = OrvaneKeyboardProtocolId::rx83154;
    Result<std::size_t> count = std::size_t{0};
};
struct DiscoveryPass {
    std::vector<KeyboardHidCandidate> candidates;
    std::vector<DiscoveryPassLine> lines;
};
// "keyboard discovery rx83154: 1 device(s)" or "keyboard discovery zmk: failed: <cause>"
std::string format_discovery_pass_line(const DiscoveryPassLine& line);

class Rx83154Driver;

// The one table of drivers of a program, with the locks every RX83154 operation shares. Made once
// by the program and handed to whoever talks to keyboards.
class KeyboardDrivers {
public:
    // The ZMK slot answers as a kind not built in this program; the Android TV slot lists remotes.
    explicit KeyboardDrivers(platform::HidBackend& hid);
    // With the drivers of the other two kinds given (each with its own protocol id).
    KeyboardDrivers(platform::HidBackend& hid, std::unique_ptr<KeyboardProtocolDriver> zmk,
                    std::unique_ptr<KeyboardProtocolDriver> android_tv);
    ~KeyboardDrivers();
    KeyboardDrivers(const KeyboardDrivers&) = delete;
    KeyboardDrivers& operator=(const KeyboardDrivers&) = delete;

    // zmk, rx83154, android_tv: the order discovery walks.
    std::array<KeyboardProtocolDriver*, 3> keyboard_protocol_drivers() noexcept;
    // 0 zmk, 1 rx83154, anything else android_tv.
    KeyboardProtocolDriver& driver_for_protocol(std::uint8_t id) noexcept;
    Rx83154Driver& rx83154() noexcept { return *rx83154_; }

    // Every selected scan runs; a failing one leaves the others' candidates and logs its error.
    std::vector<KeyboardHidCandidate> discover_keyboard_devices(std::optional<OrvaneKeyboardProtocolId> filter);
    // The same, with one line per protocol for the log.
    DiscoveryPass run_discovery_pass(std::optional<OrvaneKeyboardProtocolId> filter = std::nullopt);
    // Bluetooth candidates without an id get the address of their device.
    void fill_bluetooth_hid_container_ids(std::vector<KeyboardHidCandidate>& candidates);

    FirmwareUpdateGate& firmware_update_gate() noexcept { return locks_.firmware_gate; }
    Rx83154Locks& locks() noexcept { return locks_; }
    platform::HidBackend& hid() noexcept { return hid_; }

private:
    platform::HidBackend& hid_;
    Rx83154Locks locks_;
    std::unique_ptr<KeyboardProtocolDriver> zmk_;
    std::unique_ptr<Rx83154Driver> rx83154_;
    std::unique_ptr<KeyboardProtocolDriver> android_tv_;
};

inline constexpr std::string_view keyboard_driver_log_target = "orvane_keyboard::driver";

}  // namespace orvane::keyboard
