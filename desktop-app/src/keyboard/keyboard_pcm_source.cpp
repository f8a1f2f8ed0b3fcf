/*
 * Turns blocks read from the RX83154 keyboard's microphone into mono float frames for the voice
 * pipeline and measures their level for the log. The frame receiver and the lease handle share one
 * session state, holding the input, a released flag and an invalidated flag, under its mutex. A
 * frame request reads one block under that lock, then measures it outside the lock and hands the
 * samples on. Destroying the receiver releases the capture, while destroying the handle posts a
 * job that takes the input out of the state, destroys it and starts the source repair if one was
 * given.
 */
#include "keyboard/keyboard_pcm_source.hpp"

#include <boost/asio/post.hpp>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "base/log.hpp"
#include "base/logging.hpp"
#include "orvane_keyboard/pcm_session.hpp"

namespace orvane::voice_keyboard {

namespace {

constexpr std::string_view kKeyboardPcmLog = "app_lib::voice_input::keyboard_audio::pcm";
constexpr std::uint64_t kCounterMax = std::numeric_limits<std::uint64_t>::max();

// Compared before adding, because kCounterMax - b cannot wrap while a + b could. With a at the
// maximum and b = 1 the result stays at the maximum.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > kCounterMax - b ? kCounterMax : a + b; }

// Samples divided by the frame rate are seconds only because the audio has a single channel.
double seconds_of_samples(std::uint64_t samples) { return static_cast<double>(samples) / kKeyboardFrameRate; }

struct ChunkFigures {
    std::uint64_t nonzero = 0;
    double sum_squares = 0.0;
    float peak = 0.0f;
};

// One pass over a chunk, sixteen samples at a time: a sample that is not finite counts as silence;
// the squares are added up in doubles, over eight running sums so that no addition waits on the
// one before it.
ChunkFigures chunk_figures(const std::vector<float>& samples) {
    using F4 = float __attribute__((vector_size(16)));
    using I4 = std::int32_t __attribute__((vector_size(16)));
    using D2 = double __attribute__((vector_size(16)));
    constexpr float kLargest = std::numeric_limits<float>::max();
    const F4 largest = {kLargest, kLargest, kLargest, kLargest};
    // Clearing the top bit of a float's pattern gives its absolute value, so this mask takes four
    // magnitudes at once.
    const I4 magnitude_bits = {0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff};
    const std::size_t n = samples.size();
    const float* data = samples.data();
    I4 nonzero = {0, 0, 0, 0};
    F4 peak = {0.0f, 0.0f, 0.0f, 0.0f};
    D2 squares[8] = {};
    auto add_four = [&](const float* at, D2& low_sum, D2& high_sum) {
        F4 x;
        // Copied rather than read through a vector pointer, since the address need not be aligned
        // to 16 bytes.
        std::memcpy(&x, at, sizeof x);
        F4 magnitude = reinterpret_cast<F4>(reinterpret_cast<I4>(x) & magnitude_bits);
        // Each lane becomes all ones or all zeros, and masking the bits with it keeps a finite
        // sample and turns any other into zero. Without this a single NaN or infinity would spoil
        // the sum of squares for the whole chunk.
        const I4 finite = magnitude <= largest;  // false for NaN and the infinities
        const F4 sample = reinterpret_cast<F4>(reinterpret_cast<I4>(x) & finite);
        magnitude = reinterpret_cast<F4>(reinterpret_cast<I4>(magnitude) & finite);
        nonzero -= (sample != 0.0f);  // a true lane is -1
        peak = magnitude > peak ? magnitude : peak;
#if defined(__SSE2__)
        // Each half widened in one instruction: built lane by lane, the pairs cost a conversion
        // and two shuffles a sample.
        const auto packed = reinterpret_cast<__m128>(sample);
        const D2 low = reinterpret_cast<D2>(_mm_cvtps_pd(packed));
        const D2 high = reinterpret_cast<D2>(_mm_cvtps_pd(_mm_movehl_ps(packed, packed)));
#else
        const D2 low = {sample[0], sample[1]};
        const D2 high = {sample[2], sample[3]};
#endif
        // Squared after widening, so the rounding of a float product does not enter the sum.
        low_sum += low * low;
        high_sum += high * high;
    };
    std::size_t i = 0;
    // For 39 samples, two rounds here take 32, the next loop takes one group of 4, and the last 3
    // are handled singly at the end.
    for (; i + 16 <= n; i += 16) {
        add_four(data + i, squares[0], squares[1]);
        add_four(data + i + 4, squares[2], squares[3]);
        add_four(data + i + 8, squares[4], squares[5]);
        add_four(data + i + 12, squares[6], squares[7]);
    }
    for (; i + 4 <= n; i += 4) add_four(data + i, squares[0], squares[1]);
    ChunkFigures figures;
    for (int lane = 0; lane < 4; ++lane) {
        figures.nonzero += static_cast<std::uint64_t>(nonzero[lane]);
        if (peak[lane] > figures.peak) figures.peak = peak[lane];
    }
    // The eight sums are folded only now, since the loop for single groups of four still adds to
    // the first two.
    D2 total = {0.0, 0.0};
    for (const D2& sum : squares) total += sum;
    figures.sum_squares = total[0] + total[1];
    // The leftover samples follow the same rule as the vector part, so a sample's place in the
    // chunk does not change how it counts.
    for (; i < n; ++i) {
        const float sample = std::isfinite(data[i]) ? data[i] : 0.0f;
        if (sample != 0.0f) ++figures.nonzero;
        figures.sum_squares += static_cast<double>(sample) * static_cast<double>(sample);
        const float magnitude = std::fabs(sample);
        if (magnitude > figures.peak) figures.peak = magnitude;
    }
    return figures;
}

// The peak of a chunk alone, as `chunk_figures` finds it (what is not finite counts as silence),
// sixteen samples at a time. The first pass takes every magnitude: a NaN never wins a maximum, and
// only a chunk with an infinity (its peak then infinite) is gone over again leaving those out.
float chunk_peak(const std::vector<float>& samples) {
    using F4 = float __attribute__((vector_size(16)));
    using I4 = std::int32_t __attribute__((vector_size(16)));
    const I4 magnitude_bits = {0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff};
    const std::size_t n = samples.size();
    const float* data = samples.data();
    // Four separate running peaks, so that the groups of one round do not wait on each other. They
    // start at zero, which is also the result for an empty chunk.
    F4 peaks[4] = {};
    auto take_four = [&](const float* at, F4& peak) {
        F4 x;
        std::memcpy(&x, at, sizeof x);
        const F4 magnitude = reinterpret_cast<F4>(reinterpret_cast<I4>(x) & magnitude_bits);
#if defined(__SSE2__)
        // The instruction keeps its second operand where the first is NaN: the peak stays.
        peak = reinterpret_cast<F4>(_mm_max_ps(reinterpret_cast<__m128>(magnitude), reinterpret_cast<__m128>(peak)));
#else
        peak = magnitude > peak ? magnitude : peak;  // false for a NaN: the peak stays
#endif
    };
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        take_four(data + i, peaks[0]);
        take_four(data + i + 4, peaks[1]);
        take_four(data + i + 8, peaks[2]);
        take_four(data + i + 12, peaks[3]);
    }
    for (; i + 4 <= n; i += 4) take_four(data + i, peaks[0]);
    float peak = 0.0f;
    for (const F4& lanes : peaks) {
        for (int lane = 0; lane < 4; ++lane) {
            if (lanes[lane] > peak) peak = lanes[lane];
        }
    }
    for (; i < n; ++i) {
        const float magnitude = std::fabs(data[i]);
        // A NaN compares false here too and leaves the peak as it was.
        if (magnitude > peak) peak = magnitude;
    }
    // The peak cannot be NaN at this point, so a value that is not finite means an infinity was
    // met. For 0.5, infinity and 0.25 the first pass ends at infinity and the second gives 0.5.
    if (std::isfinite(peak)) return peak;
    peak = 0.0f;
    for (const float sample : samples) {
        const float magnitude = std::isfinite(sample) ? std::fabs(sample) : 0.0f;
        if (magnitude > peak) peak = magnitude;
    }
    return peak;
}

// The library's session: a read is one block, its close the capture's release, its destruction the
// input's hand-back.
class SessionPcmInput final : public KeyboardPcmInput {
public:
    explicit SessionPcmInput(std::unique_ptr<keyboard::PcmInputSession> session) : session_(std::move(session)) {}
    std::expected<std::optional<std::vector<float>>, keyboard::Rx83154AudioError> receive() override {
        return session_->read_block();
    }
    // This closes the session but keeps the object; it is destroyed with this input, when
    // run_flow_terminal_release lets the input go.
    void release_capture() override { session_->close(); }

private:
    std::unique_ptr<keyboard::PcmInputSession> session_;
};

}  // namespace

