/*
 * Runs the loop that keeps the keyboard's audio subscription ready, together with the adapter that
 * lets it act on the real discovery and the owner that starts and stops it. Each turn looks in a
 * fixed order: healthy subscription, keyboard present, input in use, retry time reached; the first
 * that settles the matter waits and starts over. Past all four, the loop takes the activation
 * lock, looks again and prepares. Backoff and routing memory live in one local state object, so
 * the loop's coroutine alone touches them. Cancelling the stop token ends the loop, and the
 * release of the subscription follows as its last act.
 */
#include "keyboard/audio_connection_supervisor.hpp"

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_future.hpp>

#include "base/logging.hpp"
#include "keyboard/audio_discovery.hpp"
#include "platform/hid_node_watch.hpp"

namespace orvane::voice_keyboard {

namespace {

using SupervisorDuration = PresenceClock::duration;

// Adapts the discovery pass, its subscription state and the routing to what the loop asks for. The
// runtime is held by reference and must outlive this object.
class DiscoveryConnectionPeers final : public AudioConnectionPeers {
public:
    DiscoveryConnectionPeers(std::shared_ptr<KeyboardDiscovery> discovery, Runtime& runtime)
        : discovery_(std::move(discovery)), runtime_(runtime) {
        // A watch that cannot be set up is not fatal: nodes_ stays null, and waiting for a change
        // becomes a plain sleep.
        if (auto watch = platform::watch_hid_nodes(); watch) {
            nodes_ = std::shared_ptr<platform::HidNodeWatch>(std::move(*watch));
        } else {
            ORVANE_LOG_INFO(kOrvaneDevicesLog, "[OrvaneKeyboard] keyboard presence is looked at every {} s: {}",
                            kAbsentPoll.count(), watch.error().message());
        }
    }

    asio::awaitable<void> wait_for_keyboard_change(PresenceClock& clock, async::CancellationToken stop) override {
        if (!nodes_) {
            co_await clock.sleep_for(kAbsentPoll, stop);
            co_return;
        }
        if (!stop_watched_) {
            // The wait sits on a blocking thread: the stop wakes it rather than waiting it out.
            stop_watched_ = true;
            // Started once, on the first wait, so repeated waits do not pile up watchers. It owns
            // its share of the watch and can therefore finish after this object is gone. It
            // follows the token of that first call, so later calls are expected to bring the same
            // one.
            asio::co_spawn(
                runtime_.executor(),
                [stop, nodes = nodes_]() -> asio::awaitable<void> {
                    co_await stop.cancelled();
                    nodes->wake();
                },
                asio::detached);
        }
        // With the stop already given, starting a blocking wait of up to 60 s would be pointless.
        if (stop.is_cancelled()) co_return;
        // The blocking job gets its own share of the watch, so the job does not depend on this
        // object while it sits on its thread.
        auto nodes = nodes_;
        auto wait_job = [nodes] {
            return nodes->wait(std::chrono::duration_cast<std::chrono::milliseconds>(kAbsentBound));
        };
        (void)co_await runtime_.spawn_blocking(std::move(wait_job));
    }

