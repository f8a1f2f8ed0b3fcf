#pragma once

// Between a running session and its pipeline: the audio hosts (the system microphone, or the
// voice keyboard's microphone through the external host), the choice between them, and the one
// loop per session that forwards the session's commands and hands each pipeline event to the
// event handling.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/audio_device.hpp"

#include "quor_voice_pipeline/local_audio.hpp"
#include "voice_input/microphone_pre_roll.hpp"
#include "voice_input/pipeline_events.hpp"
#include "voice_input/state.hpp"

namespace orvane::voice_input {

using quor::pipeline::LocalAudioHostEvent;

// A session's audio host: takes pipeline commands, yields relayed events, levels and its errors.
class AudioHost {
public:
    virtual ~AudioHost() = default;
    // Waits for room; "pipeline command channel closed" once the host has ended.
    virtual asio::awaitable<quor::pipeline::PipelineResult<void>> send_command(PipelineCommand command) = 0;
    // Null once the host has no event channel.
    virtual async::Receiver<LocalAudioHostEvent>* event_receiver() = 0;
};

// The system's audio devices, kept from one turn to the next. Opening the sound system (PortAudio
// over ALSA and its plugins) for every turn and closing it after left about 12 kB behind each
// time, so the memory of the program grew with every dictation. A host is kept while turns follow
// one another and let go once none has started for `idle`; a device plugged in meanwhile is seen
// by the first turn after such a pause.
class SystemAudioHostKeeper : public std::enable_shared_from_this<SystemAudioHostKeeper> {
public:
    using MakeHost = std::function<Result<std::shared_ptr<platform::audio::AudioHost>>()>;
    static constexpr std::chrono::seconds kDefaultIdle{60};

    SystemAudioHostKeeper(asio::any_io_executor executor, std::chrono::milliseconds idle, MakeHost make);

    // The kept host, or a new one (kept only when it could be made); starts the idle wait afresh.
    Result<std::shared_ptr<platform::audio::AudioHost>> acquire();
    bool holds_host() const;

private:
    void release_if_idle(std::uint64_t acquired);

    asio::any_io_executor executor_;
    std::chrono::milliseconds idle_;
    MakeHost make_;
    mutable std::mutex mutex_;
    std::shared_ptr<platform::audio::AudioHost> host_;
    std::uint64_t acquisitions_ = 0;
};

// The settings of the local host on the system microphone: `input_device` names a capture device
// (absent: the default one).
quor::pipeline::LocalAudioHostConfig system_microphone_host_config(std::optional<std::string> input_device,
                                                                   std::optional<std::filesystem::path> capture_target);

// The local host on the system microphone, over `opened` when the microphone was opened ahead of
// the turn for the same device (its capture is then the turn's first audio), else over devices it
// opens. Fails with "start local audio pipeline host: " + the pipeline error.
std::expected<std::unique_ptr<AudioHost>, std::string> start_local_audio_host(
    const VoiceApp& app, quor::pipeline::PipelineHandle pipeline, std::optional<std::string> input_device,
    std::optional<std::filesystem::path> capture_target, MicrophonePreRoll::Devices opened = nullptr);

// The pre-roll of `app`, opening the system microphone with the local host's settings.
std::shared_ptr<MicrophonePreRoll> make_microphone_pre_roll(const VoiceApp& app);

// At the press of `action_id`'s shortcut: opens the microphone its turn would record from, when
// that is a system microphone known without a keyboard discovery (a voice keyboard's microphone
// opens with its turn).
void warm_microphone_for_shortcut(const VoiceApp& app, const std::string& action_id);
// The press turned out to start no turn: what its microphone kept is closed unheard.
void drop_microphone_pre_roll(const VoiceApp& app, std::string_view reason);

// The external host fed by the frame source of `input`, which the host keeps until it ends. Fails
// with "start keyboard audio pipeline host: " + the error (the input is dropped).
std::expected<std::unique_ptr<AudioHost>, std::string> start_external_audio_host(
    const VoiceApp& app, quor::pipeline::PipelineHandle pipeline, std::unique_ptr<KeyboardMicrophoneInput> input,
    std::optional<std::filesystem::path> capture_target = std::nullopt);

// Chooses and starts the audio host of a local-audio session. `cancel_flag` is the start's.
asio::awaitable<std::expected<std::unique_ptr<AudioHost>, std::string>> select_audio_host(
    VoiceApp app, ManagedShortcutSource managed_source, quor::pipeline::PipelineHandle pipeline, std::string session_id,
    std::shared_ptr<std::atomic<bool>> cancel_flag);

// The loop of a session whose audio a page pushes: runs detached until the pipeline ends, the
// session lets go of its command channel, or a shutdown is forwarded.
void spawn_pipeline_event_loop(VoiceApp app, quor::pipeline::PipelineHandle pipeline,
                               async::Receiver<PipelineCommand> commands, PipelineEventContext context,
                               std::optional<PipelinePolishTracker> tracker);

// The loop of a session with an audio host; also relays the host's input levels.
void spawn_audio_host_loop(VoiceApp app, std::unique_ptr<AudioHost> host, async::Receiver<PipelineCommand> commands,
                           PipelineEventContext context, std::optional<PipelinePolishTracker> tracker);

}  // namespace orvane::voice_input
