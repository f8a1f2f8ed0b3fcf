#pragma once

// The shared state of voice input: the manager that holds at most one active voice session, the
// session record, the engine's status, the error of voice operations, and `VoiceApp`, the set of
// shared objects and neighbours every voice operation reaches.

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app_settings/app_settings.hpp"
#include "base/async/async_mutex.hpp"
#include "base/runtime.hpp"
#include "delivery/gate.hpp"
#include "quor_voice_pipeline/local_audio.hpp"
#include "quor_voice_pipeline/types.hpp"
#include "shortcut/voice_seams.hpp"
#include "voice_input/cloud_voice_runtime.hpp"
#include "voice_input/events.hpp"
#include "voice_input/seams.hpp"
#include "voice_input/voice_clock.hpp"
#include "voice_input/voice_forms.hpp"
#include "voice_input/voice_latency.hpp"

namespace orvane::voice_input {

namespace asio = boost::asio;
using quor::pipeline::PipelineCommand;
using quor::pipeline::PipelineEvent;
using HostCommandSender = async::Sender<PipelineCommand>;
inline constexpr std::size_t kSessionCommandCapacity = 64;

inline constexpr std::string_view kEngineNotInitialized = "Voice engine not initialized";
inline constexpr std::string_view kActiveForAnotherClient = "Voice input is already active for another client";

class VoiceInputOperationError {
public:
    enum class Kind : std::uint8_t { cancelled, superseded, failed };
    static VoiceInputOperationError cancelled() { return {Kind::cancelled, {}}; }
    static VoiceInputOperationError superseded() { return {Kind::superseded, {}}; }
    static VoiceInputOperationError failed(std::string text) { return {Kind::failed, std::move(text)}; }
    Kind kind() const { return kind_; }
    // "Voice input operation cancelled", "Voice input operation superseded", or the text.
    std::string display() const;
    bool operator==(const VoiceInputOperationError&) const = default;

private:
    VoiceInputOperationError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
    Kind kind_;
    std::string text_;
};

// Wakes whoever waits on a session (a stop) when its turn has a result or an error, and when the
// session record is dropped.
class TurnNotifier {
public:
    ~TurnNotifier() { notify(); }
    void watch(WakeSender wake) {
        std::lock_guard lock(mutex_);
        watchers_.push_back(std::move(wake));
    }
    void notify() {
        std::lock_guard lock(mutex_);
        for (auto& w : watchers_) (void)w.try_send(Wake{});
    }

private:
    std::mutex mutex_;
    std::vector<WakeSender> watchers_;
};

struct ActiveVoiceSession {
    std::optional<std::uint64_t> voice_process_generation;
    std::optional<std::uint64_t> lease_revision;
    std::optional<std::uint64_t> surface_generation;
    std::string session_id;
    std::string source_window;
    std::optional<std::string> client_id;
    std::optional<std::string> partial_text;
    std::optional<std::string> asr_final_text;  // the committed transcript of the turn
    std::optional<std::string> segment_final_text;
    // What the turn shows now: the text of its latest partial or closed sentence (each is the
    // whole turn so far), the closed sentences and the words still pending after them.
    std::optional<std::string> shown_text;
    std::optional<std::string> polished_text;
    std::optional<std::string> error_text;
    std::optional<std::string> endpoint_text;
    std::optional<PreparedPolishContext> prepared_polish;
    std::shared_ptr<std::atomic<bool>> cancel_flag = std::make_shared<std::atomic<bool>>(false);
    std::optional<HostCommandSender> host_commands;
    // The recognition service's own post-commit budget, known once the pipeline is built.
    std::chrono::milliseconds post_commit_budget = quor::voice::kPostCommitDeadline;
    std::function<void()> completion_task;  // aborts the pending endpoint commit
    VoiceAudioSource audio_source = VoiceAudioSource::local;
    bool endpoint_managed = false;
    bool completion_claimed = false;
    bool deliver_on_auto_complete = false;
    // The polish stop committed the capture and left the turn to its pipeline: the result is
    // handed on as that stop hands it (kept for confirmation unless bound for an agent
    // conversation).
    bool polish_committed_by_stop = false;
    std::shared_ptr<TurnNotifier> turn_notifier = std::make_shared<TurnNotifier>();

