#include "orvane_keyboard/tv_remote.hpp"

#include <algorithm>
#include <array>
#include <map>

#include <fmt/format.h>

#include "base/utf8.hpp"

namespace orvane::keyboard {

namespace {

constexpr std::array<std::string_view, 6> kRemoteNameWords = {
    "xiaomi", "\xE5\xB0\x8F\xE7\xB1\xB3", "mi remote", "bluetooth remote", "bt remote", "remote control",
};

std::string hid_usage_text(std::uint16_t page, std::uint16_t usage) {
    return fmt::format("{:04x}:{:04x}", page, usage);
}

}  // namespace

bool looks_like_android_tv_remote(std::string_view name) {
    std::string text(utf8::trim_white_space(name));
    std::ranges::transform(text, text.begin(),
                           [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return std::ranges::any_of(kRemoteNameWords,
                               [&](std::string_view word) { return text.find(word) != std::string::npos; });
}

Result<std::vector<KeyboardHidCandidate>> scan_android_tv_hid_remotes(platform::HidBackend& hid) {
    auto devices = hid.enumerate();
    if (!devices) return std::unexpected(devices.error());
    std::map<std::string, KeyboardHidCandidate> by_path;
    for (const auto& device : *devices) {
        if (device.bus_type != platform::HidBusType::bluetooth) continue;
        if (!device.product || !looks_like_android_tv_remote(*device.product)) continue;
        auto usage = hid_usage_text(device.usage_page, device.usage);
        auto [entry, created] = by_path.try_emplace(device.path);
        auto& candidate = entry->second;
        if (created) {
            candidate.transport = std::string(hid_transport_text(device.bus_type));
            candidate.configurable_target = "--protocol android_tv --path " + device.path;
            candidate.runtime_handle = device.path;
            candidate.manufacturer = device.manufacturer;
            candidate.product = device.product;
            candidate.serial = device.serial_number;
            candidate.vendor_id = device.vendor_id;
            candidate.product_id = device.product_id;
            candidate.capabilities = android_tv_capabilities;
            candidate.protocol = OrvaneKeyboardProtocolId::android_tv;
        }
        candidate.usages.push_back(std::move(usage));
    }
    return finish_scan_candidates(std::move(by_path));
}

}  // namespace orvane::keyboard
