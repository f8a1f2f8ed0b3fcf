#include "voice_input/voice_app.hpp"

#include <cstdio>
#include <cstdlib>

#include "voice_input/pipeline_host.hpp"
#include "base/utf8.hpp"

#include "quor_voice_engine/asr/asr_engine.hpp"
#include "quor_voice_pipeline/dictation.hpp"

namespace orvane::voice_input {

Result<quor::voice::AsrEngineHandle> ConfiguredAsrEngineFactory::start(quor::voice::EngineCommandReceiver commands,
                                                                       quor::voice::EngineEventSender events) {
    auto started =
        quor::voice::create_asr_engine(executor_, config_, std::move(commands), std::move(events), blocking_);
    if (started) post_commit_budget_ = started->post_commit_budget();
    return started;
}

TurnPipeline EngineDictationPipelines::build_dictation_pipeline(quor::pipeline::PipelineOptions options,
                                                                quor::voice::AsrEngineConfig recognition) {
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

void register_voice_latency_state(StateRegistry& registry) { registry.manage_new<VoiceLatencyTraces>(); }

std::shared_ptr<VoiceEvents> make_voice_events(std::shared_ptr<VoiceEventSink> sink,
                                               std::shared_ptr<shortcut::VoiceSurface> surface,
                                               std::shared_ptr<KeyboardProfileHooks> keyboard_profiles) {
    return std::make_shared<VoiceEvents>(std::move(sink), std::move(surface),
                                         [keyboard_profiles = std::move(keyboard_profiles)](std::uint64_t g) {
                                             keyboard_profiles->post_keyboard_status_light_update(g);
                                         });
}

VoiceApp make_voice_app(const StateRegistry& registry, Runtime& runtime, VoiceNeighbours n) {
    if (!n.voice_process || !n.delivery || !n.shortcut_layer || !n.typing || !n.cloud_voice || !n.sink || !n.surface ||
        !n.audio_input || !n.keyboard_microphone || !n.pipelines || !n.polish_context || !n.polish_pipeline ||
        !n.personalization || !n.keyboard_profiles || !n.polish_records || !n.clock || !n.endpoint_turns) {
        std::fprintf(stderr, "voice app: a required neighbour is missing\n");
        std::abort();
    }
    VoiceApp app;
    app.executor = runtime.executor();
    app.blocking = runtime.blocking_executor();
    app.runtime = &runtime;
    app.manager = registry.get<VoiceInputManagerState>();
    app.engine_status = registry.get<VoiceEngineStatusState>();
    app.latency = registry.get<VoiceLatencyTraces>();
    app.audio_capture = registry.get<VoiceInputAudioCaptureState>();
    app.capture_root = std::move(n.capture_root);
    // The registry is the program's own and outlives every voice turn.
    app.interface_locale = [&registry] { return app_settings::current_locale_snapshot(registry); };
    app.clock = std::move(n.clock);
    app.events = make_voice_events(n.sink, n.surface, n.keyboard_profiles);
    app.endpoint_turns = std::move(n.endpoint_turns);
    app.voice_process = std::move(n.voice_process);
    app.delivery = std::move(n.delivery);
    app.shortcut_layer = std::move(n.shortcut_layer);
    app.typing = std::move(n.typing);
    app.cloud_voice = std::move(n.cloud_voice);
    app.polish_context = std::move(n.polish_context);
    app.polish_pipeline = std::move(n.polish_pipeline);
    app.personalization = std::move(n.personalization);
    app.keyboard_profiles = std::move(n.keyboard_profiles);
    app.polish_records = std::move(n.polish_records);
    app.audio_input = std::move(n.audio_input);
    app.keyboard_microphone = std::move(n.keyboard_microphone);
    app.pipelines = std::move(n.pipelines);
    app.startup_status = std::move(n.startup_status);
    // One system audio host serves the turns that follow one another (see SystemAudioHostKeeper).
    auto audio_hosts = std::make_shared<SystemAudioHostKeeper>(
        app.executor, SystemAudioHostKeeper::kDefaultIdle, [] { return platform::audio::make_system_audio_host(); });
    app.audio_deps.audio_host = [audio_hosts] { return audio_hosts->acquire(); };
    app.pre_roll = make_microphone_pre_roll(app);
    return app;
}

bool keyboard_microphone_identity_eq(const KeyboardMicrophoneIdentity& a, const KeyboardMicrophoneIdentity& b) {
    return utf8::ascii_case_equal(a.peripheral_uuid, b.peripheral_uuid) &&
           utf8::ascii_case_equal(a.service_uuid, b.service_uuid);
}

}  // namespace orvane::voice_input
