#include "orvane_keyboard/mic_subscription_registry.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>

#include "mic_log.hpp"

namespace orvane::keyboard {

namespace {

std::string join_failure_text(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown failure";
    }
}

// Clears the preparing mark on every way out of a preparation.

}  // namespace

MicrophoneOpener keyboard_microphone_opener(KeyboardMicrophoneDevices devices) {
    return [devices = std::move(devices)](const MicrophoneOpenConfig& config) {
        return open_keyboard_microphone_source(config, HostControlSetup::configure, devices);
    };
}

AudioSubscriptionRegistry::AudioSubscriptionRegistry(Runtime& runtime, MicrophoneOpener open, SameMicrophoneUuids same,
                                                     MicClock& clock)
    : runtime_(runtime), open_(std::move(open)), same_(std::move(same)), clock_(clock) {}

// The source's own mutex may be held for seconds by an input that is opening, so its questions are
// asked on the blocking pool: an async worker never waits on it.
asio::awaitable<bool> AudioSubscriptionRegistry::ask_source(const RetainedAudioSubscription& subscription,
                                                            SourceQuestion question) {
    bool answer = false;
    try {
        auto task = [copy = subscription, question] {
            return question == SourceQuestion::healthy ? copy.is_healthy() : copy.has_active_input();
        };
        answer = co_await runtime_.spawn_blocking(std::move(task));
    } catch (...) {
        answer = false;
    }
    co_return answer;
}

asio::awaitable<Result<void>> AudioSubscriptionRegistry::prepare_fff1_subscription(
    std::optional<AudioDeviceIdentity> identity) {
    auto guard = co_await mutex_.lock();
    if (!guard) co_return fail("keyboard microphone preparation failed");
    if (identity && retained_ && retained_->identity == *identity) {
        const bool healthy = co_await ask_source(retained_->subscription, SourceQuestion::healthy);
        if (healthy) {
            last_failure_.reset();
            co_return Result<void>();
        }
        mic_log(log::Level::debug, kMicRegistryLog,
                "[OrvaneKeyboard] Replacing unhealthy RX83154 FFF1 subscription device_id={} peripheral_uuid={} "
                "service_uuid={}",
                identity->device_id, identity->peripheral_uuid, identity->service_uuid);
    }
    auto taken = std::exchange(retained_, std::nullopt);
    last_failure_.reset();
    if (!identity) {
        guard->unlock();
        co_return co_await release_retained_subscription(taken);
    }

    const MicrophoneOpenConfig config{identity->host_control_hid_path, identity->peripheral_uuid,
                                      identity->service_uuid, std::chrono::milliseconds(20), 16000};
    std::expected<RetainedAudioSubscription, Rx83154AudioError> opened =
        std::unexpected(Rx83154AudioError::activation_failed());
    std::exception_ptr join_failure;
    try {
        // The old source goes first, on the same thread, so the registry never holds two.
        auto held = std::make_shared<std::optional<RetainedSubscriptionEntry>>(std::exchange(taken, std::nullopt));
        auto task = [held, config, open = open_] {
            held->reset();
            return open(config);
        };
        opened = co_await runtime_.spawn_blocking(std::move(task));
    } catch (...) {
        join_failure = std::current_exception();
    }
    if (join_failure) {
        log::write(log::Level::error, kMicRegistryLog,
                   "[OrvaneKeyboard] RX83154 preparation task failed: " + join_failure_text(join_failure));
        co_return fail("keyboard microphone preparation failed");
    }
    if (opened) {
        mic_log(log::Level::debug, kMicRegistryLog,
                "[OrvaneKeyboard] RX83154 FFF1 subscription prepared on connection device_id={} peripheral_uuid={} "
                "service_uuid={}",
                identity->device_id, identity->peripheral_uuid, identity->service_uuid);
        retained_.emplace(RetainedSubscriptionEntry{*identity, std::move(*opened)});
        co_return Result<void>();
    }
    const auto& error = opened.error();
    const auto* failure = error.failure();
    log::write(log::Level::warn, kMicRegistryLog,
               fmt::format("[OrvaneKeyboard] RX83154 FFF1 subscription preparation failed device_id={} "
                           "peripheral_uuid={} kind={} recovery={} diagnostic={}",
                           identity->device_id, identity->peripheral_uuid,
                           failure_kind_debug_name(failure ? failure->kind : Rx83154FailureKind::Internal),
                           recovery_action_debug_name(failure ? failure->recovery : Rx83154RecoveryAction::None),
                           error.diagnostic()));
    last_failure_.emplace(PreparationFailure{*identity, error});
    co_return fail("prepare keyboard microphone: " + std::string(error.user_message()));
}

