#include "commands/voice_params.hpp"

#include <nlohmann/json.hpp>

#include "base/json/record.hpp"
#include "base/utf8.hpp"

namespace orvane::voice_input {
// The shared enumerations, described here for the records of this file.
BOOST_DESCRIBE_ENUM(VoiceAudioSource, local, remote)
inline json::EnumSpec json_spec(const VoiceAudioSource*) { return json::EnumSpec("VoiceAudioSource"); }
BOOST_DESCRIBE_ENUM(VoiceDuplex, half, full)
inline json::EnumSpec json_spec(const VoiceDuplex*) { return json::EnumSpec("VoiceDuplex"); }
}  // namespace orvane::voice_input

namespace orvane::commands {

BOOST_DESCRIBE_ENUM(VoiceInteractionMode, push_to_talk, wake_word)
inline json::EnumSpec json_spec(const VoiceInteractionMode*) { return json::EnumSpec("VoiceInteractionMode"); }

BOOST_DESCRIBE_STRUCT(VoiceStartParams, (),
                      (source_window, mode, activation, audio_source, asr_model, audio_format, sample_rate, channels,
                       interaction, duplex, barge_in, aec, wake_word))
inline json::RecordSpec json_spec(const VoiceStartParams*) {
    return json::RecordSpec("VoiceStartParams")
        .field("mode", {.defaulted = true})
        .field("activation", {.defaulted = true})
        .field("audio_source", {.defaulted = true})
        .field("asr_model", {.defaulted = true})
        .field("audio_format", {.defaulted = true})
        .field("sample_rate", {.defaulted = true})
        .field("channels", {.defaulted = true})
        .field("interaction", {.defaulted = true})
        .field("duplex", {.defaulted = true})
        .field("barge_in", {.aliases = {"bargeIn"}, .defaulted = true})
        .field("aec", {.defaulted = true})
        .field("wake_word", {.aliases = {"wakeWord"}, .defaulted = true});
}

BOOST_DESCRIBE_STRUCT(HalfDuplexPolicy, (), (kws_enabled))
inline json::RecordSpec json_spec(const HalfDuplexPolicy*) {
    return json::RecordSpec("HalfDuplexPolicy").field("kws_enabled", {.aliases = {"kwsEnabled"}, .defaulted = true});
}

BOOST_DESCRIBE_STRUCT(VoiceDevicePolicy, (), (duplex, half_duplex))
inline json::RecordSpec json_spec(const VoiceDevicePolicy*) {
    return json::RecordSpec("VoiceDevicePolicy")
        .field("duplex", {.defaulted = true})
        .field("half_duplex", {.aliases = {"halfDuplex"}, .defaulted = true});
}

BOOST_DESCRIBE_STRUCT(VoiceConfigurePolicyParams, (), (policy, source_window))
inline json::RecordSpec json_spec(const VoiceConfigurePolicyParams*) {
    return json::RecordSpec("VoiceConfigurePolicyParams")
        .field("source_window", {.aliases = {"sourceWindow"}, .defaulted = true});
}

BOOST_DESCRIBE_STRUCT(VoiceUpdateInteractionParams, (),
                      (session_id, source_window, interaction, duplex, barge_in, aec, wake_word))
inline json::RecordSpec json_spec(const VoiceUpdateInteractionParams*) {
    return json::RecordSpec("VoiceUpdateInteractionParams")
        .field("session_id", {.aliases = {"sessionId"}, .defaulted = true})
        .field("source_window", {.aliases = {"sourceWindow"}, .defaulted = true})
        .field("interaction", {.defaulted = true})
        .field("duplex", {.defaulted = true})
        .field("barge_in", {.aliases = {"bargeIn"}, .defaulted = true})
        .field("aec", {.defaulted = true})
        .field("wake_word", {.aliases = {"wakeWord"}, .defaulted = true});
}

BOOST_DESCRIBE_STRUCT(LlmPolishParams, (), (text, template_id))
inline json::RecordSpec json_spec(const LlmPolishParams*) { return json::RecordSpec("LlmPolishParams"); }

namespace {

// The two records whose keys are spread over embedded parts are read from objects only.
Result<void> require_object(const nlohmann::json& params, std::string_view record) {
    if (params.is_array()) return fail("invalid type: sequence, expected struct " + std::string(record));
    return {};
}

}  // namespace

Result<VoiceStartParams> decode_voice_start_params(const nlohmann::json& params) {
    ORVANE_TRY(require_object(params, "VoiceStartParams"));
    return json::from_value<VoiceStartParams>(params);
}

Result<VoiceStopParams> decode_voice_stop_params(const nlohmann::json& params) {
    return voice_input::voice_stop_params_from_value(params);
}

Result<VoiceConfigurePolicyParams> decode_voice_configure_policy_params(const nlohmann::json& params) {
    return json::from_value<VoiceConfigurePolicyParams>(params);
}

Result<VoiceUpdateInteractionParams> decode_voice_update_interaction_params(const nlohmann::json& params) {
    ORVANE_TRY(require_object(params, "VoiceUpdateInteractionParams"));
    return json::from_value<VoiceUpdateInteractionParams>(params);
}

Result<LlmPolishParams> decode_llm_polish_params(const nlohmann::json& params) {
    return json::from_value<LlmPolishParams>(params);
}

Result<void> validate_remote_voice_stream_request(const VoiceStartParams& params) {
    if (utf8::trim_white_space(params.source_window).empty()) return fail("source_window is required");
    if (params.audio_format != "pcm_f32le") return fail("unsupported audio_format: " + params.audio_format);
    if (params.sample_rate != 16000) return fail("unsupported sample_rate: " + std::to_string(params.sample_rate));
    if (params.channels != 1) return fail("unsupported channels: " + std::to_string(params.channels));
    return {};
}

std::string_view voice_audio_source_log_name(VoiceAudioSource source) {
    return source == VoiceAudioSource::local ? "Local" : "Remote";
}
std::string_view voice_duplex_log_name(VoiceDuplex duplex) { return duplex == VoiceDuplex::half ? "Half" : "Full"; }
std::string_view voice_interaction_log_name(VoiceInteractionMode mode) {
    return mode == VoiceInteractionMode::push_to_talk ? "PushToTalk" : "WakeWord";
}

}  // namespace orvane::commands
