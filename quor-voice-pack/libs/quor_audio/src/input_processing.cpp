/*
 * Cleans and levels captured mono samples in fixed-size frames, with optional noise suppression
 * followed by an optional slow automatic gain. The same per-frame module is driven in two ways:
 * InputProcessor calls it directly and returns the finished frames, while InputProcessingWorker
 * runs it on a thread that moves samples from one ring to another. setup_processing_stage decides
 * whether that thread is needed and returns the ring end that capture must write to. When a frame
 * fails, its input is passed on unprocessed, so the stream keeps its length. The manual input gain
 * with its soft clip is separate from this path.
 */
#include "quor_audio/input_processing.hpp"

#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "base/log.hpp"
#include "platform/thread.hpp"

namespace quor::audio {

namespace {

// RMS level relative to full scale: a constant 0.1 gives -20. Silent and empty frames give -180,
// which keeps log10 away from zero and meets the curve exactly at an RMS of 1e-9.
float level_dbfs(std::span<const float> frame) {
    double sum = 0.0;
    for (float s : frame) sum += static_cast<double>(s) * s;
    const double rms = frame.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(frame.size()));
    return rms <= 1e-9 ? -180.0f : static_cast<float>(20.0 * std::log10(rms));
}

// Converts an amplitude ratio, so 20 dB is a factor of 10 and 0 dB is 1.
float db_to_linear(float db) { return std::pow(10.0f, db / 20.0f); }

std::string module_error_text(int code, std::uint32_t rate) {
    switch (code) {
        case webrtc::AudioProcessing::kBadSampleRateError: return "InvalidSampleRate(" + std::to_string(rate) + ")";
        case webrtc::AudioProcessing::kBadNumberChannelsError: return "InvalidChannelCount(1)";
        case webrtc::AudioProcessing::kBadStreamParameterWarning: return "StreamParameterClamped";
        default: return "ProcessingFailed(" + std::to_string(code) + ")";
    }
}

constexpr std::uint32_t kMinModuleRate = 8000;
constexpr std::uint32_t kMaxModuleRate = 48000;

// Either stage may be absent: a null apm_ means plain copying and a null gain_ means no levelling.
// Suppression runs first, so the gain measures the signal after noise has been reduced.
class WebRtcModule final : public VoiceProcessingModule {
public:
    WebRtcModule(std::uint32_t rate, bool noise_suppression, bool low_voice) : rate_(rate) {
        if (noise_suppression) {
            webrtc::Config config;
            // Everything but noise suppression stays off.
            config.Set<webrtc::ExperimentalAgc>(new webrtc::ExperimentalAgc(false));
            apm_.reset(webrtc::AudioProcessing::Create(config));
            apm_->high_pass_filter()->Enable(false);
            apm_->echo_cancellation()->Enable(false);
            apm_->gain_control()->Enable(false);
            apm_->level_estimator()->Enable(false);
            apm_->voice_detection()->Enable(false);
            apm_->noise_suppression()->set_level(webrtc::NoiseSuppression::kHigh);
            apm_->noise_suppression()->Enable(true);
        }
        if (low_voice) gain_ = std::make_unique<LowVoiceGain>(rate);
    }

    // Both spans must hold one full frame. The WebRTC call receives only pointers and takes the
    // length, 10 ms of samples, from the stream configuration.
    std::expected<void, std::string> process(std::span<const float> in, std::span<float> out) override {
        if (apm_) {
            // The module aborts on rates its resampler cannot serve instead of reporting them.
            if (rate_ < kMinModuleRate || rate_ > kMaxModuleRate) {
                return std::unexpected(module_error_text(webrtc::AudioProcessing::kBadSampleRateError, rate_));
            }
            const float* src[1] = {in.data()};
            float* dst[1] = {out.data()};
            const webrtc::StreamConfig stream(static_cast<int>(rate_), 1);
            const int code = apm_->ProcessStream(src, stream, stream, dst);
            // Warnings count as failures here as well. The early return also skips the gain, so
            // its level tracking does not move on a failed frame.
            if (code != webrtc::AudioProcessing::kNoError) return std::unexpected(module_error_text(code, rate_));
        } else {
            std::copy(in.begin(), in.end(), out.begin());
        }
        if (gain_) gain_->process(out);
        return {};
    }

private:
    std::uint32_t rate_;
    std::unique_ptr<webrtc::AudioProcessing> apm_;
    std::unique_ptr<LowVoiceGain> gain_;
};

void warn_processing_error(const std::string& diagnostic) {
    orvane::log::write(orvane::log::Level::warn, kInputProcessingLogTarget,
                       "Audio input processing error: " + diagnostic);
}

}  // namespace