asio::awaitable<Result<void>> AudioSubscriptionRegistry::release_retained_subscription(
    std::optional<RetainedSubscriptionEntry>& entry) {
    if (!entry) co_return Result<void>();
    std::exception_ptr join_failure;
    try {
        auto held = std::make_shared<std::optional<RetainedSubscriptionEntry>>(std::exchange(entry, std::nullopt));
        auto task = [held] { held->reset(); };
        co_await runtime_.spawn_blocking(std::move(task));
    } catch (...) {
        join_failure = std::current_exception();
    }
    if (join_failure) {
        log::write(log::Level::error, kMicRegistryLog,
                   "[OrvaneKeyboard] RX83154 release task failed: " + join_failure_text(join_failure));
        co_return fail("keyboard microphone release failed");
    }
    co_return Result<void>();
}

asio::awaitable<std::expected<std::unique_ptr<PcmInputSession>, Rx83154AudioError>>
AudioSubscriptionRegistry::activate_retained_subscription(std::string device_id, std::string peripheral_uuid,
                                                          std::string service_uuid,
                                                          std::shared_ptr<std::atomic<bool>> cancel) {
    using Activated = std::expected<std::unique_ptr<PcmInputSession>, Rx83154AudioError>;
    auto guard = co_await mutex_.lock();
    if (!guard) co_return Activated(std::unexpected(Rx83154AudioError::activation_failed()));
    bool usable = false;
    if (retained_ && same_device(retained_->identity, device_id, peripheral_uuid, service_uuid))
        usable = co_await ask_source(retained_->subscription, SourceQuestion::healthy);
    if (usable) {
        // A copy: the entry stays for the next recording.
        auto copy = retained_->subscription;
        guard->unlock();
        std::expected<std::optional<std::unique_ptr<PcmInputSession>>, Rx83154AudioError> handed =
            std::unexpected(Rx83154AudioError::activation_failed());
        std::exception_ptr join_failure;
        try {
            auto task = [copy = std::move(copy), cancel, clock = &clock_] {
                return open_prepared_pcm_input(copy, cancel.get(), *clock);
            };
            handed = co_await runtime_.spawn_blocking(std::move(task));
        } catch (...) {
            join_failure = std::current_exception();
        }
        if (join_failure) {
            log::write(log::Level::error, kMicRegistryLog,
                       "[OrvaneKeyboard] RX83154 activation task failed: " + join_failure_text(join_failure));
            co_return Activated(std::unexpected(Rx83154AudioError::activation_failed()));
        }
        if (!handed) co_return Activated(std::unexpected(std::move(handed.error())));
        if (!*handed) co_return Activated(std::unexpected(Rx83154AudioError::activation_cancelled()));
        co_return Activated(std::move(**handed));
    }
    if (last_failure_ && same_device(last_failure_->identity, device_id, peripheral_uuid, service_uuid))
        co_return Activated(std::unexpected(last_failure_->error));
    co_return Activated(std::unexpected(Rx83154AudioError::not_ready()));
}

asio::awaitable<Result<bool>> AudioSubscriptionRegistry::release_unhealthy_subscription(std::string device_id,
                                                                                        std::string peripheral_uuid,
                                                                                        std::string service_uuid) {
    auto guard = co_await mutex_.lock();
    if (!guard) co_return fail("keyboard microphone release failed");
    if (!retained_) co_return false;
    // A healthy one stays whoever asks; an unhealthy one only goes for its own keyboard.
    const bool healthy = co_await ask_source(retained_->subscription, SourceQuestion::healthy);
    if (healthy || !same_device(retained_->identity, device_id, peripheral_uuid, service_uuid)) co_return false;
    auto taken = std::exchange(retained_, std::nullopt);
    guard->unlock();
    mic_log(log::Level::debug, kMicRegistryLog,
            "[OrvaneKeyboard] Releasing unhealthy RX83154 FFF1 subscription without same-turn activation retry "
            "device_id={} peripheral_uuid={} service_uuid={}",
            device_id, peripheral_uuid, service_uuid);
    auto released = co_await release_retained_subscription(taken);
    if (!released) co_return std::unexpected(released.error());
    co_return true;
}

asio::awaitable<bool> AudioSubscriptionRegistry::has_reusable_subscription(std::string device_id,
                                                                           std::string peripheral_uuid,
                                                                           std::string service_uuid) {
    auto guard = co_await mutex_.lock();
    if (!guard || !retained_ || !same_device(retained_->identity, device_id, peripheral_uuid, service_uuid))
        co_return false;
    co_return co_await ask_source(retained_->subscription, SourceQuestion::healthy);
}

asio::awaitable<std::optional<AudioDeviceIdentity>> AudioSubscriptionRegistry::healthy_retained_identity() {
    auto guard = co_await mutex_.lock();
    if (!guard || !retained_) co_return std::nullopt;
    const bool healthy = co_await ask_source(retained_->subscription, SourceQuestion::healthy);
    if (!healthy) co_return std::nullopt;
    co_return retained_->identity;
}

asio::awaitable<bool> AudioSubscriptionRegistry::retained_subscription_has_active_input() {
    auto guard = co_await mutex_.lock();
    if (!guard || !retained_) co_return false;
    co_return co_await ask_source(retained_->subscription, SourceQuestion::active_input);
}

}  // namespace orvane::keyboard
