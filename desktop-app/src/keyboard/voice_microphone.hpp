#pragma once

// The voice keyboard's microphone as the voice input records from it. Opening turns the retained
// subscription into a live PCM input and recovers what the failure allows within a 12 s budget:
// a short wait for a prepared source, a release and rediscovery, or a re-preparation of the same
// keyboard with at most two more openings. After a flow ends (or a start was cancelled) a repair
// runs in the background, bounded at 9 s, so that the next dictation finds the source ready.

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/async/async_mutex.hpp"
#include "base/error.hpp"
#include "keyboard/keyboard_pcm_source.hpp"
#include "orvane_keyboard/mic_error.hpp"
#include "orvane_keyboard/pcm_session.hpp"
#include "surfaces/exit_tasks.hpp"
#include "voice_input/seams.hpp"

namespace orvane {
class Runtime;
}
namespace orvane::app_settings {
class PreferredAudioInputService;
}

namespace orvane::voice_keyboard {

class KeyboardDiscovery;
class KeyboardAudioSubscriptionState;
class PresenceClock;

// The voice input's rule for two microphones' UUIDs, handed to the subscription registry.
keyboard::SameMicrophoneUuids voice_input_microphone_rule();

inline constexpr std::chrono::seconds kKeyboardActivationBudget{12};
inline constexpr std::chrono::seconds kSourceRepairBudget{9};
inline constexpr std::chrono::milliseconds kPreparedSourceWindow{500};
inline constexpr std::chrono::milliseconds kPreparedSourcePoll{50};
inline constexpr std::chrono::milliseconds kRecoveryAttemptSpacing{500};
inline constexpr std::chrono::milliseconds kRecoveryCancelPoll{20};
inline constexpr std::string_view kCancelledStartupCleanup = "cancelled_startup_cleanup";

// What the microphone reaches of the keyboard's device management and of the audio routing.
class KeyboardMicrophonePeers {
public:
    virtual ~KeyboardMicrophonePeers() = default;
    // Activates the retained subscription of this keyboard under the registry's data lock: the
    // PCM input, or NotReady, ActivationCancelled, ActivationFailed, or the preparation's failure.
    virtual boost::asio::awaitable<std::expected<std::unique_ptr<KeyboardPcmInput>, keyboard::Rx83154AudioError>>
    activate_prepared_keyboard_subscription(KeyboardMicrophoneIdentity identity,
                                            std::shared_ptr<std::atomic<bool>> cancel) = 0;
    // The operation lock that orders openings, releases and recoveries.
    virtual boost::asio::awaitable<async::AsyncMutex::Guard> lock_keyboard_audio_registry() = 0;
    virtual boost::asio::awaitable<bool> has_reusable_keyboard_audio_subscription(
        KeyboardMicrophoneIdentity identity) = 0;
    // Whether an unhealthy subscription of this keyboard was taken out and stopped.
    virtual boost::asio::awaitable<Result<bool>> release_unhealthy_keyboard_audio_subscription(
        KeyboardMicrophoneIdentity identity) = 0;
    virtual boost::asio::awaitable<Result<void>> resync_keyboard_audio_routing() = 0;
    // A discovery pass that routes before it answers: the number of keyboards listed.
    virtual boost::asio::awaitable<Result<std::size_t>> discover_orvane_devices() = 0;
    // The effective preferred input when it is a keyboard microphone.
    virtual std::optional<KeyboardMicrophoneIdentity> effective_keyboard_microphone() = 0;
};

// The program's peers: the one discovery pass, the registry's state and the preferred input.
std::shared_ptr<KeyboardMicrophonePeers> program_keyboard_microphone_peers(
    std::shared_ptr<KeyboardDiscovery> discovery, std::shared_ptr<KeyboardAudioSubscriptionState> state,
    std::shared_ptr<app_settings::PreferredAudioInputService> preferred);

// The source repairs running in the background. The program's exit ends them: their recoveries
// see the exit as a cancel within 20 ms; a discovery step under way completes first.
class KeyboardSourceRepairs final : public surfaces::KeyboardMicrophoneRepairStop {
public:
    // The cancel flag a new repair's recovery reads, or none once the exit has begun.
    std::shared_ptr<std::atomic<bool>> begin();
    void end();
    void stop_keyboard_microphone_repairs(std::chrono::milliseconds bound) override;
    std::size_t running() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable ended_;
    std::size_t running_ = 0;
    bool stopping_ = false;
    std::shared_ptr<std::atomic<bool>> exit_ = std::make_shared<std::atomic<bool>>(false);
};

// What every operation below works with.
struct KeyboardMicrophoneContext {
    Runtime& runtime;
    std::shared_ptr<KeyboardMicrophonePeers> peers;
    PresenceClock& clock;
    std::shared_ptr<KeyboardSourceRepairs> repairs;
};
using MicrophoneContextPtr = std::shared_ptr<const KeyboardMicrophoneContext>;
using OpenedInput = std::unique_ptr<KeyboardAudioLeaseHandle>;
using TimePoint = std::chrono::steady_clock::time_point;

// One attempt: activates the prepared subscription and wraps it as the flow's input.
boost::asio::awaitable<std::expected<OpenedInput, keyboard::Rx83154AudioError>> open_keyboard_microphone(
    MicrophoneContextPtr context, KeyboardMicrophoneIdentity identity, std::shared_ptr<std::atomic<bool>> cancel);

// The recovery loop after an opening asked for the same keyboard to be prepared again.
boost::asio::awaitable<std::expected<OpenedInput, std::string>> activate_keyboard_microphone(
    MicrophoneContextPtr context, KeyboardMicrophoneIdentity identity, TimePoint deadline,
    keyboard::Rx83154AudioError triggering, std::shared_ptr<std::atomic<bool>> cancel, std::uint32_t attempts_used,
    bool no_usable_audio);

// The identity a rediscovery found, taken as it is (a change is logged, never refused).
std::expected<KeyboardMicrophoneIdentity, std::string> accept_recovered_keyboard_microphone(
    const KeyboardMicrophoneIdentity& previous, const std::optional<KeyboardMicrophoneIdentity>& found);

// The identity whose retained subscription is ready now: the given one, else the effective
// keyboard preference; none otherwise.
boost::asio::awaitable<std::optional<KeyboardMicrophoneIdentity>> refresh_prepared_keyboard_identity(
    MicrophoneContextPtr context, KeyboardMicrophoneIdentity identity);

// Releases an unhealthy subscription and rediscovers until a ready one exists or `deadline`.
boost::asio::awaitable<std::expected<KeyboardMicrophoneIdentity, std::string>> recover_keyboard_microphone_source(
    MicrophoneContextPtr context, TimePoint deadline, KeyboardMicrophoneIdentity identity,
    std::shared_ptr<std::atomic<bool>> cancel);

// The body of one background repair; its outcome is only logged.
boost::asio::awaitable<void> repair_keyboard_microphone_source(MicrophoneContextPtr context,
                                                               KeyboardMicrophoneIdentity identity, std::string trigger,
                                                               std::shared_ptr<std::atomic<bool>> exit_flag);
// Starts it detached and returns at once; nothing once the program's exit has begun.
void start_keyboard_source_repair(const MicrophoneContextPtr& context, const KeyboardMicrophoneIdentity& identity,
                                  std::string_view trigger);

// The voice input's keyboard microphone over these operations.
class VoiceKeyboardMicrophone final : public voice_input::KeyboardMicrophone {
public:
    explicit VoiceKeyboardMicrophone(MicrophoneContextPtr context) : context_(std::move(context)) {}

    boost::asio::awaitable<std::expected<std::size_t, voice_input::KeyboardDiscoveryFailure>> discover_orvane_devices()
        override;
    // The first opening, then by its failure: the prepared-source wait and resync, the release of
    // an unhealthy source, or the re-preparation loop; all within 12 s of the call.
    boost::asio::awaitable<std::expected<std::unique_ptr<voice_input::KeyboardMicrophoneInput>, std::string>>
    open_keyboard_microphone(KeyboardMicrophoneIdentity identity, std::shared_ptr<std::atomic<bool>> cancel) override;

private:
    MicrophoneContextPtr context_;
};

}  // namespace orvane::voice_keyboard
