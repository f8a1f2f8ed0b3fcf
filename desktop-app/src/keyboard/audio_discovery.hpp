#pragma once

// The keyboard discovery pass: the HID scan of every protocol under the one HID enumeration lock,
// the microphone's verification over Bluetooth LE, the device list, and the routing that follows
// from it (the retained microphone subscription prepared or released, and the keyboard input the
// preferred-input service is told to force, or none). Passes never overlap: each holds the
// discovery lock, and a page's pass hands it to its background routing.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/async/async_mutex.hpp"
#include "base/async/cancellation.hpp"
#include "base/error.hpp"
#include "base/runtime.hpp"
#include "keyboard/discovered_devices.hpp"
#include "orvane_keyboard/ble_discovery.hpp"
#include "orvane_keyboard/mic_subscription_registry.hpp"
#include "orvane_keyboard/tv_remote.hpp"

namespace orvane::voice_keyboard {

// The drivers' scan, all protocols or one. Blocking.
class KeyboardCandidateScan {
public:
    virtual ~KeyboardCandidateScan() = default;
    virtual Result<std::vector<KeyboardHidCandidate>> scan(std::optional<OrvaneKeyboardProtocolId> filter) = 0;
};

// Over the program's driver table: a failing protocol is logged by the table and leaves the others'
// candidates; Bluetooth candidates get their device's address as their physical id.
class DriverCandidateScan final : public KeyboardCandidateScan {
public:
    explicit DriverCandidateScan(keyboard::KeyboardDrivers& drivers) : drivers_(drivers) {}
    Result<std::vector<KeyboardHidCandidate>> scan(std::optional<OrvaneKeyboardProtocolId> filter) override;

private:
    keyboard::KeyboardDrivers& drivers_;
};

// A blocking mutex that a holder's exception poisons: every later holder then fails with the
// lock's own text instead of working on state the thrower may have left half changed.
class PoisoningLock {
public:
    explicit PoisoningLock(std::string_view poisoned_text) : poisoned_text_(poisoned_text) {}

