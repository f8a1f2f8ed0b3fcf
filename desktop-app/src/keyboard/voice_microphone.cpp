/*
 * Opens the keyboard's microphone for voice input and, when that fails, tries to bring its audio
 * source back. The member `open_keyboard_microphone` makes a first opening and lets the error's
 * recovery advice choose between retrying after recovery, releasing the source, or waiting for a
 * prepared source. Releases and resyncs of the source run under the keyboard audio registry lock,
 * which is given back before a new opening. Cancellation is a shared flag checked between awaits,
 * not an interruption. Repairs that nobody waits for run detached and are counted by
 * `KeyboardSourceRepairs`, so that exit can refuse new ones and wait for the rest.
 */
#include "keyboard/voice_microphone.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <limits>

#include "app_settings/preferred_audio_input.hpp"
#include "base/async/cancellation.hpp"
#include "base/logging.hpp"
#include "base/runtime.hpp"
#include "keyboard/audio_discovery.hpp"
#include "orvane_keyboard/mic_subscription_registry.hpp"

namespace orvane::voice_keyboard {

namespace {

namespace asio = boost::asio;
using keyboard::Rx83154AudioError;
using keyboard::Rx83154RecoveryAction;
using Cancel = std::shared_ptr<std::atomic<bool>>;

constexpr std::string_view kVoiceMicrophoneLog = "app_lib::voice_input::keyboard_audio";
constexpr std::string_view kReconnectLog = "app_lib::voice_input::keyboard_audio::reconnect";
// One text for the cancelled paths written in this code, so that cancelling reads the same
// whichever step noticed it.
constexpr std::string_view kActivationCancelled = "keyboard microphone activation cancelled";

// A null flag counts as not cancelled, so a caller without a way to cancel may pass none.
bool is_set(const Cancel& flag) { return flag && flag->load(); }

// Clamps to zero and truncates to whole milliseconds. With 0.4 ms left the result is 0, which the
// waiting loops take as expired, so they never go round again with a zero pause.
std::chrono::milliseconds left_until(TimePoint now, TimePoint deadline) {
    if (deadline <= now) return std::chrono::milliseconds(0);
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
}

std::int64_t elapsed_ms(const KeyboardMicrophoneContext& context, TimePoint since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(context.clock.now() - since).count();
}

// The token is a fresh one that nobody cancels, so a pause runs its full length. Callers stay
// responsive by keeping pauses short and checking their flag between them.
asio::awaitable<void> pause_for(const KeyboardMicrophoneContext& context, std::chrono::milliseconds d) {
    const async::CancellationToken never;
    co_await context.clock.sleep_for(d, never);
}

std::string user_text(const Rx83154AudioError& error) { return std::string(error.user_message()); }

// An error without failure details has no recovery advice and answers false. Such errors take the
// prepared-source path on the first opening.
bool asks_reprepare(const Rx83154AudioError& error) {
    const auto* failure = error.failure();
    return failure && failure->recovery == Rx83154RecoveryAction::ReprepareSameDevice;
}

bool produced_no_audio(const Rx83154AudioError& error) {
    const auto* failure = error.failure();
    return failure && failure->kind == keyboard::Rx83154FailureKind::MediaUnavailable;
}

std::string_view reason_of(bool no_usable_audio) { return no_usable_audio ? "media_activation_stall" : "connection"; }

// Stays at the maximum instead of wrapping. A wrap to 0 would make the attempt limit look unused
// again.
std::uint32_t saturating_increment(std::uint32_t n) {
    return n == std::numeric_limits<std::uint32_t>::max() ? n : n + 1;
}

// The prepared-source wait after an opening found nothing ready: a short window of refreshes,
// then, under the operation lock, a release of an unhealthy source and one resync.
struct RepairOutcome {
    std::optional<KeyboardMicrophoneIdentity> identity;  // none, without `failure`: nothing got ready
    // When set, this text replaces the error of the first opening. When both members are empty,
    // the caller keeps that first error.
    std::optional<std::string> failure;
};

// Works in two stages: polling without the lock, which leaves others free to prepare the source,
// and then one locked attempt to force it. The arguments are taken by value because they must
// outlive the suspensions.
asio::awaitable<RepairOutcome> repair_prepared_source(MicrophoneContextPtr context, KeyboardMicrophoneIdentity identity,
                                                      Cancel cancel) {
    const auto cancelled = [] { return RepairOutcome{std::nullopt, std::string(kActivationCancelled)}; };
    const TimePoint window_end = context->clock.now() + kPreparedSourceWindow;
    // The source is looked up before the window is checked, so at least one lookup happens. The
    // pause is cut to the time left, so the last lookup falls at about the end of the window.
    for (;;) {
        if (is_set(cancel)) co_return cancelled();
        auto refreshed = co_await refresh_prepared_keyboard_identity(context, identity);
        if (refreshed) co_return RepairOutcome{std::move(refreshed), std::nullopt};
        const auto left = left_until(context->clock.now(), window_end);
        if (left.count() == 0) break;
        co_await pause_for(*context, std::min(left, kPreparedSourcePoll));
    }
    if (is_set(cancel)) co_return cancelled();
    // The guard lives until the coroutine returns, so the lookup, the release, the resync and the
    // last lookup form one transaction. The flag is checked on both sides of this line because
    // waiting for the lock can itself take time.
    auto guard = co_await context->peers->lock_keyboard_audio_registry();
    if (is_set(cancel)) co_return cancelled();
    // Looks again now that the lock is held: another holder may have made the source ready in the
    // meantime, and then nothing must be released.
    if (auto refreshed = co_await refresh_prepared_keyboard_identity(context, identity))
        co_return RepairOutcome{std::move(refreshed), std::nullopt};
    // The release must come before the resync, so that discovery doesn't meet the unhealthy
    // subscription still in place. If the release fails, the resync is not tried.
    auto released = co_await context->peers->release_unhealthy_keyboard_audio_subscription(identity);
    if (!released) {
        co_return RepairOutcome{std::nullopt,
                                "release unhealthy keyboard microphone before resync: " + released.error().message()};
    }
    ORVANE_LOG_DEBUG(kVoiceMicrophoneLog,
                     "[VoiceInput] Prepared RX83154 subscription not ready; running source-first discovery resync "
                     "peripheral_uuid={} released_unhealthy={}",
                     identity.peripheral_uuid, *released);
    auto resynced = co_await context->peers->resync_keyboard_audio_routing();
    if (!resynced) {
        ORVANE_LOG_WARN(kVoiceMicrophoneLog,
                        "[VoiceInput] Keyboard microphone source-first resync failed peripheral_uuid={} error={}",
                        identity.peripheral_uuid, resynced.error().message());
        if (is_set(cancel)) co_return cancelled();
        // A failed resync is logged and reported as nothing ready, without a failure text, so the
        // user sees the original opening error.
        co_return RepairOutcome{};
    }
    if (is_set(cancel)) co_return cancelled();
    co_return RepairOutcome{co_await refresh_prepared_keyboard_identity(context, identity), std::nullopt};
}

// A source that failed with ReleaseSubscription is released; the start fails all the same.
asio::awaitable<std::string> release_failed_source(MicrophoneContextPtr context, KeyboardMicrophoneIdentity identity,
                                                   Rx83154AudioError error) {
    // The lock covers the release and is given back when this coroutine ends. The returned text
    // begins with the opening error in each case, and a failed release only adds to it.
    auto guard = co_await context->peers->lock_keyboard_audio_registry();
    auto released = co_await context->peers->release_unhealthy_keyboard_audio_subscription(identity);
    if (!released) {
        ORVANE_LOG_ERROR(kVoiceMicrophoneLog, "[VoiceInput] Failed to release unhealthy keyboard microphone source: {}",
                         released.error().message());
        co_return user_text(error) + "; keyboard microphone release failed";
    }
    // False means there was nothing to release. That is worth a warning but changes nothing for
    // the user, so the plain error text is returned.
    if (!*released) {
        ORVANE_LOG_WARN(kVoiceMicrophoneLog,
                        "[VoiceInput] Unhealthy keyboard microphone source was already absent device_id={} "
                        "peripheral_uuid={}",
                        identity.device_id, identity.peripheral_uuid);
    }
    co_return user_text(error);
}

// Body of a detached repair. It owns copies of its arguments, since the function that spawned it
// has usually returned by the time it runs.
asio::awaitable<void> run_tracked_repair(MicrophoneContextPtr context, KeyboardMicrophoneIdentity identity,
                                         std::string trigger, Cancel exit_flag) {
    // Pairs with the `begin()` made before spawning: the destructor gives the count back on a
    // normal end and on an exception alike. It holds a reference into the context, which is why
    // `context` is copied, not moved, into the call below.
    struct EndOnExit {
        KeyboardSourceRepairs& repairs;
        ~EndOnExit() { repairs.end(); }
    } end_on_exit{*context->repairs};
    co_await repair_keyboard_microphone_source(context, std::move(identity), std::move(trigger), std::move(exit_flag));
}

// The program's peers over the one discovery pass and the registry's state.
class ProgramMicrophonePeers final : public KeyboardMicrophonePeers {
public:
    ProgramMicrophonePeers(std::shared_ptr<KeyboardDiscovery> discovery,
                           std::shared_ptr<KeyboardAudioSubscriptionState> state,
                           std::shared_ptr<app_settings::PreferredAudioInputService> preferred)
        : discovery_(std::move(discovery)), state_(std::move(state)), preferred_(std::move(preferred)) {}

