#include "orvane_keyboard/input_monitor.hpp"

#include <algorithm>
#include <thread>

#include <fmt/format.h>

#include "base/utf8.hpp"
#include "orvane_keyboard/driver.hpp"
#include "orvane_keyboard/tv_remote.hpp"

namespace orvane::keyboard {

namespace {

bool hid_bus_name_matches(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

class SteadyMonitorClock final : public MonitorClock {
public:
    std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
    void sleep_for(std::chrono::milliseconds pause) override { std::this_thread::sleep_for(pause); }
};

}  // namespace

MonitorClock& steady_monitor_clock() noexcept {
    static SteadyMonitorClock clock;
    return clock;
}

Result<std::string> resolve_hid_endpoint_by_identity(platform::HidBackend& hid, const InputDeviceIdentity& identity) {
    auto devices = hid.enumerate();
    if (!devices) return std::unexpected(devices.error());
    const auto transport = identity.transport ? std::optional(utf8::trimmed(*identity.transport)) : std::nullopt;
    const auto serial = identity.serial_number ? std::optional(utf8::trimmed(*identity.serial_number)) : std::nullopt;
    std::vector<std::string> paths;
    for (const auto& device : *devices) {
        if (device.vendor_id != identity.vendor_id || device.product_id != identity.product_id) continue;
        if (transport && !hid_bus_name_matches(hid_transport_text(device.bus_type), *transport)) continue;
        if (serial && (!device.serial_number || *device.serial_number != *serial)) continue;
        paths.push_back(device.path);
    }
    std::ranges::sort(paths);
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    if (paths.empty()) {
        return fail(fmt::format("no current HID endpoint matches stable device identity {:04x}:{:04x}",
                                identity.vendor_id, identity.product_id));
    }
    if (paths.size() > 1) {
        return fail(
            fmt::format("multiple current HID endpoints match stable device identity {:04x}:{:04x}; "
                        "serial or physical identity is required",
                        identity.vendor_id, identity.product_id));
    }
    return paths.front();
}

std::string hid_open_error_text(std::string_view path, std::string_view error) {
    std::string lowered(error);
    std::ranges::transform(lowered, lowered.begin(),
                           [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    if (lowered.find("privilege violation") != std::string::npos || lowered.find("0xe00002c1") != std::string::npos) {
        return fmt::format(
            "open HID path {}: macOS denied Input Monitoring access; grant Input Monitoring "
            "permission to this terminal/app in System Settings > Privacy & Security, then retry ({})",
            path, error);
    }
    return fmt::format("open HID path {}: {}", path, error);
}

Result<std::uint64_t> monitor_device_input(platform::HidBackend& hid, const DeviceInputMonitorRequest& request,
                                           const std::atomic<bool>& stop, const DeviceInputRouting& routing,
                                           MonitorClock& clock) {
    if (!request.device) return fail("semantic device input monitoring requires a selected physical device");
    if (request.duration <= std::chrono::milliseconds::zero()) {
        return fail("input monitor duration must be greater than zero");
    }
    const auto& identity = *request.device;
    auto path = resolve_hid_endpoint_by_identity(hid, identity);
    if (!path) return std::unexpected(path.error());
    if (path->find('\0') != std::string::npos) return fail("HID path contains an embedded NUL byte");
    auto device = hid.open_path(*path);
    if (!device) return fail(hid_open_error_text(*path, device.error().message()));
    // Reads below never wait (a time-out of 0), which is the non-blocking mode.

    const auto start = clock.now();
    const auto deadline = start + request.duration;
    const auto pause = std::min(request.poll_interval, device_input_max_pause);
    std::vector<std::uint8_t> buffer(hid_input_report_capacity);
    std::optional<std::string> held_key;
    std::uint64_t count = 0;

    auto route_key = [&](std::string_view key_name, bool pressed) {
        if (stop.load() || routing.triggers.empty() || !routing.route) return;
        auto rule = std::ranges::find(routing.triggers, key_name);
        if (rule == routing.triggers.end()) return;
        routing.route(static_cast<std::size_t>(rule - routing.triggers.begin()), pressed);
    };

    for (;;) {
        const auto now = clock.now();
        if (now >= deadline || stop.load()) return count;
        auto read = (*device)->read(buffer, std::chrono::milliseconds::zero());
        if (!read) return fail("read HID input report: " + read.error().message());
        if (*read == 0) {
            clock.sleep_for(pause);
            continue;
        }
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - start).count();
        auto event = parse_hid_input_report(static_cast<std::uint64_t>(std::max<std::int64_t>(elapsed, 0)),
                                            std::span(buffer).first(std::min(*read, buffer.size())));
        ++count;
        const auto press_state = event.press_state;
        if (press_state == hid_press_unknown) continue;
        auto semantic = tv_remote_semantic_event(identity, std::move(event));
        // A report holds the keys down now: key-up reports carry usage 0 and name no key, and a
        // report of another key means the one held went up. Either releases the key held.
        if (held_key && (!semantic || semantic->key_name != *held_key)) {
            auto released = std::move(*held_key);
            held_key.reset();
            route_key(released, false);
        }
        if (semantic && press_state == hid_press_pressed && semantic->key_name != held_key) {
            held_key = semantic->key_name;
            route_key(semantic->key_name, true);
        }
    }
}

}  // namespace orvane::keyboard