    template <class F>
    auto with_lock(F&& body) -> decltype(body()) {
        std::lock_guard lock(mutex_);
        if (poisoned_) return fail(std::string(poisoned_text_));
        try {
            return body();
        } catch (...) {
            poisoned_ = true;
            throw;
        }
    }

private:
    std::string_view poisoned_text_;
    std::mutex mutex_;
    bool poisoned_ = false;
};

// Every HID enumeration of the program holds this lock while it runs.
class HidEnumerationLock : public PoisoningLock {
public:
    HidEnumerationLock() : PoisoningLock("Orvane HID enumeration lock poisoned") {}
};

// Whether the Bluetooth link of a keyboard the HID scan lists is up. Blocking.
class KeyboardLinkState {
public:
    virtual ~KeyboardLinkState() = default;
    // `bluetooth_address` is 12 hexadecimal digits. A machine without Bluetooth answers false.
    virtual Result<bool> link_connected(std::string_view bluetooth_address) = 0;
};

// Over the Bluetooth LE stack (BlueZ: the device's Connected).
class BleKeyboardLinkState final : public KeyboardLinkState {
public:
    explicit BleKeyboardLinkState(platform::BleClient& ble) : ble_(ble) {}
    Result<bool> link_connected(std::string_view bluetooth_address) override;

private:
    platform::BleClient& ble_;
};

// The blocking scans, each under the enumeration lock.
Result<std::vector<KeyboardHidCandidate>> scan_hid_candidates(HidEnumerationLock& lock, KeyboardCandidateScan& scan);
Result<OrvaneKeyboardDevice> find_keyboard_device_blocking(HidEnumerationLock& lock, KeyboardCandidateScan& scan,
                                                           std::string_view device_id);
// An RX83154 candidate (28e9:3000) on the Bluetooth bus, any ASCII case of "bluetooth", whose
// Bluetooth link is up: a paired keyboard can stay listed a moment after its link went. A candidate
// without an address is taken at the HID scan's word.
Result<bool> rx83154_bluetooth_keyboard_present(HidEnumerationLock& lock, KeyboardCandidateScan& scan,
                                                KeyboardLinkState& links);

// Verifies the RX83154 Bluetooth candidates' microphones over GATT. Blocking.
class KeyboardMicrophoneVerifier {
public:
    virtual ~KeyboardMicrophoneVerifier() = default;
    virtual keyboard::MicDiscoveryResult verify(const std::vector<KeyboardHidCandidate>& rx83154_bluetooth) = 0;
    // The candidates' enrichment over the same stack: the remotes' scan and binding (when
    // `has_android_tv`), and the display names found for `pairs`, which the pass writes back last.
    virtual keyboard::CandidateDisplayNames enrich(std::vector<KeyboardHidCandidate>& candidates,
                                                   std::vector<std::pair<std::string, std::size_t>> pairs,
                                                   bool has_android_tv) = 0;
};

// Over the Bluetooth LE stack, scoped to the candidates' addresses.
class BleMicrophoneVerifier final : public KeyboardMicrophoneVerifier {
public:
    explicit BleMicrophoneVerifier(platform::BleClient& ble) : ble_(ble) {}
    keyboard::MicDiscoveryResult verify(const std::vector<KeyboardHidCandidate>& rx83154_bluetooth) override;
    keyboard::CandidateDisplayNames enrich(std::vector<KeyboardHidCandidate>& candidates,
                                           std::vector<std::pair<std::string, std::size_t>> pairs,
                                           bool has_android_tv) override;

private:
    platform::BleClient& ble_;
};

// The registry of the retained microphone subscription, with the two locks that order the work on
// it: a dictation's activation against the supervisor's preparation, and one discovery at a time.
class KeyboardAudioSubscriptionState {
public:
    explicit KeyboardAudioSubscriptionState(std::shared_ptr<keyboard::AudioSubscriptionRegistry> registry)
        : registry_(std::move(registry)) {}

    keyboard::AudioSubscriptionRegistry& registry() { return *registry_; }