    // Passes the registry's error on unchanged, because its form and recovery advice decide what
    // the callers do next.
    asio::awaitable<std::expected<std::unique_ptr<KeyboardPcmInput>, Rx83154AudioError>>
    activate_prepared_keyboard_subscription(KeyboardMicrophoneIdentity identity, Cancel cancel) override {
        auto activated = co_await state_->registry().activate_retained_subscription(
            std::move(identity.device_id), std::move(identity.peripheral_uuid), std::move(identity.service_uuid),
            std::move(cancel));
        if (!activated) co_return std::unexpected(std::move(activated.error()));
        co_return pcm_input_of(std::move(*activated));
    }
    // Hands the guard to the caller, and the lock is held for as long as that guard lives. The
    // release and resync calls below don't take this lock here; their callers in this code hold
    // it.
    asio::awaitable<async::AsyncMutex::Guard> lock_keyboard_audio_registry() override {
        co_return co_await state_->lock_keyboard_audio_activation();
    }
    asio::awaitable<bool> has_reusable_keyboard_audio_subscription(KeyboardMicrophoneIdentity identity) override {
        co_return co_await state_->has_reusable_keyboard_audio_subscription(
            std::move(identity.device_id), std::move(identity.peripheral_uuid), std::move(identity.service_uuid));
    }
    // Has three outcomes: an error, true for a source that was released, and false when there was
    // none to release.
    asio::awaitable<Result<bool>> release_unhealthy_keyboard_audio_subscription(
        KeyboardMicrophoneIdentity identity) override {
        co_return co_await state_->release_unhealthy_keyboard_audio_subscription(
            std::move(identity.device_id), std::move(identity.peripheral_uuid), std::move(identity.service_uuid));
    }
    asio::awaitable<Result<void>> resync_keyboard_audio_routing() override {
        co_return co_await discovery_->resync_keyboard_audio_routing();
    }
    // Runs discovery with inline routing and reduces the device list to its size.
    asio::awaitable<Result<std::size_t>> discover_orvane_devices() override {
        auto devices = co_await discovery_->run_device_discovery(DeviceDiscoveryMode::InlineRouting);
        if (!devices) co_return std::unexpected(devices.error());
        co_return devices->size();
    }
    // Empty when the effective preferred input is something other than a keyboard. Recovery reads
    // that as having found no microphone.
    std::optional<KeyboardMicrophoneIdentity> effective_keyboard_microphone() override {
        const auto effective = preferred_->effective_preferred_audio_input();
        const auto* keyboard = std::get_if<app_settings::KeyboardAudioInput>(&effective);
        if (!keyboard) return std::nullopt;
        return KeyboardMicrophoneIdentity{keyboard->device_id, keyboard->peripheral_uuid, keyboard->service_uuid};
    }

private:
    std::shared_ptr<KeyboardDiscovery> discovery_;
    std::shared_ptr<KeyboardAudioSubscriptionState> state_;
    std::shared_ptr<app_settings::PreferredAudioInputService> preferred_;
};

}  // namespace

// Adapts the identity comparison to bare UUIDs. Both sides get an empty device id, so the answer
// rests on the peripheral and service UUIDs.
keyboard::SameMicrophoneUuids voice_input_microphone_rule() {
    return [](std::string_view pa, std::string_view sa, std::string_view pb, std::string_view sb) {
        return voice_input::keyboard_microphone_identity_eq({{}, std::string(pa), std::string(sa)},
                                                            {{}, std::string(pb), std::string(sb)});
    };
}

std::shared_ptr<KeyboardMicrophonePeers> program_keyboard_microphone_peers(
    std::shared_ptr<KeyboardDiscovery> discovery, std::shared_ptr<KeyboardAudioSubscriptionState> state,
    std::shared_ptr<app_settings::PreferredAudioInputService> preferred) {
    return std::make_shared<ProgramMicrophonePeers>(std::move(discovery), std::move(state), std::move(preferred));
}

// ---- the background repairs ---------------------------------------------------------------------

std::shared_ptr<std::atomic<bool>> KeyboardSourceRepairs::begin() {
    // The stop check and the count change share one lock. A repair is thus either counted before
    // the stop looks at the count or refused with null, and none slips in between.
    std::lock_guard lock(mutex_);
    if (stopping_) return nullptr;
    ++running_;
    // Repairs share this one flag, so setting it once asks the running ones to finish.
    return exit_;
}

void KeyboardSourceRepairs::end() {
    std::lock_guard lock(mutex_);
    // The check keeps an unmatched call from wrapping the unsigned count, which would leave the
    // stop waiting for its full bound.
    if (running_ > 0) --running_;
    if (running_ == 0) ended_.notify_all();
}

std::size_t KeyboardSourceRepairs::running() const {
    std::lock_guard lock(mutex_);
    return running_;
}

// Refuses new repairs, asks the running ones to finish and then blocks the calling thread until
// the count is zero or `bound` has passed. The thread must not be one the repairs need in order to
// proceed, or the whole bound is spent waiting. Stopping is final, since nothing here resets it.
void KeyboardSourceRepairs::stop_keyboard_microphone_repairs(std::chrono::milliseconds bound) {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    exit_->store(true);
    // The condition is tested before waiting, so with no repairs running this returns at once. The
    // wait gives up the mutex, which `end()` needs. Repairs that outlast the bound are logged and
    // left running.
    if (!ended_.wait_for(lock, bound, [this] { return running_ == 0; })) {
        ORVANE_LOG_WARN(kReconnectLog, "[VoiceInput] RX83154 source repair still running at exit count={}", running_);
    }
}

// ---- opening ------------------------------------------------------------------------------------

asio::awaitable<std::expected<OpenedInput, Rx83154AudioError>> open_keyboard_microphone(
    MicrophoneContextPtr context, KeyboardMicrophoneIdentity identity, Cancel cancel) {
    ORVANE_LOG_DEBUG(kVoiceMicrophoneLog,
                     "[VoiceInput] RX83154 microphone open stage=requested device_id={} peripheral_uuid={} "
                     "service_uuid={}",
                     identity.device_id, identity.peripheral_uuid, identity.service_uuid);
    const TimePoint started = context->clock.now();
    // The identity is passed as a copy, because the log lines, the lease and the cleanup after a
    // cancel still need it.
    auto activated = co_await context->peers->activate_prepared_keyboard_subscription(identity, cancel);
    if (activated) {
        ORVANE_LOG_INFO(kVoiceMicrophoneLog,
                        "[VoiceInput] RX83154 microphone ready device_id={} peripheral_uuid={} open_succeeded=true "
                        "microphone_ready=true first_valid_fff1=true elapsed_ms={}",
                        identity.device_id, identity.peripheral_uuid, elapsed_ms(*context, started));
        // Lets the lease start a background repair after this coroutine is gone. Capturing the
        // shared context by value keeps it alive for as long as the callback exists.
        auto repair = [context](const KeyboardMicrophoneIdentity& released, std::string_view trigger) {
            start_keyboard_source_repair(context, released, trigger);
        };
        auto now = [context] { return context->clock.now(); };
        co_return new_keyboard_audio_lease_handle(std::move(identity), std::move(*activated), std::move(now),
                                                  context->runtime.blocking_executor(), std::move(repair));
    }
    Rx83154AudioError error = std::move(activated.error());
    // A cancelled opening may leave the source half prepared, so a background repair is started
    // and the cancel is returned without waiting for it. For other errors no repair starts here;
    // choosing a recovery is left to the caller.
    if (std::holds_alternative<Rx83154AudioError::ActivationCancelled>(error.form())) {
        ORVANE_LOG_DEBUG(kVoiceMicrophoneLog,
                         "[VoiceInput] RX83154 microphone open cancelled device_id={} peripheral_uuid={} "
                         "elapsed_ms={}",
                         identity.device_id, identity.peripheral_uuid, elapsed_ms(*context, started));
        start_keyboard_source_repair(context, identity, kCancelledStartupCleanup);
        co_return std::unexpected(std::move(error));
    }
    ORVANE_LOG_WARN(kVoiceMicrophoneLog,
                    "[VoiceInput] RX83154 microphone open failed device_id={} peripheral_uuid={} open_succeeded=false "
                    "microphone_ready=false elapsed_ms={} error={}",
                    identity.device_id, identity.peripheral_uuid, elapsed_ms(*context, started), error.user_message());
    co_return std::unexpected(std::move(error));
}

// Alternates recovery and opening until one succeeds or the budget is spent. `attempts_used`
// counts the openings that already failed before this call, and `deadline` is shared with them, so
// a retry gets no fresh time.
asio::awaitable<std::expected<OpenedInput, std::string>> activate_keyboard_microphone(
    MicrophoneContextPtr context, KeyboardMicrophoneIdentity identity, TimePoint deadline, Rx83154AudioError triggering,
    Cancel cancel, std::uint32_t attempts_used, bool no_usable_audio) {
    using Activated = std::expected<OpenedInput, std::string>;
    const auto cancelled = [] { return Activated(std::unexpected(std::string(kActivationCancelled))); };
    // Final messages start with the error that led here, not with that of the last retry, which is
    // just logged.
    const std::string trigger_text = user_text(triggering);
    std::string_view reason = reason_of(no_usable_audio);
    for (;;) {
        ORVANE_LOG_WARN(kVoiceMicrophoneLog,
                        "[VoiceInput] Keyboard microphone activation is recoverable; revalidating the same verified "
                        "BLE microphone reason={} attempts_used={} device_id={} peripheral_uuid={} error={}",
                        reason, attempts_used, identity.device_id, identity.peripheral_uuid, trigger_text);
        // Recovery takes the registry lock itself and has given it back on return, so the opening
        // below runs without it.
        auto recovered = co_await recover_keyboard_microphone_source(context, deadline, identity, cancel);
        if (!recovered) {
            // Checked first, because a cancelled recovery also comes back as an error and would
            // otherwise be reported as a failed one.
            if (is_set(cancel)) co_return cancelled();
            ORVANE_LOG_WARN(kVoiceMicrophoneLog,
                            "[VoiceInput] Keyboard microphone source recovery failed device_id={} peripheral_uuid={} "
                            "error={}",
                            identity.device_id, identity.peripheral_uuid, recovered.error());
            co_return Activated(std::unexpected(trigger_text + "; keyboard microphone recovery failed"));
        }
        KeyboardMicrophoneIdentity refreshed = std::move(*recovered);
        ORVANE_LOG_DEBUG(kVoiceMicrophoneLog,
                         "[VoiceInput] Keyboard microphone identity revalidated; retrying prepared-source activation "
                         "reason={} attempts_used={} previous_device_id={} refreshed_device_id={} peripheral_uuid={}",
                         reason, attempts_used, identity.device_id, refreshed.device_id, refreshed.peripheral_uuid);
        if (is_set(cancel)) co_return cancelled();
        auto opened = co_await open_keyboard_microphone(context, refreshed, cancel);
        if (opened) co_return std::move(*opened);
        const Rx83154AudioError error = std::move(opened.error());
        attempts_used = saturating_increment(attempts_used);
        if (is_set(cancel)) co_return cancelled();
        ORVANE_LOG_WARN(kVoiceMicrophoneLog,
                        "[VoiceInput] Keyboard microphone activation retry failed attempts_used={} device_id={} "
                        "peripheral_uuid={} error={}",
                        attempts_used, refreshed.device_id, refreshed.peripheral_uuid, error.user_message());
        const auto left = left_until(context->clock.now(), deadline);
        if (asks_reprepare(error)) {
            // Another round needs at least 2000 ms left and no more than two failed openings.
            // Starting from 1, a failed retry makes 2 and allows one more, and the next makes 3
            // and ends it. Starting from 2, the first failed retry makes 3, so there is just one.
            if (left >= std::chrono::seconds(2) && attempts_used <= 2) {
                reason = reason_of(produced_no_audio(error));
                // The next round recovers from the refreshed identity, which may differ from the
                // one passed in.
                identity = std::move(refreshed);
                continue;
            }
            ORVANE_LOG_WARN(kVoiceMicrophoneLog,
                            "[VoiceInput] Keyboard microphone activation budget spent attempts_used={} "
                            "remaining_ms={} device_id={} peripheral_uuid={}",
                            attempts_used, left.count(), refreshed.device_id, refreshed.peripheral_uuid);
        }
        std::string message = trigger_text + "; keyboard microphone activation retry failed";
        const auto* failure = error.failure();
        // Reached when retrying is over. A source whose error still asks for some recovery is
        // released, including one that asked to be prepared again after the budget ran out. Errors
        // without details, or with no recovery advised, leave the source alone.
        if (failure && failure->recovery != Rx83154RecoveryAction::None) {
            auto guard = co_await context->peers->lock_keyboard_audio_registry();
            auto released = co_await context->peers->release_unhealthy_keyboard_audio_subscription(refreshed);
            if (!released) {
                ORVANE_LOG_ERROR(kVoiceMicrophoneLog,
                                 "[VoiceInput] Failed to release keyboard microphone after activation retry: {}",
                                 released.error().message());
                co_return Activated(std::unexpected(message + "; keyboard microphone release failed"));
            }
            if (!*released) {
                ORVANE_LOG_WARN(kVoiceMicrophoneLog,
                                "[VoiceInput] Failed retry source was already absent device_id={} peripheral_uuid={}",
                                refreshed.device_id, refreshed.peripheral_uuid);
            }
        }
        co_return Activated(std::unexpected(std::move(message)));
    }
}

// Only an empty find is refused. A different microphone is accepted and logged, so callers must go
// on with the returned identity instead of the one they had.
std::expected<KeyboardMicrophoneIdentity, std::string> accept_recovered_keyboard_microphone(
    const KeyboardMicrophoneIdentity& previous, const std::optional<KeyboardMicrophoneIdentity>& found) {
    if (!found) return std::unexpected(std::string("discovery found no unique verified keyboard microphone"));
    if (!voice_input::keyboard_microphone_identity_eq(previous, *found)) {
        ORVANE_LOG_INFO(kReconnectLog,
                        "[VoiceInput] Keyboard microphone identity changed during recovery previous_peripheral_uuid={} "
                        "refreshed_peripheral_uuid={}",
                        previous.peripheral_uuid, found->peripheral_uuid);
    }
    return *found;
}

// ---- recovery -----------------------------------------------------------------------------------

asio::awaitable<std::optional<KeyboardMicrophoneIdentity>> refresh_prepared_keyboard_identity(
    MicrophoneContextPtr context, KeyboardMicrophoneIdentity identity) {
    // The identity asked for wins if its subscription is reusable; the preferred keyboard is the
    // fallback and must pass the same test. This function doesn't take the registry lock, since it
    // is called both with and without it held.
    if (co_await context->peers->has_reusable_keyboard_audio_subscription(identity)) co_return identity;
    auto preferred = context->peers->effective_keyboard_microphone();
    if (!preferred) co_return std::nullopt;
    if (!(co_await context->peers->has_reusable_keyboard_audio_subscription(*preferred))) co_return std::nullopt;
    if (!voice_input::keyboard_microphone_identity_eq(identity, *preferred)) {
        ORVANE_LOG_INFO(kReconnectLog,
                        "[VoiceInput] Keyboard microphone identity changed during prepared-source repair "
                        "previous_peripheral_uuid={} refreshed_peripheral_uuid={}",
                        identity.peripheral_uuid, preferred->peripheral_uuid);
    }
    co_return preferred;
}

// Releases an unhealthy source once, then repeats discovery until a reusable subscription appears,
// the flag is set or the deadline passes. Success means a source is ready to be activated, not
// that it is open.
asio::awaitable<std::expected<KeyboardMicrophoneIdentity, std::string>> recover_keyboard_microphone_source(
    MicrophoneContextPtr context, TimePoint deadline, KeyboardMicrophoneIdentity identity, Cancel cancel) {
    using Recovered = std::expected<KeyboardMicrophoneIdentity, std::string>;
    const auto cancelled = [] { return Recovered(std::unexpected(std::string(kActivationCancelled))); };
    auto& clock = context->clock;
    auto& peers = *context->peers;
    const TimePoint start = clock.now();
    // Held for the whole run: two recoveries never interleave.
    auto guard = co_await peers.lock_keyboard_audio_registry();
    if (is_set(cancel)) co_return cancelled();
    // Waiting for the lock may have outlasted another recovery that already fixed the source.
    // Returning here avoids releasing and rediscovering it.
    if (auto ready = co_await refresh_prepared_keyboard_identity(context, identity)) co_return std::move(*ready);
    auto released = co_await peers.release_unhealthy_keyboard_audio_subscription(identity);
    if (!released) {
        co_return Recovered(
            std::unexpected("release unhealthy keyboard microphone before recovery: " + released.error().message()));
    }
    ORVANE_LOG_DEBUG(kReconnectLog,
                     "[VoiceInput] Keyboard microphone source recovery owns source-first transaction "
                     "peripheral_uuid={} released_unhealthy={}",
                     identity.peripheral_uuid, *released);
    std::uint32_t attempts = 0;
    std::string last = "shared discovery has not completed";
    // The deadline is checked after an attempt, so at least one discovery runs even if it has
    // already passed, and an attempt under way is not cut short by it.
    for (;;) {
        if (is_set(cancel)) co_return cancelled();
        attempts = saturating_increment(attempts);
        ORVANE_LOG_DEBUG(kReconnectLog,
                         "[VoiceInput] Keyboard microphone source recovery discovery attempt={} peripheral_uuid={}",
                         attempts, identity.peripheral_uuid);
        auto resynced = co_await peers.resync_keyboard_audio_routing();
        if (!resynced) {
            // A failed discovery doesn't end the recovery. Its text is kept as the latest reason
            // and appears in the timeout message if no later attempt replaces it.
            last = "shared keyboard discovery failed: " + resynced.error().message();
        } else {
            if (is_set(cancel)) co_return cancelled();
            // Being found is not enough: the accepted microphone must also have a reusable
            // subscription, or the loop waits and tries again.
            auto accepted = accept_recovered_keyboard_microphone(identity, peers.effective_keyboard_microphone());
            if (!accepted) {
                last = std::move(accepted.error());
            } else if (co_await peers.has_reusable_keyboard_audio_subscription(*accepted)) {
                co_return std::move(*accepted);
            } else {
                last =
                    "discovered keyboard microphone peripheral_uuid=" + accepted->peripheral_uuid + " is not yet ready";
            }
        }
        if (is_set(cancel)) co_return cancelled();
        const auto remaining = left_until(clock.now(), deadline);
        if (remaining.count() == 0) {
            const double elapsed = std::chrono::duration<double>(clock.now() - start).count();
            co_return Recovered(std::unexpected(
                fmt::format("keyboard microphone reconnect timed out after {:.1f}s waiting for peripheral_uuid={} "
                            "service_uuid={} attempts={}; last={}",
                            elapsed, identity.peripheral_uuid, identity.service_uuid, attempts, last)));
        }
        // The wait is cut to the time left, so with 300 ms remaining and a longer spacing the next
        // attempt starts after about 300 ms and is the last.
        const TimePoint next_attempt = clock.now() + std::min(remaining, kRecoveryAttemptSpacing);
        // Sleeps in short slices towards a fixed time, so that a cancel is noticed within about
        // one slice and the registry lock is not held through a full spacing for nothing.
        for (;;) {
            if (is_set(cancel)) co_return cancelled();
            const auto until = left_until(clock.now(), next_attempt);
            if (until.count() == 0) break;
            co_await pause_for(*context, std::min(until, kRecoveryCancelPoll));
        }
    }
}

asio::awaitable<void> repair_keyboard_microphone_source(MicrophoneContextPtr context,
                                                        KeyboardMicrophoneIdentity identity, std::string trigger,
                                                        Cancel exit_flag) {
    // Returns silently if a source is already usable, before taking the lock that recovery would
    // need.
    if (co_await refresh_prepared_keyboard_identity(context, identity)) co_return;
    ORVANE_LOG_DEBUG(kReconnectLog,
                     "[VoiceInput] Proactive RX83154 source repair started trigger={} device_id={} peripheral_uuid={}",
                     trigger, identity.device_id, identity.peripheral_uuid);
    // A background repair has its own budget, counted from here, independent of any opening's
    // deadline.
    const TimePoint deadline = context->clock.now() + kSourceRepairBudget;
    // The exit flag serves as the cancel flag, so stopping the repairs ends the recovery at its
    // next check. That end is logged below as not ready.
    auto recovered = co_await recover_keyboard_microphone_source(context, deadline, identity, std::move(exit_flag));
    if (recovered) {
        ORVANE_LOG_INFO(kReconnectLog,
                        "[VoiceInput] Proactive RX83154 source repair completed ready=true trigger={} "
                        "previous_device_id={} refreshed_device_id={} peripheral_uuid={}",
                        trigger, identity.device_id, recovered->device_id, recovered->peripheral_uuid);
    } else {
        ORVANE_LOG_WARN(kReconnectLog,
                        "[VoiceInput] Proactive RX83154 source repair completed ready=false trigger={} device_id={} "
                        "peripheral_uuid={} error={}",
                        trigger, identity.device_id, identity.peripheral_uuid, recovered.error());
    }
}

void start_keyboard_source_repair(const MicrophoneContextPtr& context, const KeyboardMicrophoneIdentity& identity,
                                  std::string_view trigger) {
    // Counts the repair before it is spawned, so a stop that comes before the coroutine first runs
    // still waits for it.
    auto exit_flag = context->repairs->begin();
    if (!exit_flag) {
        ORVANE_LOG_DEBUG(kReconnectLog, "[VoiceInput] RX83154 source repair not started during exit trigger={}",
                         trigger);
        return;
    }
    // Nobody awaits the repair; its result shows in the log and in the source it leaves ready. The
    // trigger view is copied into a string because its text may be gone when the coroutine runs.
    asio::co_spawn(context->runtime.executor(),
                   run_tracked_repair(context, identity, std::string(trigger), std::move(exit_flag)), asio::detached);
}

// ---- the voice input's microphone ---------------------------------------------------------------

asio::awaitable<std::expected<std::size_t, voice_input::KeyboardDiscoveryFailure>>
VoiceKeyboardMicrophone::discover_orvane_devices() {
    // Discovery errors are passed on with the kind `other`, keeping their message.
    auto devices = co_await context_->peers->discover_orvane_devices();
    if (!devices) {
        co_return std::unexpected(voice_input::KeyboardDiscoveryFailure{
            voice_input::KeyboardDiscoveryFailure::Kind::other, devices.error().message()});
    }
    co_return *devices;
}

asio::awaitable<std::expected<std::unique_ptr<voice_input::KeyboardMicrophoneInput>, std::string>>
VoiceKeyboardMicrophone::open_keyboard_microphone(KeyboardMicrophoneIdentity identity, Cancel cancel) {
    using Opened = std::expected<std::unique_ptr<voice_input::KeyboardMicrophoneInput>, std::string>;
    // A local copy of the shared pointer keeps the context alive across the suspensions below,
    // whatever happens to this object meanwhile.
    const auto context = context_;
    // Taken before the first opening, so the time that opening uses is missing from what later
    // retries have left.
    const TimePoint deadline = context->clock.now() + kKeyboardActivationBudget;
    auto first = co_await voice_keyboard::open_keyboard_microphone(context, identity, cancel);
    if (first) co_return Opened(std::move(*first));
    const Rx83154AudioError error = std::move(first.error());
    // A cancel set meanwhile takes precedence over the error and stops before any recovery begins.
    if (is_set(cancel)) co_return Opened(std::unexpected(std::string(kActivationCancelled)));

    // Starts out as the first error's text. Branches that achieve nothing, such as advice of
    // `None` or a repair that got nothing ready, leave it as the answer.
    std::expected<OpenedInput, std::string> outcome = std::unexpected(user_text(error));
    if (const auto* failure = error.failure()) {
        switch (failure->recovery) {
            case Rx83154RecoveryAction::ReprepareSameDevice:
                // The 1 stands for the opening that just failed, which leaves room for up to two
                // retries.
                outcome = co_await activate_keyboard_microphone(context, identity, deadline, error, cancel, 1,
                                                                produced_no_audio(error));
                break;
            case Rx83154RecoveryAction::ReleaseSubscription:
                outcome = std::unexpected(co_await release_failed_source(context, identity, error));
                break;
            case Rx83154RecoveryAction::None: break;
        }
    } else {
        // Without failure details there is no advice to follow, so the source may simply not be
        // prepared yet. This waits for it before opening again.
        auto repaired = co_await repair_prepared_source(context, identity, cancel);
        if (repaired.failure) {
            outcome = std::unexpected(std::move(*repaired.failure));
        } else if (repaired.identity) {
            // The re-opening after a repair decides alone: a second repair or a release never runs.
            auto again = co_await voice_keyboard::open_keyboard_microphone(context, *repaired.identity, cancel);
            if (again) {
                outcome = std::move(*again);
            } else if (asks_reprepare(again.error())) {
                const Rx83154AudioError second = std::move(again.error());
                // Two openings have failed by now, so the retry loop can make just one more. The
                // deadline is still the original one.
                outcome = co_await activate_keyboard_microphone(context, *repaired.identity, deadline, second, cancel,
                                                                2, produced_no_audio(second));
            } else {
                // The second error replaces the first here, since it describes the source as it
                // was after the repair.
                outcome = std::unexpected(user_text(again.error()));
            }
        }
    }
    // Moves the result into the interface type that voice input expects; on failure just the text
    // crosses over, without the recovery advice.
    if (!outcome) co_return Opened(std::unexpected(std::move(outcome.error())));
    co_return Opened(std::move(*outcome));
}

}  // namespace orvane::voice_keyboard
