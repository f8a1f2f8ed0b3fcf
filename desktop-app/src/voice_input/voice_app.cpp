#include "voice_input/voice_app.hpp"

#include "voice_input/pipeline_host.hpp"

#include "quor_voice_engine/asr/asr_engine.hpp"
#include "quor_voice_pipeline/dictation.hpp"

namespace orvane::voice_input {

Result<quor::voice::AsrEngineHandle> ConfiguredAsrEngineFactory::start(
    quor::voice::EngineCommandReceiver commands, quor::voice::EngineEventSender events) {
    auto started = quor::voice::create_asr_engine(executor_, config_, std::move(commands),
                                                  std::move(events), blocking_);
    if (started) post_commit_budget_ = started->post_commit_budget();
    return started;
}

TurnPipeline EngineDictationPipelines::build_dictation_pipeline(
    quor::pipeline::PipelineOptions options, quor::voice::AsrEngineConfig recognition) {
    // The engine is started while the pipeline is built, so the factory lives only this long.
    ConfiguredAsrEngineFactory factory(executor_, blocking_, std::move(recognition));
    auto pipeline = quor::pipeline::build_dictation_pipeline(executor_, std::move(options), factory);
    return TurnPipeline{std::move(pipeline), factory.post_commit_budget()};
}

void register_voice_manager_state(StateRegistry& registry) {
    registry.manage_new<VoiceInputManagerState>();
    registry.manage_new<VoiceEngineStatusState>();
    registry.manage_new<VoiceAsrRuntimeInfoState>();
    registry.manage_new<VoiceInputAudioCaptureState>();
}

void register_voice_latency_state(StateRegistry& registry) {
    registry.manage_new<VoiceLatencyTraces>();
}

VoiceApp make_voice_app(const StateRegistry& registry, Runtime& runtime, VoiceNeighbours n) {
    VoiceApp app;
    app.executor = runtime.executor();
    app.blocking = runtime.blocking_executor();
    app.runtime = &runtime;
    app.manager = registry.get<VoiceInputManagerState>();
    app.engine_status = registry.get<VoiceEngineStatusState>();
    app.latency = registry.get<VoiceLatencyTraces>();
    app.locale = registry.try_get<app_settings::Locale>();
    app.clock = n.clock ? n.clock : make_steady_voice_clock(app.executor);
    auto sink = n.sink ? n.sink : std::make_shared<ListenerVoiceEventSink>();
    auto surface = n.surface ? n.surface : std::make_shared<CountingVoiceSurface>(sink);
    auto keyboard_profiles = std::make_shared<UnmanagedKeyboardProfiles>();
    app.events = std::make_shared<VoiceEvents>(sink, surface, [keyboard_profiles](std::uint64_t g) {
        keyboard_profiles->post_keyboard_status_light_update(g);
    });
    app.voice_process =
        n.voice_process ? n.voice_process : std::make_shared<shortcut::InMemoryVoiceProcessQuery>();
    app.delivery = n.delivery ? n.delivery : std::make_shared<InMemoryVoiceDelivery>();
    app.shortcut_layer = n.shortcut_layer ? n.shortcut_layer : std::make_shared<NoShortcutLayer>();
    app.typing = n.typing ? n.typing : std::make_shared<NoTextTyping>();
    app.cloud_voice = n.cloud_voice ? n.cloud_voice : std::make_shared<UnavailableCloudVoice>();
    auto polish = std::make_shared<UnavailablePolish>();
    app.polish_context = n.polish_context ? n.polish_context : polish;
    app.polish_pipeline = n.polish_pipeline ? n.polish_pipeline : polish;
    app.personalization = std::make_shared<NoAsrPersonalization>();
    app.keyboard_profiles = keyboard_profiles;
    app.polish_records = std::make_shared<LoggingPolishRecordSink>();
    app.audio_input =
        n.audio_input
            ? n.audio_input
            : std::make_shared<FixedAudioInputPreference>(app_settings::AutomaticAudioInput{});
    app.keyboard_microphone = n.keyboard_microphone
                                  ? n.keyboard_microphone
                                  : std::make_shared<AbsentKeyboardMicrophone>(app.audio_input);
    app.pipelines = n.pipelines ? n.pipelines
                                : std::make_shared<EngineDictationPipelines>(
                                      app.executor, runtime.blocking_executor());
    app.startup_status = std::move(n.startup_status);
    // One system audio host serves the turns that follow one another (see SystemAudioHostKeeper).
    auto audio_hosts = std::make_shared<SystemAudioHostKeeper>(
        app.executor, SystemAudioHostKeeper::kDefaultIdle, [] { return platform::audio::make_system_audio_host(); });
    app.audio_deps.audio_host = [audio_hosts] { return audio_hosts->acquire(); };
    return app;
}

}  // namespace orvane::voice_input
