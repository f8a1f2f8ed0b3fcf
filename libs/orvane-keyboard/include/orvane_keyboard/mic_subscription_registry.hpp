#pragma once

// The one prepared microphone subscription kept between recordings, with the outcome of its last
// failed preparation. Preparing is slow (endpoint, FFF1 subscription, host control), so it runs
// as soon as the keyboard is there and a voice session only activates what is retained. Every
// operation locks the registry first; the slow steps (open, teardown, hand-off) run on the
// blocking pool and are awaited. A preparation holds the lock throughout, so nobody sees half a
// subscription.

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/async/async_mutex.hpp"
#include "base/error.hpp"
#include "base/runtime.hpp"
#include "orvane_keyboard/pcm_session.hpp"

namespace orvane::keyboard {

inline constexpr std::string_view kMicRegistryLog = "orvane_keyboard::rx83154::audio::subscription_registry";

// Opens a keyboard's microphone for the registry: the blocking open with host control configured.
using MicrophoneOpener =
    std::function<std::expected<RetainedAudioSubscription, Rx83154AudioError>(const MicrophoneOpenConfig&)>;
MicrophoneOpener keyboard_microphone_opener(KeyboardMicrophoneDevices devices);

struct RetainedSubscriptionEntry {
    AudioDeviceIdentity identity;
    RetainedAudioSubscription subscription;
};

struct PreparationFailure {
    AudioDeviceIdentity identity;
    Rx83154AudioError error;
};

class AudioSubscriptionRegistry {
public:
    // `same` is the voice input's rule for two UUID pairs naming one microphone.
    AudioSubscriptionRegistry(Runtime& runtime, MicrophoneOpener open, SameMicrophoneUuids same,
                              MicClock& clock = real_mic_clock());

    // Whether `identity` is the keyboard named by the three texts, by the registry's rule.
    bool same_device(const AudioDeviceIdentity& identity, std::string_view device_id, std::string_view peripheral_uuid,
                     std::string_view service_uuid) const {
        return identity.matches(device_id, peripheral_uuid, service_uuid, same_);
    }

    // With an identity: keeps a healthy subscription of the same identity (all four texts equal),
    // else replaces whatever is retained. Without one: releases what is retained.
    asio::awaitable<Result<void>> prepare_fff1_subscription(std::optional<AudioDeviceIdentity> identity);
    // A recording's session on the retained subscription of this keyboard; NotReady,
    // ActivationCancelled, ActivationFailed, or the remembered failure of its preparation.
    asio::awaitable<std::expected<std::unique_ptr<PcmInputSession>, Rx83154AudioError>> activate_retained_subscription(
        std::string device_id, std::string peripheral_uuid, std::string service_uuid,
        std::shared_ptr<std::atomic<bool>> cancel);
    // Takes out and releases the retained subscription when it is unhealthy and this keyboard's:
    // whether it did.
    asio::awaitable<Result<bool>> release_unhealthy_subscription(std::string device_id, std::string peripheral_uuid,
                                                                 std::string service_uuid);
    asio::awaitable<bool> has_reusable_subscription(std::string device_id, std::string peripheral_uuid,
                                                    std::string service_uuid);
    asio::awaitable<std::optional<AudioDeviceIdentity>> healthy_retained_identity();
    asio::awaitable<bool> retained_subscription_has_active_input();

private:
    enum class SourceQuestion : std::uint8_t { healthy, active_input };
    asio::awaitable<bool> ask_source(const RetainedAudioSubscription& subscription, SourceQuestion question);
    // Takes `entry` (the caller's own local, alive across the wait) to the blocking pool.
    asio::awaitable<Result<void>> release_retained_subscription(std::optional<RetainedSubscriptionEntry>& entry);

    Runtime& runtime_;
    MicrophoneOpener open_;
    SameMicrophoneUuids same_;
    MicClock& clock_;
    async::AsyncMutex mutex_;
    std::optional<RetainedSubscriptionEntry> retained_;
    std::optional<PreparationFailure> last_failure_;
};

}  // namespace orvane::keyboard
