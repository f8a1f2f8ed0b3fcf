#pragma once

// Watching a linked input device: its raw HID input reports become events (usage page, usage,
// press state, common key names), each is mapped to a remote's semantic key, and the first rule
// whose trigger names that key is routed with the press or release edge.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "platform/hid.hpp"

namespace orvane::keyboard {

// The stable identity of a linked input device.
struct InputDeviceIdentity {
    std::string device_id;
    std::uint16_t vendor_id = 0;
    std::uint16_t product_id = 0;
    std::optional<std::string> transport;
    std::optional<std::string> product;
    std::optional<std::string> serial_number;
    std::optional<std::string> physical_device_id;
    std::optional<std::string> diagnostic_path;
    friend bool operator==(const InputDeviceIdentity&, const InputDeviceIdentity&) = default;
};

inline constexpr std::uint8_t hid_press_released = 0;
inline constexpr std::uint8_t hid_press_pressed = 1;
inline constexpr std::uint8_t hid_press_unknown = 2;

struct HidInputEvent {
    std::optional<std::string> key_name;
    std::optional<std::vector<std::uint8_t>> report;
    bool has_report_id = false;
    std::uint8_t report_id = 0;
    std::uint64_t timestamp_ms = 0;
    bool active = false;
    std::uint32_t usage_page = 0;
    std::uint32_t usage = 0;
    std::uint8_t press_state = hid_press_unknown;
    // 1 while a key is down, 0 when none is.
    std::int64_t value() const noexcept { return press_state == hid_press_pressed ? 1 : 0; }
};

// The longest report the monitor reads, and so the longest copy an event keeps.
inline constexpr std::size_t hid_input_report_capacity = 512;

// The 2-, 3-, 8- and 9-byte report forms; any other length is page 0, usage 0. Bytes past the
// report capacity are not copied.
HidInputEvent parse_hid_input_report(std::uint64_t timestamp_ms, std::span<const std::uint8_t> report);
// "select", "volume_up", ... for the common keys of pages 7 and 12.
std::optional<std::string_view> hid_input_key_name(std::uint32_t usage_page, std::uint32_t usage) noexcept;

// The HID path of the one current interface that matches the identity.
Result<std::string> resolve_hid_endpoint_by_identity(platform::HidBackend& hid, const InputDeviceIdentity& identity);
std::string hid_open_error_text(std::string_view path, std::string_view error);

struct DeviceInputMonitorRequest {
    std::optional<InputDeviceIdentity> device;
    std::chrono::milliseconds duration{0};
    std::chrono::milliseconds poll_interval{10};
};
inline constexpr std::chrono::milliseconds device_input_max_pause{20};

// The rules by trigger text, in order; `route` gets the index of the first rule whose trigger
// equals the key name, and whether the key went down. It runs on the monitor's thread.
struct DeviceInputRouting {
    std::vector<std::string> triggers;
    std::function<void(std::size_t rule, bool pressed)> route;
};

// The monitor's time: the real clock, or a test's.
class MonitorClock {
public:
    virtual ~MonitorClock() = default;
    virtual std::chrono::steady_clock::time_point now() = 0;
    virtual void sleep_for(std::chrono::milliseconds pause) = 0;
};
MonitorClock& steady_monitor_clock() noexcept;

// Blocks for up to the request's duration, or until `stop` is set; returns the number of
// non-empty reports read. A usage-0 report, or one of another key, after a press releases the key
// held, so a held action ends.
Result<std::uint64_t> monitor_device_input(platform::HidBackend& hid, const DeviceInputMonitorRequest& request,
                                           const std::atomic<bool>& stop, const DeviceInputRouting& routing,
                                           MonitorClock& clock = steady_monitor_clock());

}  // namespace orvane::keyboard
