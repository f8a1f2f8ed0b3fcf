#pragma once

// The voice keyboard's microphone for the length of one voice flow: the frame source the external
// audio host reads (each PCM chunk becomes a frame, with running signal statistics for the log),
// and the opened input that owns the PCM input until the flow ends. Its end gives the PCM input
// back on the blocking pool and starts the source repair, so the next dictation finds the
// microphone ready. Only lengths, counts and levels are logged, never the audio.

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane_keyboard/mic_error.hpp"
#include "quor_voice_pipeline/external_audio.hpp"
#include "voice_input/seams.hpp"

namespace orvane::keyboard {
class PcmInputSession;
}

namespace orvane::voice_keyboard {

using voice_input::KeyboardMicrophoneIdentity;

inline constexpr std::string_view kKeyboardFrameLabel = "keyboard";
inline constexpr std::uint32_t kKeyboardFrameRate = 16000;
inline constexpr double kKeyboardSignalThreshold = 0.001;  // -60 dBFS

// The repair triggers of a flow's end.
inline constexpr std::string_view kFlowTerminalRelease = "flow_terminal_release";
inline constexpr std::string_view kActiveStreamError = "active_stream_error";

// 20·log10(x), never below -120 (and -120 for x <= 0).
double keyboard_dbfs(double x);

// One activated PCM input of the keyboard's microphone.
class KeyboardPcmInput {
public:
    // Destroying it closes it: the capture is released and the input given back to its prepared
    // subscription (or its exclusive source stopped).
    virtual ~KeyboardPcmInput() = default;
    // The next chunk, nothing (none available, or the input ended or was released), or an error.
    virtual std::expected<std::optional<std::vector<float>>, keyboard::Rx83154AudioError> receive() = 0;
    // Idempotent; afterwards `receive` answers nothing.
    virtual void release_capture() = 0;
};
std::unique_ptr<KeyboardPcmInput> pcm_input_of(std::unique_ptr<keyboard::PcmInputSession> session);

// Shared by the frame source and the opened input.
struct KeyboardPcmSession {
    std::mutex mutex;
    std::unique_ptr<KeyboardPcmInput> input;  // none once released by the flow's end
    bool released = false;
    bool prepared_source_invalidated = false;
};

// Monotonic time for the statistics window.
using KeyboardPcmNow = std::function<std::chrono::steady_clock::time_point()>;

class KeyboardPcmFrameReceiver final : public quor::pipeline::ExternalAudioSource {
public:
    KeyboardPcmFrameReceiver(KeyboardMicrophoneIdentity identity, std::shared_ptr<KeyboardPcmSession> state,
                             KeyboardPcmNow now);
    // The closing: logs the session's figures and releases the capture (the PCM input itself stays
    // for the flow's end).
    ~KeyboardPcmFrameReceiver() override;
    KeyboardPcmFrameReceiver(const KeyboardPcmFrameReceiver&) = delete;
    KeyboardPcmFrameReceiver& operator=(const KeyboardPcmFrameReceiver&) = delete;

    quor::pipeline::PipelineResult<std::optional<quor::pipeline::AudioFrame>> next_frame() override {
        return next_keyboard_frame();
    }
    quor::pipeline::PipelineResult<std::optional<quor::pipeline::AudioFrame>> next_keyboard_frame();

    struct Figures {
        // Windows are counted while their statistics line is logged (debug).
        std::uint64_t frames_total = 0, samples_total = 0, signal_windows_total = 0;
        float session_peak = 0.0f;
        bool signal_detected = false;
    };
    Figures figures() const {
        return {frames_total_, samples_total_, signal_windows_total_, session_peak_, signal_detected_};
    }

private:
    void handle_keyboard_pcm_frame(const std::vector<float>& samples);
    void log_window(std::chrono::steady_clock::time_point now);

    KeyboardMicrophoneIdentity identity_;
    std::shared_ptr<KeyboardPcmSession> state_;
    KeyboardPcmNow now_;
    std::chrono::steady_clock::time_point session_start_, window_start_;
    std::uint64_t frames_total_ = 0, samples_total_ = 0;
    std::uint64_t window_samples_ = 0, window_nonzero_ = 0;
    double window_sum_squares_ = 0.0;
    std::uint64_t signal_windows_total_ = 0;
    float window_peak_ = 0.0f, session_peak_ = 0.0f;
    bool signal_detected_ = false;
    // False once a chunk of the window went by without its statistics (debug logging was off).
    bool window_whole_ = true;
};

// Starts the background repair of the microphone source after a release (never waited for).
using StartSourceRepair = std::function<void(const KeyboardMicrophoneIdentity&, std::string_view trigger)>;

// The opened microphone of one voice flow. Dropping it schedules the flow's release.
class KeyboardAudioLeaseHandle final : public voice_input::KeyboardMicrophoneInput {
public:
    // `receiver` shares `state` (see new_keyboard_audio_lease_handle).
    KeyboardAudioLeaseHandle(KeyboardMicrophoneIdentity identity, std::shared_ptr<KeyboardPcmSession> state,
                             std::unique_ptr<KeyboardPcmFrameReceiver> receiver, boost::asio::any_io_executor blocking,
                             StartSourceRepair repair);
    ~KeyboardAudioLeaseHandle() override;
    KeyboardAudioLeaseHandle(const KeyboardAudioLeaseHandle&) = delete;
    KeyboardAudioLeaseHandle& operator=(const KeyboardAudioLeaseHandle&) = delete;

    std::unique_ptr<quor::pipeline::ExternalAudioSource> take_frame_source() override { return std::move(source_); }
    const KeyboardMicrophoneIdentity& identity() const { return identity_; }

private:
    KeyboardMicrophoneIdentity identity_;
    std::shared_ptr<KeyboardPcmSession> state_;
    std::unique_ptr<KeyboardPcmFrameReceiver> source_;
    boost::asio::any_io_executor blocking_;
    StartSourceRepair repair_;
};

// The opened microphone over an activated PCM input: the input goes into a session cell shared by
// the handle and its frame receiver, whose stream and first statistics window start now.
std::unique_ptr<KeyboardAudioLeaseHandle> new_keyboard_audio_lease_handle(KeyboardMicrophoneIdentity identity,
                                                                          std::unique_ptr<KeyboardPcmInput> input,
                                                                          KeyboardPcmNow now,
                                                                          boost::asio::any_io_executor blocking,
                                                                          StartSourceRepair repair);

// The flow's release, as the blocking pool runs it: takes the PCM input out (later frames are
// none), closes it, then starts the repair with "active_stream_error" when the input had
// invalidated its prepared source, else "flow_terminal_release".
void run_flow_terminal_release(const KeyboardMicrophoneIdentity& identity,
                               const std::shared_ptr<KeyboardPcmSession>& state, const StartSourceRepair& repair);

}  // namespace orvane::voice_keyboard