double keyboard_dbfs(double x) {
    // Written as a negated test so that NaN, which fails each comparison, takes the floor together
    // with zero and negative values.
    if (!(x > 0.0)) return -120.0;
    // An amplitude of 0.1 gives -20, and 0.000001 gives exactly the floor of -120; anything
    // quieter reads the same as silence.
    const double db = 20.0 * std::log10(x);
    return db < -120.0 ? -120.0 : db;
}

std::unique_ptr<KeyboardPcmInput> pcm_input_of(std::unique_ptr<keyboard::PcmInputSession> session) {
    return std::make_unique<SessionPcmInput>(std::move(session));
}

KeyboardPcmFrameReceiver::KeyboardPcmFrameReceiver(KeyboardMicrophoneIdentity identity,
                                                   std::shared_ptr<KeyboardPcmSession> state, KeyboardPcmNow now)
    : identity_(std::move(identity)), state_(std::move(state)), now_(std::move(now)) {
    // One clock reading serves both, so the first window and the session start at the same
    // instant. The clock function is called right here and must not be empty.
    session_start_ = window_start_ = now_();
}

// Gives a frame, an empty optional when the stream is over, or an error. The stream is over when
// the session was released, when the input is gone, or when a read succeeds without a block.
quor::pipeline::PipelineResult<std::optional<quor::pipeline::AudioFrame>>
KeyboardPcmFrameReceiver::next_keyboard_frame() {
    using Frame = std::optional<quor::pipeline::AudioFrame>;
    std::vector<float> chunk;
    {
        // Held across the read, so the input cannot be taken away and destroyed while it is in
        // use. A release that arrives meanwhile waits until the read returns.
        std::lock_guard lock(state_->mutex);
        if (state_->released || !state_->input) return Frame{};
        auto received = state_->input->receive();
        if (!received) {
            const auto& error = received.error();
            const auto* failure = error.failure();
            // Only a failure that names a recovery action marks the source, and the flag limits
            // the warning to one per session. The same flag later makes run_flow_terminal_release
            // pass kActiveStreamError to the repair; the error itself is returned either way.
            if (failure && failure->recovery != keyboard::Rx83154RecoveryAction::None &&
                !state_->prepared_source_invalidated) {
                state_->prepared_source_invalidated = true;
                ORVANE_LOG_WARN(kKeyboardPcmLog,
                                "[VoiceInput] RX83154 active input invalidated its prepared source; repair will start "
                                "after flow-terminal microphone release device_id={} peripheral_uuid={} "
                                "failure_kind={} recovery_action={}",
                                identity_.device_id, identity_.peripheral_uuid,
                                keyboard::failure_kind_debug_name(failure->kind),
                                keyboard::recovery_action_debug_name(failure->recovery));
            }
            return std::unexpected(quor::pipeline::PipelineError::other(std::string(error.user_message())));
        }
        if (!*received) return Frame{};
        chunk = std::move(**received);
    }
    // Measured outside the lock, on a chunk that is local by now, and before the next statement
    // moves the samples away.
    handle_keyboard_pcm_frame(chunk);
    // The chunk's buffer becomes the frame's: no copy of the samples.
    return Frame(quor::pipeline::AudioFrame{std::nullopt, std::string(kKeyboardFrameLabel), std::move(chunk),
                                            kKeyboardFrameRate, 1});
}

