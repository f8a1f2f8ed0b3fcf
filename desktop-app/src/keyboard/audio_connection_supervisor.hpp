#pragma once

// Keeps the voice keyboard's microphone subscription prepared while the keyboard is connected over
// Bluetooth, so that a dictation only has to open it: looks every 2 s while a healthy subscription
// exists, every 1 s while a dictation has it open or a look fails, while the keyboard is absent
// at the next HID node change (at most 60 s apart; every 1 s without a node watch), and spaces failed
// preparations 2 s, 4 s, then 16 s apart. A keyboard it routed dictation to that is no longer
// connected is reported gone at every absent look until the routing lets it go (after its 15 s
// hold). It runs until its stop token is cancelled; stopping releases the retained subscription,
// which restores the keyboard's microphone mode.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <future>
#include <optional>
#include <string>

#include "base/async/async_mutex.hpp"
#include "base/async/cancellation.hpp"
#include "base/error.hpp"
#include "base/runtime.hpp"
#include "surfaces/exit_tasks.hpp"

namespace orvane::voice_keyboard {

class PresenceClock;
class KeyboardDiscovery;

// What the supervisor looks at and acts through.
class AudioConnectionPeers {
public:
    virtual ~AudioConnectionPeers() = default;
    virtual asio::awaitable<bool> healthy_subscription() = 0;
    virtual asio::awaitable<bool> has_active_input() = 0;
    virtual asio::awaitable<async::AsyncMutex::Guard> lock_activation() = 0;
    // The RX83154 keyboard on Bluetooth, on the blocking pool.
    virtual asio::awaitable<Result<bool>> keyboard_present() = 0;
    // Waits, while no keyboard is there, until one may have come: a HID device node came or went,
    // kAbsentBound passed, or `stop` was cancelled. Without a watch on the nodes it looks again
    // after kAbsentPoll on `clock`.
    virtual asio::awaitable<void> wait_for_keyboard_change(PresenceClock& clock, async::CancellationToken stop) = 0;
    // A discovery pass in its prepare mode: the number of keyboards it listed.
    virtual asio::awaitable<Result<std::size_t>> prepare() = 0;
    // The pass the pages' keyboard list runs: the number of keyboards it listed.
    virtual asio::awaitable<Result<std::size_t>> discover() = 0;
    virtual std::string effective_input_text() = 0;
    virtual asio::awaitable<void> release_subscription() = 0;
    // The keyboard is not there: the routing forgets it once its hold has passed. Answers whether
    // the routing still names a discovered keyboard.
    virtual Result<bool> route_without_keyboard() = 0;
};

// The peers of the program: the discovery pass and its subscription state.
std::shared_ptr<AudioConnectionPeers> discovery_connection_peers(std::shared_ptr<KeyboardDiscovery> discovery,
                                                                 Runtime& runtime);

inline constexpr std::chrono::seconds kHealthyPoll{2};
inline constexpr std::chrono::seconds kAbsentPoll{1};
inline constexpr std::chrono::seconds kAbsentBound{60};
inline constexpr std::chrono::seconds kBusyPoll{1};
inline constexpr std::chrono::seconds kInitialRetryDelay{1};
inline constexpr std::chrono::seconds kRetryDelayCap{16};
inline constexpr std::uint32_t kHoldThreshold = 3;

// The task body: one counted discovery pass of every protocol first (the log says what is
// connected from the start, whichever protocol), then loops until `stop` is cancelled, then
// releases the retained subscription.
asio::awaitable<void> run_audio_connection_supervisor(std::shared_ptr<AudioConnectionPeers> peers, PresenceClock& clock,
                                                      async::CancellationToken stop);

// The one supervisor task of the program, owned here: started by the setup step, stopped by the
// exit steps (or, at the latest, when this goes).
class KeyboardAudioSupervisor final : public surfaces::KeyboardAudioSupervision {
public:
    KeyboardAudioSupervisor(Runtime& runtime, std::shared_ptr<AudioConnectionPeers> peers, PresenceClock& clock)
        : runtime_(runtime), peers_(std::move(peers)), clock_(clock) {}
    ~KeyboardAudioSupervisor() override;
    KeyboardAudioSupervisor(const KeyboardAudioSupervisor&) = delete;
    KeyboardAudioSupervisor& operator=(const KeyboardAudioSupervisor&) = delete;

    // Starts the task once; later calls do nothing.
    void start();
    // Ends the task and waits for its release of the subscription, at most `bound`.
    void stop_keyboard_audio_supervisor(std::chrono::milliseconds bound) override;

private:
    Runtime& runtime_;
    std::shared_ptr<AudioConnectionPeers> peers_;
    PresenceClock& clock_;
    async::CancellationToken stop_;
    std::mutex mutex_;
    std::optional<std::shared_future<void>> ended_;
};

}  // namespace orvane::voice_keyboard