    asio::awaitable<async::AsyncMutex::Guard> lock_keyboard_audio_activation();
    asio::awaitable<async::AsyncMutex::Guard> lock_discovery();
    asio::awaitable<bool> has_active_keyboard_audio_input();
    asio::awaitable<std::optional<keyboard::AudioDeviceIdentity>> healthy_retained_audio_identity();
    asio::awaitable<Result<bool>> release_unhealthy_keyboard_audio_subscription(std::string device_id,
                                                                                std::string peripheral_uuid,
                                                                                std::string service_uuid);
    asio::awaitable<bool> has_reusable_keyboard_audio_subscription(std::string device_id, std::string peripheral_uuid,
                                                                   std::string service_uuid);
    // Releases whatever is retained (the keyboard's microphone mode is restored by its teardown).
    asio::awaitable<Result<void>> release_retained_subscription();

private:
    std::shared_ptr<keyboard::AudioSubscriptionRegistry> registry_;
    async::AsyncMutex activation_lock_;
    async::AsyncMutex discovery_lock_;
};

// Where a pass records the keyboard input it selected (or none), and what it reads for its log.
class KeyboardRoutingSink {
public:
    virtual ~KeyboardRoutingSink() = default;
    virtual Result<void> set_forced_keyboard_audio_input(const std::optional<app_settings::PreferredAudioInput>&) = 0;
    // The effective input's log form.
    virtual std::string effective_audio_input_text() = 0;
    // Whether a discovered keyboard is routed now (found, or held after it went).
    virtual bool routes_discovered_keyboard() = 0;
};

// Over the program's preferred-input service: its 15 s hold and its change event apply.
class PreferredInputRoutingSink final : public KeyboardRoutingSink {
public:
    explicit PreferredInputRoutingSink(std::shared_ptr<app_settings::PreferredAudioInputService> service)
        : service_(std::move(service)) {}
    Result<void> set_forced_keyboard_audio_input(
        const std::optional<app_settings::PreferredAudioInput>& input) override {
        return service_->set_forced_keyboard_audio_input(input);
    }
    std::string effective_audio_input_text() override {
        return app_settings::debug_text(service_->effective_preferred_audio_input());
    }
    bool routes_discovered_keyboard() override { return service_->routes_discovered_keyboard(); }

private:
    std::shared_ptr<app_settings::PreferredAudioInputService> service_;
};

// Monotonic time and sleeps, injected so that tests let seconds pass at once.
class PresenceClock {
public:
    using time_point = std::chrono::steady_clock::time_point;
    using duration = std::chrono::steady_clock::duration;
    virtual ~PresenceClock() = default;
    virtual time_point now() const = 0;
    // Waits `d`, or ends early once `stop` is cancelled.
    virtual asio::awaitable<void> sleep_for(duration d, const async::CancellationToken& stop) = 0;
};
PresenceClock& steady_presence_clock();

enum class DeviceDiscoveryMode : std::uint8_t { DetachedRouting = 0, InlineRouting = 1, SupervisorPrepare = 2 };

struct KeyboardDiscoveryNeeds {
    Runtime& runtime;
    KeyboardAudioSubscriptionState& state;
    HidEnumerationLock& hid_lock;
    KeyboardCandidateScan& scan;
    KeyboardMicrophoneVerifier& verifier;
    KeyboardLinkState& links;
    KeyboardRoutingSink& routing;
    PresenceClock& clock;
};

// What the device list shows while a pass prepares the microphone (which can take seconds).
enum class DiscoveryActivity : std::uint8_t { idle, scanning, preparing };
std::string_view discovery_activity_name(DiscoveryActivity activity) noexcept;

class KeyboardDiscovery : public std::enable_shared_from_this<KeyboardDiscovery> {
public:
    explicit KeyboardDiscovery(KeyboardDiscoveryNeeds needs) : needs_(needs) {}

    asio::awaitable<Result<std::vector<OrvaneKeyboardDevice>>> run_device_discovery(DeviceDiscoveryMode mode);
    // A detached pass behind a cache whose list is reused while it is younger than 30 s.
    asio::awaitable<Result<std::vector<OrvaneKeyboardDevice>>> run_cached_device_discovery();
    // The voice input's request after its prepared source was invalidated.
    asio::awaitable<Result<void>> resync_keyboard_audio_routing();
    asio::awaitable<Result<void>> synchronize_keyboard_audio_routing(
        std::vector<OrvaneKeyboardDevice> devices, std::optional<app_settings::PreferredAudioInput> input, bool commit);
    // Blocking presence check of the RX83154 keyboard on Bluetooth.
    Result<bool> keyboard_present_blocking();

    // Ends once a running pass and the background routing it left have ended.
    asio::awaitable<void> settled();

    DiscoveryActivity activity() const noexcept { return activity_.load(); }
    KeyboardAudioSubscriptionState& state() { return needs_.state; }
    KeyboardRoutingSink& routing() { return needs_.routing; }

private:
    asio::awaitable<void> route_in_background(std::vector<OrvaneKeyboardDevice> devices,
                                              std::optional<app_settings::PreferredAudioInput> input, bool commit,
                                              async::AsyncMutex::Guard discovery_guard);

    KeyboardDiscoveryNeeds needs_;
    std::atomic<DiscoveryActivity> activity_{DiscoveryActivity::idle};
    async::AsyncMutex cache_lock_;
    struct CacheEntry {
        std::vector<OrvaneKeyboardDevice> devices;
        PresenceClock::time_point at;
    };
    std::optional<CacheEntry> cache_;
};

}  // namespace orvane::voice_keyboard
