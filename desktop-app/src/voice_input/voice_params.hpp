#pragma once

// The parameter records of the in-app voice and polish procedures, decoded from the JSON value a
// page sends: keys in snake_case with the few camelCase aliases listed per field, defaults for the
// fields that have them, unknown keys ignored, and the reader's own error texts; and the checks the
// in-app dispatcher makes with them before a method runs.

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "surfaces/rpc.hpp"
#include "voice_input/voice_forms.hpp"

namespace orvane::voice_input {

enum class VoiceInteractionMode : std::uint8_t { push_to_talk, wake_word };

// "voice.start": an object only. The audio format and interaction keys stand beside the others.
struct VoiceStartParams {
    std::string source_window;
    std::string mode = "voice";
    std::string activation = "ptt";
    VoiceAudioSource audio_source = VoiceAudioSource::local;
    std::optional<std::string> asr_model;
    // the audio format
    std::string audio_format = "pcm_f32le";
    std::uint32_t sample_rate = 16000;
    std::uint16_t channels = 1;
    // the interaction
    VoiceInteractionMode interaction = VoiceInteractionMode::push_to_talk;
    VoiceDuplex duplex = VoiceDuplex::half;
    bool barge_in = false;
    bool aec = false;
    std::optional<std::string> wake_word;
};

struct HalfDuplexPolicy {
    bool kws_enabled = false;
};

struct VoiceDevicePolicy {
    VoiceDuplex duplex = VoiceDuplex::half;
    HalfDuplexPolicy half_duplex;
};

struct VoiceConfigurePolicyParams {
    VoiceDevicePolicy policy;
    std::optional<std::string> source_window;
};

// "voice.interaction.update": an object only; the interaction keys stand beside the others.
struct VoiceUpdateInteractionParams {
    std::optional<std::string> session_id;
    std::optional<std::string> source_window;
    VoiceInteractionMode interaction = VoiceInteractionMode::push_to_talk;
    VoiceDuplex duplex = VoiceDuplex::half;
    bool barge_in = false;
    bool aec = false;
    std::optional<std::string> wake_word;
};

struct LlmPolishParams {
    std::string text;
    std::string template_id;
};

Result<VoiceStartParams> decode_voice_start_params(const nlohmann::json& params);
Result<VoiceStopParams> decode_voice_stop_params(const nlohmann::json& params);
Result<VoiceConfigurePolicyParams> decode_voice_configure_policy_params(const nlohmann::json& params);
Result<VoiceUpdateInteractionParams> decode_voice_update_interaction_params(const nlohmann::json& params);
Result<LlmPolishParams> decode_llm_polish_params(const nlohmann::json& params);

// The acceptance check of a decoded start: a source window that is not blank, "pcm_f32le" at
// 16000 samples per second on one channel.
Result<void> validate_remote_voice_stream_request(const VoiceStartParams& params);

// The names these values print under in the procedures' log lines.
std::string_view voice_audio_source_log_name(VoiceAudioSource source);
std::string_view voice_duplex_log_name(VoiceDuplex duplex);
std::string_view voice_interaction_log_name(VoiceInteractionMode mode);

// The parameter checks `rpc_call`'s dispatcher makes before a method's work runs: the voice methods
// by their records, none for the methods without one ("llm.polish" reads its record once, in its
// own work). Exposed for the decoder's fuzz target and tests.
std::optional<surfaces::InAppRpcError> check_rpc_params(std::string_view method, const nlohmann::json& params);

// The checks the in-app dispatcher runs: the parameter records before, the dictated answer's log
// lines after.
surfaces::RpcMethodChecks in_app_rpc_checks();

}  // namespace orvane::voice_input
