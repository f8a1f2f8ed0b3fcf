#pragma once

// The local audio host: connects a running pipeline to the system microphone (and speaker)
// through an audio manager. It takes over the pipeline handle; the caller then sends commands to
// the host and receives the pipeline's events, input levels and host errors from it.

#include <boost/asio/any_io_executor.hpp>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <functional>
#include <utility>
#include <variant>

#include "quor_audio/manager.hpp"
#include "quor_voice_pipeline/runner.hpp"
#include "quor_voice_pipeline/types.hpp"

namespace quor::pipeline {

inline constexpr std::size_t kHostCommandCapacity = 128;
inline constexpr std::size_t kHostEventCapacity = 256;

struct LocalAudioHostConfig {
    std::string source_label = "local";
    std::optional<std::string> input_device;
    std::optional<std::string> output_device;
    std::optional<std::filesystem::path> input_wav_capture_path;
    std::uint64_t mic_chunk_samples = 512;
    std::uint32_t input_sample_rate = 16000;
    std::uint32_t output_sample_rate = 24000;
    bool capture_enabled = true;
    bool start_listening = false;
    bool listen_while_busy = false;
    bool playback_enabled = true;
    bool emit_input_levels = true;
    bool noise_suppression = false;
    bool low_voice = false;
    bool use_dummy_drivers = false;
};

namespace host_event {
struct Pipeline {
    PipelineEvent event;
};
struct InputLevel {
    float level = 0.0f;
};
struct Error {
    std::string message;
};
}  // namespace host_event
using LocalAudioHostEvent = std::variant<host_event::Pipeline, host_event::InputLevel, host_event::Error>;

// The caller's side of an audio host. Dropping it asks the host to cancel the turn and shut the
// pipeline down; capture stops even when those requests find no room in the command channel.
class LocalAudioHostHandle {
public:
    LocalAudioHostHandle(Sender<PipelineCommand> commands, Receiver<LocalAudioHostEvent> events,
                         std::function<void()> on_drop)
        : commands_(std::move(commands)), events_(std::move(events)), on_drop_(std::move(on_drop)) {}
    LocalAudioHostHandle(LocalAudioHostHandle&& other) noexcept
        : commands_(std::exchange(other.commands_, std::nullopt)),
          events_(std::exchange(other.events_, std::nullopt)),
          on_drop_(std::exchange(other.on_drop_, nullptr)) {}
    LocalAudioHostHandle& operator=(LocalAudioHostHandle&&) = delete;
    ~LocalAudioHostHandle();

    // Waits for room; "pipeline command channel closed" once the host has ended.
    asio::awaitable<PipelineResult<void>> send_command(PipelineCommand command);
    // Nothing once every task of the host is gone.
    asio::awaitable<std::optional<LocalAudioHostEvent>> next_event();
    // The event channel itself, for a caller that waits on it together with other channels.
    Receiver<LocalAudioHostEvent>* event_receiver() { return events_ ? &*events_ : nullptr; }
    // A further sender of the command channel, as the session keeps to commit or cancel.
    std::optional<Sender<PipelineCommand>> command_sender() const { return commands_; }

private:
    std::optional<Sender<PipelineCommand>> commands_;
    std::optional<Receiver<LocalAudioHostEvent>> events_;
    std::function<void()> on_drop_;
};

// Whether microphone audio flows, from the activation byte (1 = on) and the turn state: always
// while a turn takes audio (1), when idle (0) only while active, and while busy (2 to 4) only
// while active and configured to listen while busy.
bool microphone_gate_open(std::uint8_t activation, std::uint8_t turn_state, bool listen_while_busy);

PipelineResult<LocalAudioHostHandle> spawn_local_audio_host(const asio::any_io_executor& executor,
                                                            PipelineHandle pipeline, LocalAudioHostConfig config,
                                                            quor::audio::AudioManagerDeps deps = {});

// The host's devices opened and started with `config`'s settings, before any pipeline exists: the
// capture ring keeps what the microphone takes from now on. None when `config` wants no device.
PipelineResult<std::unique_ptr<quor::audio::AudioManager>> open_local_audio_devices(
    const LocalAudioHostConfig& config, quor::audio::AudioManagerDeps deps = {});

// The host over devices already opened (by `open_local_audio_devices` with the same settings):
// what they captured before is the start of the turn, sent first once the gate opens.
PipelineResult<LocalAudioHostHandle> spawn_local_audio_host_over(const asio::any_io_executor& executor,
                                                                 PipelineHandle pipeline, LocalAudioHostConfig config,
                                                                 std::unique_ptr<quor::audio::AudioManager> opened);

}  // namespace quor::pipeline
