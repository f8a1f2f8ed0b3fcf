#include <algorithm>

#include "base/log.hpp"
#include "base/utf8.hpp"
#include "orvane_keyboard/ble_address.hpp"
#include "orvane_keyboard/tv_remote.hpp"

namespace orvane::keyboard {

namespace {

constexpr std::string_view kTvRemoteBleLog = "orvane_keyboard::android_tv";
// How long one call to the Bluetooth stack may take; the scan window is waited apart.
constexpr std::chrono::seconds kTvRemoteBleCallBound{8};

std::string folded_remote_name(std::string_view name) {
    std::string text(utf8::trim_white_space(name));
    std::ranges::transform(text, text.begin(),
                           [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return text;
}

void bind_remote_candidate(KeyboardHidCandidate& candidate, const TvRemoteBleEndpoint& endpoint) {
    candidate.microphone_uuid = endpoint.id;
    candidate.microphone_service_uuid = std::string(android_tv_voice_service_uuid);
    candidate.microphone_support = true;
    candidate.microphone_verified = true;
    if (endpoint.has_battery_service) candidate.capabilities.battery = true;
}

}  // namespace

Result<std::vector<TvRemoteBleEndpoint>> scan_tv_remote_ble_endpoints(
    platform::BleClient& ble, std::chrono::milliseconds window,
    const std::function<void(std::chrono::milliseconds)>& wait) {
    auto adapters = ble.adapters(kTvRemoteBleCallBound);
    if (!adapters) return fail("list BLE adapters: " + adapters.error().message);
    std::vector<TvRemoteBleEndpoint> endpoints;
    for (const auto& adapter : *adapters) {
        if (!ble.start_scan(adapter, kTvRemoteBleCallBound)) continue;  // another adapter may still see the remote
        wait(window);
        (void)ble.stop_scan(adapter, kTvRemoteBleCallBound);
        // What the adapter has seen, a remote it knew before the scan included: a paired remote is
        // never announced as new, only its advertisement refreshed.
        auto peripherals = ble.scan_results(adapter, kTvRemoteBleCallBound);
        if (!peripherals) return fail("list BLE scan results: " + peripherals.error().message);
        for (const auto& peripheral : *peripherals) {
            auto advertisement = ble.advertisement(peripheral, kTvRemoteBleCallBound);
            if (!advertisement) return fail("read BLE advertisement: " + advertisement.error().message);
            if (!*advertisement) continue;
            const auto& services = (*advertisement)->service_uuids;
            const auto& name = (*advertisement)->name;
            const bool voice = std::ranges::find(services, android_tv_voice_service_uuid) != services.end();
            const bool battery = std::ranges::find(services, bluetooth_battery_service_uuid) != services.end();
            const bool named = !name.empty();
            if (!voice && !(named && looks_like_android_tv_remote(name))) continue;
            auto id = format_bluetooth_address((*advertisement)->address);
            const bool known = std::ranges::any_of(endpoints, [&](const TvRemoteBleEndpoint& e) {
                return folded_remote_name(e.id) == folded_remote_name(id);
            });
            if (known) continue;
            endpoints.push_back({std::move(id), named ? std::optional(name) : std::nullopt, voice, battery});
        }
    }
    return endpoints;
}

void bind_android_tv_ble_endpoints(std::vector<KeyboardHidCandidate>& candidates,
                                   std::span<const TvRemoteBleEndpoint> endpoints) {
    std::vector<KeyboardHidCandidate*> remotes;
    for (auto& candidate : candidates) {
        if (candidate.protocol == OrvaneKeyboardProtocolId::android_tv) remotes.push_back(&candidate);
    }
    std::vector<const TvRemoteBleEndpoint*> voices;
    for (const auto& endpoint : endpoints) {
        if (endpoint.has_voice_service) voices.push_back(&endpoint);
    }
    if (remotes.size() == 1 && voices.size() == 1) {
        bind_remote_candidate(*remotes.front(), *voices.front());
        return;
    }
    for (auto* remote : remotes) {
        if (!remote->product) continue;
        const auto product = folded_remote_name(*remote->product);
        const auto same_name = std::ranges::count_if(remotes, [&](const KeyboardHidCandidate* other) {
            return other->product && folded_remote_name(*other->product) == product;
        });
        std::vector<const TvRemoteBleEndpoint*> named;
        for (const auto* voice : voices) {
            if (voice->name && folded_remote_name(*voice->name) == product) named.push_back(voice);
        }
        if (same_name == 1 && named.size() == 1) bind_remote_candidate(*remote, *named.front());
    }
}

void enrich_android_tv_candidates(std::vector<KeyboardHidCandidate>& candidates, platform::BleClient& ble,
                                  std::chrono::milliseconds window,
                                  const std::function<void(std::chrono::milliseconds)>& wait) {
    const bool any_remote = std::ranges::any_of(
        candidates, [](const KeyboardHidCandidate& c) { return c.protocol == OrvaneKeyboardProtocolId::android_tv; });
    if (!any_remote) return;
    auto endpoints = scan_tv_remote_ble_endpoints(ble, window, wait);
    if (!endpoints) {
        if (log::enabled(log::Level::debug)) {
            log::write(log::Level::debug, kTvRemoteBleLog,
                       "[AndroidTv] remote scan failed: " + endpoints.error().message());
        }
        return;
    }
    bind_android_tv_ble_endpoints(candidates, *endpoints);
}

CandidateDisplayNames bluetooth_display_names(platform::BleClient& ble,
                                              std::span<const std::pair<std::string, std::size_t>> pairs) {
    CandidateDisplayNames names;
    if (pairs.empty()) return names;
    auto paired = ble.paired_devices(std::chrono::seconds(3));
    if (!paired) {
        if (log::enabled(log::Level::debug))
            log::write(log::Level::debug, kTvRemoteBleLog,
                       "[Bluetooth] device names unavailable: " + paired.error().message);
        return names;
    }
    for (const auto& [container, index] : pairs) {
        const auto wanted = folded_remote_name(container);
        for (const auto& device : *paired) {
            if (!device.container || device.name.empty() || folded_remote_name(*device.container) != wanted) continue;
            names.emplace_back(device.name, index);
            break;
        }
    }
    return names;
}

CandidateDisplayNames enrich_keyboard_candidates(std::vector<KeyboardHidCandidate>& candidates,
                                                 std::vector<std::pair<std::string, std::size_t>> pairs,
                                                 bool has_android_tv, platform::BleClient& ble,
                                                 std::chrono::milliseconds window,
                                                 const std::function<void(std::chrono::milliseconds)>& wait) {
    auto names = bluetooth_display_names(ble, pairs);
    if (has_android_tv) enrich_android_tv_candidates(candidates, ble, window, wait);
    return names;
}

void filter_names_below_index(std::vector<KeyboardHidCandidate>& candidates, CandidateDisplayNames names) {
    for (auto& [name, index] : names) {
        if (index >= candidates.size()) continue;
        const auto trimmed = utf8::trim_white_space(name);
        if (trimmed.empty())
            candidates[index].display_name.reset();
        else
            candidates[index].display_name = std::string(trimmed);
    }
    names.clear();
}

}  // namespace orvane::keyboard
