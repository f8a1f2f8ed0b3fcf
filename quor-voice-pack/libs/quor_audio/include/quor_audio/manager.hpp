#pragma once

// The audio engine's single entry point for a host: owns the microphone and speaker drivers, the
// rings between device callbacks, workers and the host, the optional input-processing worker, the
// shared flags, and the channel on which workers report events.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/async/channel.hpp"
#include "platform/audio_device.hpp"
#include "quor_audio/driver.hpp"
#include "quor_audio/input_processing.hpp"
#include "quor_audio/sample_ring.hpp"

namespace quor::audio {

inline constexpr std::string_view kEngineLogTarget = "quor_audio::engine";
inline constexpr std::string_view kBuilderLogTarget = "quor_audio::engine::builder";

enum class AudioBackend : std::uint8_t { system, voice_processing_io, dummy };

struct AudioManagerConfig {
    std::optional<std::string> output_device;
    std::optional<std::string> input_device;
    std::uint64_t playback_ring_capacity = 524288;
    std::uint64_t capture_ring_capacity = 64000;
    std::uint64_t tap_ring_capacity = 16384;
    std::uint64_t analysis_window = 512;
    float viseme_smoothing = 0.6f;
    std::uint32_t input_sample_rate = 16000;
    std::uint32_t output_sample_rate = 24000;
    bool noise_suppression = false;
    bool low_voice = false;
    bool use_dummy_drivers = false;
    bool disable_output = false;
    bool disable_input = false;
    AudioBackend backend = AudioBackend::system;
};

using AudioEventSender = orvane::async::Sender<AudioEvent>;

// What the speaker side is made from: the consuming ends of the three playback rings, the
// producing end of the analysis tap, and the flags shared with the manager.
struct PlaybackParts {
    std::array<std::optional<SampleRingConsumer>, 3> rings;
    std::optional<SampleRingProducer> tap;
    std::shared_ptr<std::atomic<std::uint64_t>> played_frames;
    std::shared_ptr<std::atomic<bool>> flush_playback;
};
struct AnalysisParts {
    AudioEventSender events;
    std::optional<SampleRingConsumer> tap;
    std::shared_ptr<std::atomic<bool>> running;
    std::shared_ptr<std::atomic<bool>> second_flag;
    std::uint64_t window = 512;
    std::uint32_t rate = 24000;
    float smoothing = 0.6f;
};
struct OutputSide {
    std::unique_ptr<AudioDriver> speaker;
    std::function<void()> stop_analysis;  // waits for the analysis thread; may be empty
};

// Builds the speaker side (speaker driver with its mixer, and the analysis worker). The audio
// manager is complete without it when output is disabled, as for dictation.
class OutputSideFactory {
public:
    virtual ~OutputSideFactory() = default;
    virtual AudioResult<OutputSide> build(PlaybackParts playback, AnalysisParts analysis,
                                          const std::optional<std::string>& device, std::uint32_t rate) = 0;
};

struct AudioManagerDeps {
    // The system's audio devices; made on demand (after any sound server is up) when absent.
    std::function<orvane::Result<std::shared_ptr<orvane::platform::audio::AudioHost>>()> audio_host;
    std::shared_ptr<OutputSideFactory> output_side;
};

class AudioManager {
public:
    ~AudioManager();
    AudioManager(const AudioManager&) = delete;
    AudioManager& operator=(const AudioManager&) = delete;

    // Dummy drivers in place of devices; nothing ever feeds or drains them.
    static AudioResult<std::unique_ptr<AudioManager>> with_dummy_drivers(const AudioManagerConfig& config);

    AudioResult<void> start_all();
    void pause_all();
    AudioResult<void> start_output();
    void stop_playback();
    // Pushes into the primary playback ring up to the first full push.
    void queue_playback(std::span<const float> samples);
    // Channel events first, then one input level per completed window of R/10 metered samples.
    std::vector<AudioEvent> poll_events();

    std::optional<SampleRingConsumer> take_capture_consumer() { return std::exchange(capture_consumer_, std::nullopt); }
    void set_capture_consumer(SampleRingConsumer consumer) { capture_consumer_.emplace(std::move(consumer)); }
    void discard_captured() {
        if (capture_consumer_) capture_consumer_->discard_all();
    }

    bool running() const { return running_->load(); }
    bool has_input_driver() const { return input_driver_ != nullptr; }
    bool has_output_driver() const { return output_driver_ != nullptr; }
    bool flush_requested() const { return flush_playback_->load(); }
    std::uint32_t output_sample_rate() const { return output_sample_rate_; }

    // Test entry: a manager around the given drivers, with rings for the rest.
    static std::unique_ptr<AudioManager> from_drivers_for_test(std::unique_ptr<AudioDriver> output,
                                                               std::unique_ptr<AudioDriver> input,
                                                               std::optional<SampleRingConsumer> metering);

private:
    friend class AudioManagerBuilder;
    AudioManager() = default;

    std::optional<orvane::async::Receiver<AudioEvent>> events_;
    std::vector<float> level_window_;
    std::shared_ptr<std::atomic<bool>> running_ = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> second_flag_ = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<std::uint64_t>> played_frames_ = std::make_shared<std::atomic<std::uint64_t>>(0);
    std::shared_ptr<std::atomic<bool>> flush_playback_ = std::make_shared<std::atomic<bool>>(false);
    std::unique_ptr<AudioDriver> output_driver_;
    std::unique_ptr<AudioDriver> input_driver_;
    std::array<std::optional<SampleRingProducer>, 3> playback_;
    std::optional<SampleRingConsumer> capture_consumer_;
    std::optional<SampleRingConsumer> metering_consumer_;
    std::function<void()> stop_analysis_;
    std::unique_ptr<InputProcessingWorker> processing_worker_;
    std::uint32_t output_sample_rate_ = 24000;
};

class AudioManagerBuilder {
public:
    static AudioResult<std::unique_ptr<AudioManager>> build(const AudioManagerConfig& config,
                                                            AudioManagerDeps deps = {});

private:
    friend class AudioManager;
    static AudioResult<std::unique_ptr<AudioManager>> assemble(const AudioManagerConfig& config, AudioManagerDeps& deps,
                                                               bool dummy);
};

}  // namespace quor::audio
