#pragma once

// The playback half of the audio engine: the mixer that turns the playback rings into the sound
// that is played (and copies it to the analysis tap), the rate adapter in the device callback, the
// speaker driver, and the worker that analyses what is played.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio_output.hpp"
#include "quor_audio/analysis.hpp"
#include "quor_audio/manager.hpp"

namespace quor::audio {

inline constexpr std::string_view kProcessorLogTarget = "quor_audio::engine::processor";
inline constexpr std::string_view kOutputLogTarget = "quor_audio::engine::output";
inline constexpr std::string_view kAnalyzerLogTarget = "quor_audio::engine::analyzer";

// Fills an output buffer with interleaved stereo frames.
class OutputProcessor {
public:
    virtual ~OutputProcessor() = default;
    virtual void process(std::span<float> buffer) = 0;
};

// Mixes the two voice rings and the music ring (music ducked under voice, faded by presence,
// softly limited above 0.8), writes each mixed sample to the analysis tap, and honours flushes.
// Runs on the audio thread: no lock, no allocation, no logging but the throttled underrun report.
class PlaybackProcessor final : public OutputProcessor {
public:
    explicit PlaybackProcessor(PlaybackParts parts);
    void process(std::span<float> buffer) override;

    std::uint64_t music_underruns() const noexcept { return underruns_; }
    std::uint64_t last_reported_underruns() const noexcept { return reported_underruns_; }
    float duck_gain() const noexcept { return duck_gain_; }

private:
    std::array<std::optional<SampleRingConsumer>, 3> rings_;
    std::optional<SampleRingProducer> tap_;
    std::shared_ptr<std::atomic<std::uint64_t>> played_frames_;
    std::shared_ptr<std::atomic<bool>> flush_playback_;
    std::uint64_t underruns_ = 0;
    std::uint64_t reported_underruns_ = 0;
    float duck_gain_ = 1.0f;
    float voice_envelope_ = 0.0f;
    std::uint32_t hold_ = 0;
    float music_presence_ = 0.0f;
    float last_music_ = 0.0f;
};

// Linear-interpolation rate adapter between the processor's rate and the device's, topping up
// its buffer from the processor on demand. Buffers are two-channel frames.
class OutputResampler {
public:
    OutputResampler(std::shared_ptr<OutputProcessor> processor, std::uint32_t source_rate, std::uint32_t device_rate);
    void fill(std::span<float> device_buffer);

    std::size_t buffered_samples() const noexcept { return buffer_.size(); }

private:
    std::shared_ptr<OutputProcessor> processor_;
    std::vector<float> buffer_;
    double position_ = 0.0;
    std::uint32_t source_rate_;
    std::uint32_t device_rate_;
};

class SystemAudioDriver final : public AudioDriver {
public:
    // Opens the named output device (or the default one) for a processor producing `target_rate`.
    static AudioResult<std::unique_ptr<SystemAudioDriver>> create(orvane::platform::audio::OutputHost& host,
                                                                  std::shared_ptr<OutputProcessor> processor,
                                                                  const std::optional<std::string>& device_name,
                                                                  std::uint32_t target_rate);

    AudioResult<void> start() override;
    void pause() override;
    void stop() override { pause(); }
    std::uint32_t sample_rate() const override { return rate_; }
    std::uint16_t channels() const override { return channels_; }
    std::string device_name() const override { return name_; }

private:
    SystemAudioDriver() = default;
    std::unique_ptr<orvane::platform::audio::OutputStream> stream_;
    std::string name_;
    std::uint32_t rate_ = 0;
    std::uint16_t channels_ = 0;
};

// Analyses what is played, block by block, on a thread of its own, and reports output levels,
// mouth-shape weights and changes of the manager's second flag as events. It keeps running while
// the manager is paused (and before its first start) and ends only when stopped.
class AnalysisWorker {
public:
    // The working state of one worker; `pass` is one pass of its loop, exposed for tests.
    class State {
    public:
        explicit State(AnalysisParts parts);
        // Analyses whatever the tap holds; returns false when it held nothing.
        bool pass();

    private:
        AnalysisParts parts_;
        AudioAnalyzer analyzer_;
        VisemeAnalyzer visemes_;
        std::vector<float> pending_;
        bool last_flag_ = false;
    };

    static AudioResult<std::unique_ptr<AnalysisWorker>> start(AnalysisParts parts);
    ~AnalysisWorker();
    // Ends the thread and waits for it. Idempotent.
    void stop();

private:
    AnalysisWorker() = default;
    std::shared_ptr<std::atomic<bool>> stopping_ = std::make_shared<std::atomic<bool>>(false);
    std::thread thread_;
};

// The speaker side for a real device: a speaker driver around the playback mixer, and the
// analysis worker.
class SystemOutputSideFactory final : public OutputSideFactory {
public:
    // `host` is made on demand when absent (after any sound server is up).
    explicit SystemOutputSideFactory(
        std::function<orvane::Result<std::shared_ptr<orvane::platform::audio::OutputHost>>()> host = {})
        : host_(std::move(host)) {}

    AudioResult<OutputSide> build(PlaybackParts playback, AnalysisParts analysis,
                                  const std::optional<std::string>& device, std::uint32_t rate) override;

private:
    std::function<orvane::Result<std::shared_ptr<orvane::platform::audio::OutputHost>>()> host_;
};

}  // namespace quor::audio