// With a headroom of 5 and an initial gain of 15, the speech level starts at -20, and process()
// then computes a target of -5 + 20 = 15. The gain therefore has no reason to move until speech or
// noise is measured. A zero rate is replaced by 1 only to avoid dividing by zero.
LowVoiceGain::LowVoiceGain(std::uint32_t sample_rate, LowVoiceGainSettings settings)
    : settings_(settings),
      frame_seconds_(static_cast<float>(processing_frame_size(sample_rate)) /
                     static_cast<float>(sample_rate == 0 ? 1 : sample_rate)),
      gain_db_(settings.initial_gain_db),
      // Start from the speech level the initial gain is right for.
      speech_level_dbfs_(-settings.headroom_db - settings.initial_gain_db) {}

// Works in place on one frame: measures the level, updates the noise and speech estimates, derives
// a target gain and moves towards it by a limited step. The time constants assume that each call
// covers frame_seconds_ of audio.
void LowVoiceGain::process(std::span<float> frame) {
    const float level = level_dbfs(frame);
    // Noise floor: follows drops at once and rises slowly (3 dB/s), so speech does not lift it.
    if (!noise_seen_ || level < noise_level_dbfs_) {
        // The lower bound keeps digital silence, measured as -180, from dragging the floor far
        // down. At 3 dB/s it would need another 30 seconds to climb back to -90.
        noise_level_dbfs_ = std::max(level, -90.0f);
        noise_seen_ = true;
    } else {
        noise_level_dbfs_ = std::min(level, noise_level_dbfs_ + 3.0f * frame_seconds_);
    }
    // Speech level: frames well above the floor count as speech.
    if (level > noise_level_dbfs_ + 10.0f && level > -70.0f) {
        // Moves a fifth of the way per speech frame: from -40, a frame at -30 gives -38. Other
        // frames leave the estimate alone, so pauses do not raise the gain.
        speech_level_dbfs_ += 0.2f * (level - speech_level_dbfs_);
    }
    // The gain that would bring speech to the headroom below full scale, never negative, so loud
    // speech is not turned down. A headroom of 5 and speech at -30 ask for 25 dB, subject to the
    // maximum.
    float target = std::clamp(-settings_.headroom_db - speech_level_dbfs_, 0.0f, settings_.max_gain_db);
    // Limits how far the noise is lifted along with the speech: with a limit of -50 and a floor at
    // -60, at most 10 dB is allowed. A floor already above the limit gives 0.
    target = std::min(target, std::max(0.0f, settings_.max_output_noise_level_dbfs - noise_level_dbfs_));
    const float max_step = settings_.max_gain_change_db_per_second * frame_seconds_;
    const float next = gain_db_ + std::clamp(target - gain_db_, -max_step, max_step);

    // Ramp across the frame from the old gain to the new one, then the fixed gain and a limiter.
    const float from = db_to_linear(gain_db_ + settings_.fixed_gain_db);
    const float to = db_to_linear(next + settings_.fixed_gain_db);
    const float n = static_cast<float>(frame.size());
    for (std::size_t i = 0; i < frame.size(); ++i) {
        // Using i + 1 makes the last sample reach the new gain exactly. The next frame starts from
        // that same value, so there is no step between frames.
        const float g = from + (to - from) * (static_cast<float>(i + 1) / n);
        frame[i] = std::clamp(frame[i] * g, -1.0f, 1.0f);
    }
    gain_db_ = next;
}