    delivery::DeliveryGate delivery_gate() const {
        return {voice_process_generation, lease_revision, surface_generation};
    }
};

struct VoiceInputManager {
    std::optional<ActiveVoiceSession> active;
};

// Absent until the engine is initialised.
class VoiceInputManagerState final : public async::AsyncLocked<std::optional<VoiceInputManager>> {};
class VoiceEngineStatusState final : public async::AsyncLocked<VoiceEngineStatus> {};
// Registered empty; nothing reads or fills it yet.
struct VoiceAsrRuntimeInfo {};
class VoiceAsrRuntimeInfoState final : public async::AsyncLocked<std::optional<VoiceAsrRuntimeInfo>> {};
// The output folder of transcription audio capture; empty: capture off.
class VoiceInputAudioCaptureState {
public:
    std::optional<std::string> output_directory() const {
        std::lock_guard lock(mutex_);
        return directory_;
    }
    // Switches capture off.
    void clear() {
        std::lock_guard lock(mutex_);
        directory_.reset();
    }

private:
    mutable std::mutex mutex_;
    std::optional<std::string> directory_;
};

// Hands a starting turn's command sender to the active session when it is still the session `id`
// (compared byte for byte): the sender the session held before is released and `sender` kept;
// true then. Otherwise `sender` is released and the answer is false. The caller holds the manager,
// so nothing else changes the session meanwhile; a caller that passes a copy keeps its own.
bool attach_turn_handle_if_id_matches(std::optional<ActiveVoiceSession>& active, std::string_view id,
                                      HostCommandSender sender);

// Two starts have the same owner when their clients and source windows are equal.
bool same_voice_owner(const ActiveVoiceSession& session, const std::optional<std::string>& client_id,
                      const std::string& source_window);

class MicrophonePreRoll;     // defined in voice_input/microphone_pre_roll.hpp
class EndpointTurnDelivery;  // defined in voice_input/auto_complete.hpp

// Builds the dictation pipeline of one turn over the recognition settings.
class DictationPipelineBuilder {
public:
    virtual ~DictationPipelineBuilder() = default;
    virtual TurnPipeline build_dictation_pipeline(quor::pipeline::PipelineOptions options,
                                                  quor::voice::AsrEngineConfig recognition) = 0;
};

// The start-up service "voice_engine" in the start-up service registry.
using StartupStatusFn = std::function<void(bool ready, std::optional<std::string> detail)>;

// Everything a voice operation reaches: the shared state and the neighbours.
struct VoiceApp {
    asio::any_io_executor executor;
    std::optional<asio::any_io_executor> blocking;
    std::shared_ptr<VoiceInputManagerState> manager;
    std::shared_ptr<VoiceEngineStatusState> engine_status;
    std::shared_ptr<VoiceLatencyTraces> latency;
    std::shared_ptr<VoiceClock> clock;
    std::shared_ptr<VoiceEvents> events;
    std::shared_ptr<shortcut::VoiceProcessQuery> voice_process;
    std::shared_ptr<delivery::VoiceDelivery> delivery;
    std::shared_ptr<ShortcutLayerRelease> shortcut_layer;
    std::shared_ptr<TextTyping> typing;
    std::shared_ptr<CloudVoiceRuntime> cloud_voice;
    std::shared_ptr<PolishContextSource> polish_context;
    std::shared_ptr<PolishPipelineFactory> polish_pipeline;
    std::shared_ptr<AsrPersonalization> personalization;
    std::shared_ptr<KeyboardProfileHooks> keyboard_profiles;
    std::shared_ptr<PolishRecordSink> polish_records;
    std::shared_ptr<KeyboardMicrophone> keyboard_microphone;
    std::shared_ptr<AudioInputPreference> audio_input;
    // The interface language at this moment; unset, or none given: the program has no Locale.
    std::function<std::optional<std::string>()> interface_locale;
    std::shared_ptr<DictationPipelineBuilder> pipelines;
    // Where a turn that ended by itself is delivered and finished: the program's turn end, the same
    // one its voice turns finish every other turn with. Null: an auto-completed turn is only
    // announced.
    std::shared_ptr<EndpointTurnDelivery> endpoint_turns;
    // Transcription audio capture: its switch, and the only folder its files may go under.
    std::shared_ptr<VoiceInputAudioCaptureState> audio_capture;
    std::optional<std::filesystem::path> capture_root;
    quor::audio::AudioManagerDeps audio_deps;  // the local host's audio drivers
    // The system microphone opened at a voice shortcut's press; none: it opens with the turn.
    std::shared_ptr<MicrophonePreRoll> pre_roll;
    Runtime* runtime = nullptr;  // the external host's blocking pool
    StartupStatusFn startup_status;

    shortcut::VoiceSurface& surface() const { return events->surface(); }
    void mark(std::string_view session_id, std::string_view stage, std::string detail_json, bool once,
              bool finish) const {
        record_voice_latency_mark(*latency, *clock, events->sink(), session_id, stage, std::move(detail_json), once,
                                  finish);
    }
};

// The manager's lock (an async lock that cannot fail short of a broken runtime).
asio::awaitable<VoiceInputManagerState::Guard> lock_manager(const VoiceApp& app);

enum class ClearForRetryOutcome : std::uint8_t { no_active_session, other_operation, not_terminal, cleared };

// Removes a finished local session before a shortcut starts the same voice process again.
asio::awaitable<ClearForRetryOutcome> clear_terminal_voice_session_for_retry(
    const VoiceApp& app, std::string source_window, std::optional<std::uint64_t> voice_process_generation);

}  // namespace orvane::voice_input
