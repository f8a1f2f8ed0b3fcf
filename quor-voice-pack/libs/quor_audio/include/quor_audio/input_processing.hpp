#pragma once

// Cleaning captured speech before recognition: noise suppression (WebRTC's audio-processing
// module) and the low-voice gain control, as a background worker between the microphone and the
// capture ring, or as a synchronous processor; plus the input gain in decibels with a soft clip.

#include <atomic>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "quor_audio/driver.hpp"
#include "quor_audio/sample_ring.hpp"

namespace quor::audio {

inline constexpr std::string_view kInputProcessingLogTarget = "quor_audio::engine::input_processing";
// Linux keeps 15 characters of a thread name.
inline constexpr std::string_view kInputProcessingThreadName = "QuorAudioInProc";

// Settings of the low-voice gain control.
struct LowVoiceGainSettings {
    float headroom_db = 5.0f;
    float max_gain_db = 24.0f;
    float initial_gain_db = 8.0f;
    float max_gain_change_db_per_second = 6.0f;
    float max_output_noise_level_dbfs = -50.0f;
    float fixed_gain_db = 6.0f;
};

// An adaptive digital gain for quiet speech: estimates the speech level and the noise floor per
// 10 ms frame, moves the gain (within limits and at a bounded rate) so speech sits `headroom`
// below full scale without lifting noise above the noise ceiling, adds a fixed gain and limits
// the result to full scale.
class LowVoiceGain {
public:
    explicit LowVoiceGain(std::uint32_t sample_rate, LowVoiceGainSettings settings = {});
    // Processes one frame in place.
    void process(std::span<float> frame);
    float gain_db() const { return gain_db_; }

private:
    LowVoiceGainSettings settings_;
    float frame_seconds_;
    float gain_db_;
    float speech_level_dbfs_;
    float noise_level_dbfs_ = -90.0f;
    bool noise_seen_ = false;
};

// One processing instance for a mono stream at one rate: noise suppression and/or the low-voice
// gain, on 10 ms frames.
class VoiceProcessingModule {
public:
    static AudioResult<std::unique_ptr<VoiceProcessingModule>> create(std::uint32_t rate, bool noise_suppression,
                                                                      bool low_voice);
    virtual ~VoiceProcessingModule() = default;
    // Processes one frame from `in` into `out`; an error is the module's diagnostic rendering.
    virtual std::expected<void, std::string> process(std::span<const float> in, std::span<float> out) = 0;
};

// 10 ms of samples, at least one.
inline std::size_t processing_frame_size(std::uint32_t rate) { return rate / 100 == 0 ? 1 : rate / 100; }

class InputProcessor {
public:
    static AudioResult<InputProcessor> create(std::uint32_t rate, bool noise_suppression, bool low_voice);

    // Returns the processed whole frames now available; a partial frame stays queued.
    std::vector<float> process(std::span<const float> block);
    std::size_t frame_size() const { return frame_size_; }

private:
    InputProcessor(std::unique_ptr<VoiceProcessingModule> module, std::size_t frame_size);
    std::unique_ptr<VoiceProcessingModule> module_;
    std::size_t frame_size_;
    std::deque<float> queue_;
    std::vector<float> in_frame_;
    std::vector<float> out_frame_;
};

// A thread that moves samples from the processing ring through the module into the capture ring.
class InputProcessingWorker {
public:
    static AudioResult<std::unique_ptr<InputProcessingWorker>> start(std::uint32_t rate, bool noise_suppression,
                                                                     bool low_voice, SampleRingConsumer input,
                                                                     SampleRingProducer output);
    ~InputProcessingWorker() { stop(); }
    void stop();

private:
    InputProcessingWorker() = default;
    std::shared_ptr<std::atomic<bool>> running_ = std::make_shared<std::atomic<bool>>(true);
    std::thread thread_;
};

struct InputGainError {
    enum class Kind : std::uint8_t { not_finite, out_of_range };
    Kind kind;
    float value = 0.0f;
    std::string display() const;
};

struct InputGain {
    float db = 0.0f;
    float factor = 1.0f;
    // Accepts finite values within ±60 dB.
    static std::expected<InputGain, InputGainError> from_db(float db);
};

// Multiplies by `gain` and softly limits above 0.5 towards -3 dBFS. Untouched at a gain of
// exactly 1.
void apply_gain_soft_clip(float gain, std::span<float> samples);

// What the manager's builder wires: the primary producer of the capture sink and, when
// processing is configured, the worker that feeds the capture ring.
struct ProcessingStage {
    SampleRingProducer primary;
    std::unique_ptr<InputProcessingWorker> worker;
};
AudioResult<ProcessingStage> setup_processing_stage(std::uint32_t rate, bool noise_suppression, bool low_voice,
                                                    std::size_t ring_capacity, SampleRingProducer capture);

}  // namespace quor::audio