    asio::awaitable<bool> healthy_subscription() override {
        co_return (co_await discovery_->state().healthy_retained_audio_identity()).has_value();
    }
    asio::awaitable<bool> has_active_input() override {
        co_return co_await discovery_->state().has_active_keyboard_audio_input();
    }
    asio::awaitable<async::AsyncMutex::Guard> lock_activation() override {
        co_return co_await discovery_->state().lock_keyboard_audio_activation();
    }
    // An exception from the blocking job is turned into an error result. The loop then treats it
    // as a failed look and goes on, where an escaping exception would end the supervisor.
    asio::awaitable<Result<bool>> keyboard_present() override {
        auto discovery = discovery_;
        try {
            auto presence_job = [discovery] { return discovery->keyboard_present_blocking(); };
            co_return co_await runtime_.spawn_blocking(std::move(presence_job));
        } catch (const std::exception& e) {
            co_return fail(std::string("observe connected RX83154 task failed: ") + e.what());
        }
    }
    // A count of 0 does not have to mean that no keyboard is there: in this mode the pass also
    // returns an empty list when it finds a healthy subscription or an open input.
    asio::awaitable<Result<std::size_t>> prepare() override {
        auto devices = co_await discovery_->run_device_discovery(DeviceDiscoveryMode::SupervisorPrepare);
        if (!devices) co_return std::unexpected(devices.error());
        co_return devices->size();
    }
    asio::awaitable<Result<std::size_t>> discover() override {
        auto devices = co_await discovery_->run_device_discovery(DeviceDiscoveryMode::DetachedRouting);
        if (!devices) co_return std::unexpected(devices.error());
        co_return devices->size();
    }
    std::string effective_input_text() override { return discovery_->routing().effective_audio_input_text(); }
    // Clearing the forced input is a request; the second call tells whether the routing still
    // holds on to the keyboard. An error from the first returns before that question is asked.
    Result<bool> route_without_keyboard() override {
        std::optional<app_settings::PreferredAudioInput> none;
        ORVANE_TRY(discovery_->routing().set_forced_keyboard_audio_input(none));
        return discovery_->routing().routes_discovered_keyboard();
    }
    // A failure is logged and goes no further, as the loop is ending and has nobody to hand it to.
    asio::awaitable<void> release_subscription() override {
        auto released = co_await discovery_->state().release_retained_subscription();
        if (!released) {
            ORVANE_LOG_WARN(kOrvaneDevicesLog,
                            "[OrvaneKeyboard] releasing the retained RX83154 subscription failed: {}",
                            released.error().message());
        }
    }

private:
    std::shared_ptr<KeyboardDiscovery> discovery_;
    Runtime& runtime_;
    std::shared_ptr<platform::HidNodeWatch> nodes_;  // none: looked at every kAbsentPoll
    bool stop_watched_ = false;
};

// What the loop remembers from one turn to the next. Failures widen the retry delay; a healthy
// subscription, an absent keyboard or a failed look puts the backoff part back to its start.
struct SupervisorState {
    SupervisorDuration retry_delay = kInitialRetryDelay;
    std::uint32_t failures_since_ready = 0;
    // Set once the failures reach kHoldThreshold; it picks the one-time hold warning and keeps a
    // single success from shortening the delay.
    bool holding = false;
    PresenceClock::time_point next_attempt_at;
    // The last look error that was logged, so the same text repeated every second appears once. A
    // look that works clears it, and the error is then logged afresh.
    std::optional<std::string> last_observation_error;
    // A preparation routed dictation to the keyboard, and the routing has not let it go yet.
    bool routed_keyboard = false;

