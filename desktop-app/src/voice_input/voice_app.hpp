#pragma once

// The voice input's place in the program: its shared objects in the managed-state registry, the
// real dictation pipeline over the speech engine, and the assembly of `VoiceApp` from what the
// program has.

#include <memory>

#include "base/runtime.hpp"
#include "base/state_registry.hpp"
#include "quor_voice_pipeline/asr_node.hpp"
#include "voice_input/state.hpp"

namespace orvane::voice_input {

// Starts the speech engine of one turn for its recognition settings. A refusal (a vendor this
// program does not carry) becomes the turn's "ASR error: ..." text.
class ConfiguredAsrEngineFactory final : public quor::pipeline::AsrEngineFactory {
public:
    ConfiguredAsrEngineFactory(asio::any_io_executor executor, std::optional<asio::any_io_executor> blocking,
                               quor::voice::AsrEngineConfig config)
        : executor_(std::move(executor)), blocking_(std::move(blocking)), config_(std::move(config)) {}
    Result<quor::voice::AsrEngineHandle> start(quor::voice::EngineCommandReceiver commands,
                                               quor::voice::EngineEventSender events) override;
    // The post-commit budget of the engine last started; the shortest one before any start.
    std::chrono::milliseconds post_commit_budget() const { return post_commit_budget_; }

private:
    asio::any_io_executor executor_;
    std::optional<asio::any_io_executor> blocking_;
    quor::voice::AsrEngineConfig config_;
    std::chrono::milliseconds post_commit_budget_ = quor::voice::kPostCommitDeadline;
};

// The dictation pipeline over the real speech engine.
class EngineDictationPipelines final : public DictationPipelineBuilder {
public:
    EngineDictationPipelines(asio::any_io_executor executor, std::optional<asio::any_io_executor> blocking)
        : executor_(std::move(executor)), blocking_(std::move(blocking)) {}
    TurnPipeline build_dictation_pipeline(quor::pipeline::PipelineOptions options,
                                          quor::voice::AsrEngineConfig recognition) override;

private:
    asio::any_io_executor executor_;
    std::optional<asio::any_io_executor> blocking_;
};

// The voice objects of the managed-state registry, in their start-up rows.
void register_voice_manager_state(StateRegistry& registry);  // rows 1 to 4
void register_voice_latency_state(StateRegistry& registry);  // row 30

// The neighbours `make_voice_app` cannot find in the registry. Every one is required: the program
// gives each, and a test its double.
struct VoiceNeighbours {
    std::shared_ptr<shortcut::VoiceProcessQuery> voice_process;
    std::shared_ptr<delivery::VoiceDelivery> delivery;
    std::shared_ptr<ShortcutLayerRelease> shortcut_layer;
    std::shared_ptr<TextTyping> typing;
    std::shared_ptr<CloudVoiceRuntime> cloud_voice;
    std::shared_ptr<VoiceEventSink> sink;
    std::shared_ptr<shortcut::VoiceSurface> surface;
    std::shared_ptr<AudioInputPreference> audio_input;
    std::shared_ptr<KeyboardMicrophone> keyboard_microphone;
    std::shared_ptr<DictationPipelineBuilder> pipelines;
    // Polishing's context and pipeline.
    std::shared_ptr<PolishContextSource> polish_context;
    std::shared_ptr<PolishPipelineFactory> polish_pipeline;
    std::shared_ptr<AsrPersonalization> personalization;
    std::shared_ptr<KeyboardProfileHooks> keyboard_profiles;
    std::shared_ptr<PolishRecordSink> polish_records;
    std::shared_ptr<VoiceClock> clock;
    // Where a turn that ended by itself is delivered and finished (the program's turn end).
    std::shared_ptr<EndpointTurnDelivery> endpoint_turns;
    StartupStatusFn startup_status;
    // The data folder's capture subfolder; none: no session is ever captured.
    std::optional<std::filesystem::path> capture_root;
};

// The voice core's events over `sink` and `surface`, with the voice keyboard's status light posted
// on every report of a turn: the voice core's own, and those of the turn end made before it.
std::shared_ptr<VoiceEvents> make_voice_events(std::shared_ptr<VoiceEventSink> sink,
                                               std::shared_ptr<shortcut::VoiceSurface> surface,
                                               std::shared_ptr<KeyboardProfileHooks> keyboard_profiles);

// `registry` must hold the voice rows; the executor is the runtime's, the engine's blocking
// calls use the runtime's blocking pool.
VoiceApp make_voice_app(const StateRegistry& registry, Runtime& runtime, VoiceNeighbours neighbours);

}  // namespace orvane::voice_input