// Only a zero rate is refused here. With noise suppression on, a rate outside the module's range
// is reported by process() for each frame instead.
AudioResult<std::unique_ptr<VoiceProcessingModule>> VoiceProcessingModule::create(std::uint32_t rate,
                                                                                  bool noise_suppression,
                                                                                  bool low_voice) {
    if (rate == 0) return audio_error("audio input processing sample rate must be greater than zero");
    return std::unique_ptr<VoiceProcessingModule>(std::make_unique<WebRtcModule>(rate, noise_suppression, low_voice));
}

InputProcessor::InputProcessor(std::unique_ptr<VoiceProcessingModule> module, std::size_t frame_size)
    : module_(std::move(module)), frame_size_(frame_size), in_frame_(frame_size), out_frame_(frame_size) {}

// With both options off no module is made, and process() then returns each block unchanged without
// cutting it into frames.
AudioResult<InputProcessor> InputProcessor::create(std::uint32_t rate, bool noise_suppression, bool low_voice) {
    if (rate == 0) return audio_error("audio input processing sample rate must be greater than zero");
    std::unique_ptr<VoiceProcessingModule> module;
    if (noise_suppression || low_voice) {
        auto made = VoiceProcessingModule::create(rate, noise_suppression, low_voice);
        if (!made) return std::unexpected(made.error());
        module = std::move(*made);
    }
    return InputProcessor(std::move(module), processing_frame_size(rate));
}

// Output comes in whole frames and the remainder waits in queue_ for the next call. With
// 480-sample frames, a first block of 500 returns 480 and keeps 20, and a block shorter than a
// frame may return nothing.
std::vector<float> InputProcessor::process(std::span<const float> block) {
    if (!module_) return std::vector<float>(block.begin(), block.end());
    queue_.insert(queue_.end(), block.begin(), block.end());
    std::vector<float> out;
    out.reserve((queue_.size() / frame_size_) * frame_size_);
    while (queue_.size() >= frame_size_) {
        std::copy_n(queue_.begin(), frame_size_, in_frame_.begin());
        queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(frame_size_));
        if (auto done = module_->process(in_frame_, out_frame_); !done) {
            warn_processing_error(done.error());
            // The module may have written part of the output before failing, so the whole frame is
            // replaced by its input.
            out_frame_ = in_frame_;
        }
        out.insert(out.end(), out_frame_.begin(), out_frame_.end());
    }
    return out;
}