    // Setting next_attempt_at to now means that the next preparation needs no wait.
    void reset_backoff(PresenceClock::time_point now) {
        retry_delay = kInitialRetryDelay;
        failures_since_ready = 0;
        holding = false;
        next_attempt_at = now;
    }
};

std::uint64_t whole_millis(SupervisorDuration d) {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

}  // namespace

std::shared_ptr<AudioConnectionPeers> discovery_connection_peers(std::shared_ptr<KeyboardDiscovery> discovery,
                                                                 Runtime& runtime) {
    return std::make_shared<DiscoveryConnectionPeers>(std::move(discovery), runtime);
}

asio::awaitable<void> run_audio_connection_supervisor(std::shared_ptr<AudioConnectionPeers> peers, PresenceClock& clock,
                                                      async::CancellationToken stop) {
    SupervisorState s;
    s.next_attempt_at = clock.now();
    ORVANE_LOG_INFO(kOrvaneDevicesLog, "[OrvaneKeyboard] RX83154 connection supervisor started");
    // The looks below ask for the RX83154 on Bluetooth only; this pass counts every keyboard.
    if (auto counted = co_await peers->discover(); !counted) {
        ORVANE_LOG_WARN(kOrvaneDevicesLog, "[OrvaneKeyboard] start-up keyboard discovery failed: {}",
                        counted.error().message());
    }
    while (!stop.is_cancelled()) {
        if (co_await peers->healthy_subscription()) {
            // Whoever prepared it (the start-up pass or a look below), dictation goes to the
            // keyboard now, and the routing must hear when it leaves.
            s.routed_keyboard = true;
            s.reset_backoff(clock.now());
            co_await clock.sleep_for(kHealthyPoll, stop);
            continue;
        }
        auto present = co_await peers->keyboard_present();
        if (!present) {
            const std::string& text = present.error().message();
            // An empty optional differs from any text, so the first failure is logged too.
            if (s.last_observation_error != text) {
                ORVANE_LOG_WARN(kOrvaneDevicesLog,
                                "[OrvaneKeyboard] RX83154 connection observation failed; subscription prepare will "
                                "retry: {}",
                                text);
                s.last_observation_error = text;
            }
            // A failed look says nothing of the device nodes (BlueZ timing out, a lock): the next
            // look comes on the absent poll, not with the next node change.
            s.reset_backoff(clock.now());
            co_await clock.sleep_for(kAbsentPoll, stop);
            continue;
        }
        s.last_observation_error.reset();
        // Absence also clears the backoff, so a keyboard that comes back after a hold is prepared
        // at once instead of after the 16 s delay.
        if (!*present) {
            // Nothing prepares while the keyboard is away, so the routing hears of it here: held
            // on the keyboard for a while, then back to the user's own choice.
            if (s.routed_keyboard) {
                auto held = peers->route_without_keyboard();
                if (!held) {
                    ORVANE_LOG_WARN(kOrvaneDevicesLog,
                                    "[OrvaneKeyboard] audio routing not updated after the RX83154 keyboard left: {}",
                                    held.error().message());
                }
                s.routed_keyboard = held && *held;
            }
            s.reset_backoff(clock.now());
            co_await peers->wait_for_keyboard_change(clock, stop);
            continue;
        }
        // An input in use must not be disturbed by a preparation. The backoff is left as it
        // stands, so a pending retry time still counts afterwards.
        if (co_await peers->has_active_input()) {
            co_await clock.sleep_for(kBusyPoll, stop);
            continue;
        }
        // Sleeps for the remainder only, then looks at everything again, since the keyboard may
        // have left or been prepared in the meantime.
        if (const auto now = clock.now(); now < s.next_attempt_at) {
            co_await clock.sleep_for(s.next_attempt_at - now, stop);
            continue;
        }
        auto activation = co_await peers->lock_activation();
        // Taking the lock can last long enough for a stop to arrive; leaving here skips the
        // preparation but still reaches the release below.
        if (stop.is_cancelled()) break;
        // A dictation may have prepared or opened the microphone while this waited.
        if (co_await peers->healthy_subscription() || co_await peers->has_active_input()) continue;
        ORVANE_LOG_DEBUG(kOrvaneDevicesLog,
                         "[OrvaneKeyboard] RX83154 Bluetooth HID present; preparing connection-scoped FFF1 "
                         "subscription before Voice activation");
        auto prepared = co_await peers->prepare();
        if (prepared) {
            ORVANE_LOG_INFO(kOrvaneDevicesLog,
                            "[VoiceInput] Keyboard audio connection prepare completed scanned_devices={} "
                            "effective_input={}",
                            *prepared, peers->effective_input_text());
        }
        // A pass can succeed without leaving a subscription, for instance when it verified no
        // microphone, so readiness is asked for separately.
        const bool healthy = co_await peers->healthy_subscription();
        // Set even when the subscription is not ready, because the pass may have changed the
        // routing and the absent branch must then tell it when the keyboard leaves.
        if (prepared) s.routed_keyboard = true;
        if (prepared && healthy) {
            ORVANE_LOG_DEBUG(kOrvaneDevicesLog,
                             "[OrvaneKeyboard] RX83154 connection supervisor prepared FFF1 subscription ready=true "
                             "microphone_open=false");
            // During a hold neither the delay nor the hold is cleared here. That happens when the
            // top of the loop sees the subscription healthy; if it is lost before then, the next
            // failure continues the 16 s spacing.
            if (!s.holding) s.retry_delay = kInitialRetryDelay;
            s.next_attempt_at = clock.now();
        } else {
            const std::string error =
                prepared ? std::string("verified RX83154 subscription is still not ready") : prepared.error().message();
            // Stops at the largest value instead of wrapping to 0, which would drop out of the
            // hold.
            if (s.failures_since_ready < UINT32_MAX) ++s.failures_since_ready;
            if (s.failures_since_ready < kHoldThreshold) {
                // From the initial 1 s, the first failure gives 2 s and the second 4 s; the third
                // reaches the threshold and goes straight to 16 s.
                s.retry_delay = std::min<SupervisorDuration>(s.retry_delay * 2, kRetryDelayCap);
                ORVANE_LOG_WARN(kOrvaneDevicesLog,
                                "[OrvaneKeyboard] RX83154 connection-scoped subscription prepare failed; "
                                "retry_delay_ms={} failures_since_ready={} error={}",
                                whole_millis(s.retry_delay), s.failures_since_ready, error);
            } else {
                s.retry_delay = kRetryDelayCap;
                // The advice to reconnect is given on entering the hold; later failures use the
                // shorter message.
                if (!s.holding) {
                    ORVANE_LOG_WARN(kOrvaneDevicesLog,
                                    "[OrvaneKeyboard] RX83154 keyboard microphone did not come back after {} "
                                    "subscription preparations; holding at retry_delay_ms={} until it recovers. "
                                    "Reconnect or power-cycle the keyboard if voice input stays unavailable. "
                                    "last_error={}",
                                    kHoldThreshold, whole_millis(kRetryDelayCap), error);
                } else {
                    ORVANE_LOG_WARN(kOrvaneDevicesLog,
                                    "[OrvaneKeyboard] RX83154 connection-scoped subscription prepare failed; "
                                    "retry_delay_ms={} failures_since_ready={} error={}",
                                    whole_millis(s.retry_delay), s.failures_since_ready, error);
                }
                s.holding = true;
            }
            // Counted from the end of the preparation, so a slow pass does not use up its own
            // delay.
            s.next_attempt_at = clock.now() + s.retry_delay;
        }
        // The lock covers one preparation and its check, and is given back before the loop sleeps,
        // so a dictation need not wait out a retry delay.
        activation.unlock();
    }
    // Ending releases what is retained, so the keyboard's microphone goes back to its own mode.
    co_await peers->release_subscription();
    ORVANE_LOG_INFO(kOrvaneDevicesLog, "[OrvaneKeyboard] RX83154 connection supervisor stopped");
}

void KeyboardAudioSupervisor::start() {
    std::lock_guard lock(mutex_);
    if (ended_) return;
    // ended_ doubles as the mark that the task was started. The future is shared because both an
    // explicit stop and the destructor may wait on it.
    ended_ =
        asio::co_spawn(runtime_.executor(), run_audio_connection_supervisor(peers_, clock_, stop_), asio::use_future)
            .share();
}

void KeyboardAudioSupervisor::stop_keyboard_audio_supervisor(std::chrono::milliseconds bound) {
    // Cancelling comes before the wait, since the task ends on nothing else.
    stop_.cancel();
    std::optional<std::shared_future<void>> ended;
    {
        std::lock_guard lock(mutex_);
        // Copied under the mutex and waited on without it, so other callers are not held up for
        // the whole bound. The wait blocks its thread and must not take the one thread the
        // executor needs to finish the task.
        ended = ended_;
    }
    if (ended && ended->wait_for(bound) != std::future_status::ready) {
        ORVANE_LOG_WARN(kOrvaneDevicesLog, "[OrvaneKeyboard] RX83154 connection supervisor did not stop in time");
    }
}

// After an earlier stop that completed, the future is ready and this returns at once. If the
// second runs out, the task goes on with its own copies of the peers and the token, but still uses
// the clock by reference.
KeyboardAudioSupervisor::~KeyboardAudioSupervisor() { stop_keyboard_audio_supervisor(std::chrono::seconds(1)); }

}  // namespace orvane::voice_keyboard