void KeyboardPcmFrameReceiver::handle_keyboard_pcm_frame(const std::vector<float>& samples) {
    const std::uint64_t n = samples.size();
    // The count from before this chunk: zero marks the first one, which gets full statistics and
    // its own log line whatever the log level.
    const std::uint64_t previous_frames = frames_total_;
    frames_total_ = saturating_add(frames_total_, 1);
    samples_total_ = saturating_add(samples_total_, n);
    // The squares and the count of sounding samples serve the first chunk's line, the search for a
    // signal and the window's statistics line; once a signal was found and that line is not
    // logged, a chunk needs only its peak (a fifth of the work).
    const bool window_logged = log::enabled(log::Level::debug);
    if (previous_frames != 0 && signal_detected_ && !window_logged) {
        const float peak = chunk_peak(samples);
        if (peak > session_peak_) session_peak_ = peak;
        // The window's sums now lack this chunk, so the window is marked and the next boundary
        // passes over log_window.
        window_whole_ = false;
    } else {
        const auto [nonzero, sum_squares, peak] = chunk_figures(samples);
        // An empty chunk gets zero, which avoids dividing by its length.
        const double rms = n == 0 ? 0.0 : std::sqrt(sum_squares / static_cast<double>(n));
        window_samples_ = saturating_add(window_samples_, n);
        window_nonzero_ = saturating_add(window_nonzero_, nonzero);
        window_sum_squares_ += sum_squares;
        if (peak > window_peak_) window_peak_ = peak;
        if (peak > session_peak_) session_peak_ = peak;
        // The decision rests on the rms, not the peak. In 1600 samples with a single one at 0.02
        // and the rest silent, the peak is about -34 dBFS but the rms is 0.0005, about -66 dBFS,
        // which is under the -60 dBFS that the statistics line states as the threshold.
        const bool chunk_signal = rms >= kKeyboardSignalThreshold;
        if (chunk_signal) signal_detected_ = true;

        if (previous_frames == 0) {
            ORVANE_LOG_INFO(kKeyboardPcmLog,
                            "[VoiceInput] RX83154 PCM received device_id={} peripheral_uuid={} input_received=true "
                            "samples={} rms_dbfs={:.1f} peak_dbfs={:.1f} signal_detected={}",
                            identity_.device_id, identity_.peripheral_uuid, n, keyboard_dbfs(rms), keyboard_dbfs(peak),
                            chunk_signal);
        }
    }

    const auto now = now_();
    // A window closes only when a chunk arrives, so it lasts at least a second and longer when
    // chunks are late. The statistics line therefore gives the audio duration and the wall time as
    // separate figures.
    if (now - window_start_ < std::chrono::seconds(1)) return;
    // A window some of whose chunks went by without statistics has no line and is not counted (a
    // window signal always has a chunk signal in it, so no signal goes unseen).
    if (std::exchange(window_whole_, true)) log_window(now);
    // Cleared after log_window has read the sums, and also when it was passed over, so a partly
    // measured window leaves nothing behind. The session's peak and totals are kept.
    window_start_ = now;
    window_peak_ = 0.0f;
    window_samples_ = 0;
    window_nonzero_ = 0;
    window_sum_squares_ = 0.0;
}