// Both ring ends move into the thread, which is their sole user from then on. The module is
// created on that thread too, so the error returned here covers only a thread that could not be
// launched.
AudioResult<std::unique_ptr<InputProcessingWorker>> InputProcessingWorker::start(std::uint32_t rate,
                                                                                 bool noise_suppression, bool low_voice,
                                                                                 SampleRingConsumer input,
                                                                                 SampleRingProducer output) {
    std::unique_ptr<InputProcessingWorker> worker(new InputProcessingWorker());
    // The thread gets its own share of the flag and needs no pointer to the worker object.
    auto running = worker->running_;
    try {
        worker->thread_ = std::thread([running, rate, noise_suppression, low_voice, input = std::move(input),
                                       output = std::move(output)]() mutable {
            orvane::platform::set_current_thread_name(kInputProcessingThreadName);
            auto module = VoiceProcessingModule::create(rate, noise_suppression, low_voice);
            const std::size_t n = processing_frame_size(rate);
            std::deque<float> queue;
            std::vector<float> in_frame(n, 0.0f);
            std::vector<float> out_frame(n, 0.0f);
            orvane::log::write(orvane::log::Level::info, kInputProcessingLogTarget,
                               "Audio input processing started (sample_rate=" + std::to_string(rate) +
                                   "Hz, ns=" + (noise_suppression ? "true" : "false") +
                                   ", low_voice=" + (low_voice ? "true" : "false") + ")");
            // The flag is read once per pass, so a stop request takes effect after the current
            // frames are finished.
            while (running->load(std::memory_order_acquire)) {
                while (auto sample = input.pop()) queue.push_back(*sample);
                while (queue.size() >= n) {
                    std::copy_n(queue.begin(), n, in_frame.begin());
                    queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(n));
                    // If the module could not be created, the worker still runs and forwards the
                    // frames as they came.
                    if (!module) {
                        out_frame = in_frame;
                    } else if (auto done = (*module)->process(in_frame, out_frame); !done) {
                        warn_processing_error(done.error());
                        out_frame = in_frame;
                    }
                    // A sample the output ring refuses is not retried, so a slow reader never
                    // stalls this thread.
                    for (float s : out_frame) (void)output.push(s);
                }
                // The input is polled, and this short sleep keeps the loop from spinning while
                // adding about a millisecond of delay.
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    } catch (const std::system_error& e) {
        return audio_error(e.what());
    }
    return worker;
}

// Returns only once the thread has ended. Calling it again is harmless because a joined thread is
// no longer joinable. Samples short of a full frame are discarded.
void InputProcessingWorker::stop() {
    running_->store(false, std::memory_order_release);
    if (thread_.joinable()) thread_.join();
}

std::string InputGainError::display() const {
    if (kind == Kind::not_finite) return "input gain must be finite and between -60 and 60 dB";
    // The shortest text that reads back to the same float.
    char buffer[64];
    std::string text;
    // Nine significant digits are enough to restore any float, so the loop ends with an exact
    // text. For 60.1 the tries are 6e+01, 60 and 60.1.
    for (int precision = 1; precision <= 9; ++precision) {
        std::snprintf(buffer, sizeof buffer, "%.*g", precision, static_cast<double>(value));
        if (std::strtof(buffer, nullptr) == value) break;
    }
    text = buffer;
    // 100 first comes out as 1e+02, is rewritten as 100.000000 and trimmed to 100. Even the
    // largest float fits the buffer in this form.
    if (text.find_first_of("eE") != std::string::npos) {
        std::snprintf(buffer, sizeof buffer, "%f", static_cast<double>(value));
        text = buffer;
        while (!text.empty() && text.back() == '0') text.pop_back();
        if (!text.empty() && text.back() == '.') text.pop_back();
    }
    return "input gain " + text + " dB is outside -60..=60 dB";
}

std::expected<InputGain, InputGainError> InputGain::from_db(float db) {
    // Must come before the range test, because NaN compares false with 60 and would pass it.
    // Exactly -60 and 60 are accepted.
    if (!std::isfinite(db)) return std::unexpected(InputGainError{InputGainError::Kind::not_finite, db});
    if (std::fabs(db) > 60.0f) return std::unexpected(InputGainError{InputGainError::Kind::out_of_range, db});
    return InputGain{db, std::pow(10.0f, db / 20.0f)};
}

// A gain of exactly 1 leaves the samples untouched, including those above the knee. Otherwise the
// output stays within about 0.708 on either side: a scaled value of 0.4 is kept and 0.7 becomes
// about 0.655.
void apply_gain_soft_clip(float gain, std::span<float> samples) {
    if (gain == 1.0f || samples.empty()) return;
    constexpr float kKnee = 0.5f;
    constexpr float kWidth = 0.20794576f;
    for (float& x : samples) {
        const float y = x * gain;
        if (std::isnan(y)) {
            x = y;
        } else if (std::fabs(y) <= kKnee) {
            x = y;
        } else {
            x = std::copysign(kKnee + kWidth * std::tanh((std::fabs(y) - kKnee) / kWidth), y);
        }
    }
}

// With nothing to do, the capture end is handed straight back with a null worker. Otherwise
// capture writes into a new ring, and the worker reads that ring and writes to the original one,
// so the consumer of the original ring sees no difference.
AudioResult<ProcessingStage> setup_processing_stage(std::uint32_t rate, bool noise_suppression, bool low_voice,
                                                    std::size_t ring_capacity, SampleRingProducer capture) {
    if (!noise_suppression && !low_voice) return ProcessingStage{std::move(capture), nullptr};
    auto [producer, consumer] = SampleRing::create(ring_capacity);
    auto worker =
        InputProcessingWorker::start(rate, noise_suppression, low_voice, std::move(consumer), std::move(capture));
    if (!worker) return std::unexpected(worker.error());
    return ProcessingStage{std::move(producer), std::move(*worker)};
}

}  // namespace quor::audio
