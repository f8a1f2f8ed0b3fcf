#include <algorithm>

#include "base/log.hpp"
#include "base/utf8.hpp"
#include "orvane_keyboard/ble_address.hpp"
#include "orvane_keyboard/tv_remote.hpp"

namespace orvane::keyboard {

namespace {

constexpr std::string_view kTvRemoteBleLog = "orvane_keyboard::android_tv";
// What a call sent once the scan's time is up may wait: enough to hand the stack a stop, which it
// carries out whether or not we stay for its answer.
constexpr std::chrono::milliseconds kTvRemoteBleLastCall{1};

// The scan's one deadline. Its calls to the Bluetooth stack share one bound between them, and each
// scan window waited moves the deadline on by the time it took: however many adapters and devices
// a slow stack lists, the scan holds the discovery no longer than its windows and that bound.
class TvRemoteScanDeadline {
public:
    explicit TvRemoteScanDeadline(std::chrono::milliseconds calls_bound)
        : until_(std::chrono::steady_clock::now() + calls_bound) {}
    // The time a call may still take; none once the deadline has passed.
    std::optional<std::chrono::milliseconds> left() const {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until_ - std::chrono::steady_clock::now());
        if (left <= std::chrono::milliseconds::zero()) return std::nullopt;
        return left;
    }
    void wait_window(std::chrono::milliseconds window, const std::function<void(std::chrono::milliseconds)>& wait) {
        const auto start = std::chrono::steady_clock::now();
        wait(window);
        until_ += std::chrono::steady_clock::now() - start;
    }

private:
    std::chrono::steady_clock::time_point until_;
};

constexpr std::string_view kTvRemoteScanOutOfTime = "the remote scan's time ran out";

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
    const std::function<void(std::chrono::milliseconds)>& wait, std::chrono::milliseconds calls_bound) {
    TvRemoteScanDeadline deadline(calls_bound);
    auto adapters = ble.adapters(calls_bound);
    if (!adapters) return fail("list BLE adapters: " + adapters.error().message);
    std::vector<TvRemoteBleEndpoint> endpoints;
    for (const auto& adapter : *adapters) {
        // Past the deadline no adapter is started: one left scanning would have nobody to stop it.
        const auto start_bound = deadline.left();
        if (!start_bound) break;
        if (auto started = ble.start_scan(adapter, *start_bound); !started) {
            // A start whose answer did not come in time may still have been carried out.
            if (started.error().kind == platform::BleErrorKind::timed_out)
                (void)ble.stop_scan(adapter, kTvRemoteBleLastCall);
            continue;  // another adapter may still see the remote
        }
        deadline.wait_window(window, wait);
        (void)ble.stop_scan(adapter, deadline.left().value_or(kTvRemoteBleLastCall));
        // What the adapter has seen, a remote it knew before the scan included: a paired remote is
        // never announced as new, only its advertisement refreshed. The listing carries what each
        // peripheral advertises.
        const auto results_bound = deadline.left();
        if (!results_bound) return fail("list BLE scan results: " + std::string(kTvRemoteScanOutOfTime));
        auto peripherals = ble.scan_results(adapter, *results_bound);
        if (!peripherals) return fail("list BLE scan results: " + peripherals.error().message);
        for (const auto& peripheral : *peripherals) {
            if (!peripheral.advertisement) continue;
            const auto& services = peripheral.advertisement->service_uuids;
            const auto& name = peripheral.advertisement->name;
            const bool voice = std::ranges::find(services, android_tv_voice_service_uuid) != services.end();
            const bool battery = std::ranges::find(services, bluetooth_battery_service_uuid) != services.end();
            const bool named = !name.empty();
            if (!voice && !(named && looks_like_android_tv_remote(name))) continue;
            auto id = format_bluetooth_address(peripheral.advertisement->address);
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