// Runs only for a window in which each chunk went through chunk_figures. The rms comes from the
// summed squares, so chunks weigh by their length: 300 samples at 0.1 and 100 silent ones give
// about 0.087, where averaging the two chunks' rms would give 0.05.
void KeyboardPcmFrameReceiver::log_window(std::chrono::steady_clock::time_point now) {
    const double window_rms =
        window_samples_ == 0 ? 0.0 : std::sqrt(window_sum_squares_ / static_cast<double>(window_samples_));
    const bool window_signal = window_rms >= kKeyboardSignalThreshold;
    if (window_signal) {
        signal_windows_total_ = saturating_add(signal_windows_total_, 1);
        signal_detected_ = true;
    }
    ORVANE_LOG_DEBUG(kKeyboardPcmLog,
                     "[VoiceInput] RX83154 PCM input stats device_id={} peripheral_uuid={} input_received=true "
                     "stream_active=true frames_total={} window_samples={} window_nonzero_samples={} rms={:.4f} "
                     "rms_dbfs={:.1f} peak={:.4f} peak_dbfs={:.1f} signal_detected={} signal_threshold_dbfs=-60.0 "
                     "signal_windows_total={} audio_duration={:.3f}s total_audio_duration={:.3f}s wall_elapsed={:.3f}s",
                     identity_.device_id, identity_.peripheral_uuid, frames_total_, window_samples_, window_nonzero_,
                     window_rms, keyboard_dbfs(window_rms), static_cast<double>(window_peak_),
                     keyboard_dbfs(window_peak_), window_signal, signal_windows_total_,
                     seconds_of_samples(window_samples_), seconds_of_samples(samples_total_),
                     std::chrono::duration<double>(now - session_start_).count());
}

