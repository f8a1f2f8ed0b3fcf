#pragma once

// The external audio host: feeds a running pipeline from an audio source that is not a system
// device (the voice keyboard's PCM session), through noise suppression and gain.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "base/runtime.hpp"
#include "quor_audio/input_processing.hpp"
#include "quor_voice_pipeline/local_audio.hpp"
#include "quor_voice_pipeline/runner.hpp"
#include "quor_voice_pipeline/types.hpp"

namespace quor::pipeline {

inline constexpr std::size_t kProcessedFrameCapacity = 16;

// Where the external host pulls its audio from. Called from one blocking-pool thread.
class ExternalAudioSource {
public:
    virtual ~ExternalAudioSource() = default;
    // A frame, nothing available now (nullopt), or an error.
    virtual PipelineResult<std::optional<AudioFrame>> next_frame() = 0;
};

struct ExternalAudioHostConfig {
    std::optional<std::filesystem::path> input_wav_capture_path;
    std::chrono::nanoseconds idle_poll_interval{2'000'000};
    float input_gain_db = 0.0f;
    bool start_active = false;
    bool emit_input_levels = true;
    bool noise_suppression = true;
};

// Noise suppression on mono input (created with the first frame's rate), then gain with a soft
// clip.
class ExternalInputProcessor {
public:
    ExternalInputProcessor(float gain_db, float gain_factor, bool noise_suppression)
        : gain_db_(gain_db), gain_factor_(gain_factor), noise_suppression_(noise_suppression) {}
    PipelineResult<AudioFrame> process(AudioFrame frame);

private:
    std::uint32_t rate_ = 0;
    std::optional<quor::audio::InputProcessor> suppressor_;
    float gain_db_;
    float gain_factor_;
    bool noise_suppression_;
};

class ExternalAudioHostHandle {
public:
    ExternalAudioHostHandle(Sender<PipelineCommand> commands, Receiver<LocalAudioHostEvent> events,
                            std::shared_ptr<std::atomic<bool>> active, std::shared_ptr<std::atomic<bool>> stopped)
        : commands_(std::move(commands)),
          events_(std::move(events)),
          active_(std::move(active)),
          stopped_(std::move(stopped)) {}
    ExternalAudioHostHandle(ExternalAudioHostHandle&& other) noexcept
        : commands_(std::exchange(other.commands_, std::nullopt)),
          events_(std::exchange(other.events_, std::nullopt)),
          active_(std::move(other.active_)),
          stopped_(std::move(other.stopped_)) {}
    ExternalAudioHostHandle& operator=(ExternalAudioHostHandle&&) = delete;
    ~ExternalAudioHostHandle();

    asio::awaitable<PipelineResult<void>> send_command(PipelineCommand command);
    asio::awaitable<std::optional<LocalAudioHostEvent>> next_event();
    // The event channel itself, for a caller that waits on it together with other channels.
    Receiver<LocalAudioHostEvent>* event_receiver() { return events_ ? &*events_ : nullptr; }
    std::optional<Sender<PipelineCommand>> command_sender() const { return commands_; }
    bool active() const { return active_->load(); }
    bool stopped() const { return stopped_->load(); }

private:
    std::optional<Sender<PipelineCommand>> commands_;
    std::optional<Receiver<LocalAudioHostEvent>> events_;
    std::shared_ptr<std::atomic<bool>> active_;
    std::shared_ptr<std::atomic<bool>> stopped_;
};

PipelineResult<ExternalAudioHostHandle> spawn_external_audio_host(orvane::Runtime& runtime, PipelineHandle pipeline,
                                                                  std::unique_ptr<ExternalAudioSource> source,
                                                                  ExternalAudioHostConfig config);

}  // namespace quor::pipeline