KeyboardPcmFrameReceiver::~KeyboardPcmFrameReceiver() {
    ORVANE_LOG_INFO(kKeyboardPcmLog,
                    "[VoiceInput] RX83154 PCM closed device_id={} stream_received={} frames={} signal_detected={} "
                    "peak_dbfs={:.1f} audio_duration={:.3f}s",
                    identity_.device_id, frames_total_ != 0, frames_total_, signal_detected_,
                    keyboard_dbfs(session_peak_), seconds_of_samples(samples_total_));
    // This and the release posted by the lease handle may run in either order. If the release came
    // first, the flag is set and the input is gone, so nothing is closed here; if this comes
    // first, the capture is closed and the input object stays for the release to destroy.
    std::lock_guard lock(state_->mutex);
    if (!state_->released && state_->input) state_->input->release_capture();
}

KeyboardAudioLeaseHandle::KeyboardAudioLeaseHandle(KeyboardMicrophoneIdentity identity,
                                                   std::shared_ptr<KeyboardPcmSession> state,
                                                   std::unique_ptr<KeyboardPcmFrameReceiver> receiver,
                                                   boost::asio::any_io_executor blocking, StartSourceRepair repair)
    : identity_(std::move(identity)),
      state_(std::move(state)),
      source_(std::move(receiver)),
      blocking_(std::move(blocking)),
      repair_(std::move(repair)) {}

std::unique_ptr<KeyboardAudioLeaseHandle> new_keyboard_audio_lease_handle(KeyboardMicrophoneIdentity identity,
                                                                          std::unique_ptr<KeyboardPcmInput> input,
                                                                          KeyboardPcmNow now,
                                                                          boost::asio::any_io_executor blocking,
                                                                          StartSourceRepair repair) {
    // The receiver, the handle and the posted release job share this state, so it lives until the
    // last of them lets go.
    auto state = std::make_shared<KeyboardPcmSession>();
    state->input = std::move(input);
    // The identity is copied here because the next statement moves it into the handle.
    auto receiver = std::make_unique<KeyboardPcmFrameReceiver>(identity, state, std::move(now));
    return std::make_unique<KeyboardAudioLeaseHandle>(std::move(identity), std::move(state), std::move(receiver),
                                                      std::move(blocking), std::move(repair));
}

// The posted job takes copies of the identity, the shared state and the repair function, since the
// handle no longer exists when it runs and capturing this would leave a dangling pointer.
KeyboardAudioLeaseHandle::~KeyboardAudioLeaseHandle() {
    ORVANE_LOG_DEBUG(kKeyboardPcmLog,
                     "[VoiceInput] RX83154 flow-terminal microphone release scheduled device_id={} peripheral_uuid={}",
                     identity_.device_id, identity_.peripheral_uuid);
    // The closing of the input waits on the keyboard's source, so it never runs where the voice
    // session lets go of the input.
    boost::asio::post(blocking_, [identity = identity_, state = state_, repair = repair_] {
        run_flow_terminal_release(identity, state, repair);
    });
}

// The order matters: the input is taken and the state marked released in one locked step, then the
// input is destroyed, and only then is the repair started.
void run_flow_terminal_release(const KeyboardMicrophoneIdentity& identity,
                               const std::shared_ptr<KeyboardPcmSession>& state, const StartSourceRepair& repair) {
    std::unique_ptr<KeyboardPcmInput> taken;
    std::string_view trigger = kFlowTerminalRelease;
    {
        std::lock_guard lock(state->mutex);
        taken = std::move(state->input);
        // From here on a frame request finds the session released and reports the end of the
        // stream instead of reading.
        state->released = true;
        if (state->prepared_source_invalidated) trigger = kActiveStreamError;
    }
    // Destroyed after the lock is dropped, because the closing may wait on the keyboard's source
    // and a frame request would otherwise be stuck behind it.
    taken.reset();
    // Called for both triggers, with the old input already gone, so the repair does not compete
    // with it for the source. An empty function means no repair is wanted.
    if (repair) repair(identity, trigger);
}

}  // namespace orvane::voice_keyboard
