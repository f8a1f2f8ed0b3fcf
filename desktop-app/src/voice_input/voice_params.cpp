/*
 * Turns the JSON parameters of the voice and polish methods into typed records and decides whether
 * a call may go on. The descriptions near the top pair a record with a spec of its aliases and
 * defaults, which `json::from_value` works from. `in_app_rpc_checks` hands out two stateless
 * hooks. The first picks a check by method name, which logs the call's values and returns an error
 * or nothing; the second logs how a `voice.stop` ended. A decoded record is not passed on, so a
 * procedure that needs it decodes the same parameters again.
 */
#include "voice_input/voice_params.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/json/record.hpp"
#include "base/logging.hpp"
#include "base/utf8.hpp"
#include "delivery/confirmation.hpp"

namespace orvane::voice_input {
// The shared enumerations, described here for the records of this file.
BOOST_DESCRIBE_ENUM(VoiceAudioSource, local, remote)
inline json::EnumSpec json_spec(const VoiceAudioSource*) { return json::EnumSpec("VoiceAudioSource"); }
BOOST_DESCRIBE_ENUM(VoiceDuplex, half, full)
inline json::EnumSpec json_spec(const VoiceDuplex*) { return json::EnumSpec("VoiceDuplex"); }
}  // namespace orvane::voice_input

namespace orvane::voice_input {

// Enumerators are listed by hand, so a new one must be added here as well as to the enum. The
// pointer parameter of `json_spec` is never read; its type alone selects the overload.
BOOST_DESCRIBE_ENUM(VoiceInteractionMode, push_to_talk, wake_word)
inline json::EnumSpec json_spec(const VoiceInteractionMode*) { return json::EnumSpec("VoiceInteractionMode"); }

// A member added to the struct but left out of this list is not described, and its key would be
// ignored like any unknown one.
BOOST_DESCRIBE_STRUCT(VoiceStartParams, (),
                      (source_window, mode, activation, audio_source, asr_model, audio_format, sample_rate, channels,
                       interaction, duplex, barge_in, aec, wake_word))
inline json::RecordSpec json_spec(const VoiceStartParams*) {
    // `source_window` is the one member without an entry, so it is not marked as defaulted. A
    // start of {"source_window":"main","bargeIn":true} is enough: the rest keep the struct's
    // values, such as 16000 samples per second on one channel.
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
    // `policy` has no entry and so is not defaulted, while everything inside it is: {"policy":{}}
    // decodes to half duplex with `kws_enabled` false.
    return json::RecordSpec("VoiceConfigurePolicyParams")
        .field("source_window", {.aliases = {"sourceWindow"}, .defaulted = true});
}

BOOST_DESCRIBE_STRUCT(VoiceUpdateInteractionParams, (),
                      (session_id, source_window, interaction, duplex, barge_in, aec, wake_word))
inline json::RecordSpec json_spec(const VoiceUpdateInteractionParams*) {
    // Every member is defaulted, so an empty object decodes. Without `session_id` and
    // `source_window` the update is meant for whichever session is active.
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
    // Only an array is turned away here; a null, a number or a text goes on to `from_value`.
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

// No array check is made, since this record nests its policy under a key of its own instead of
// spreading the keys.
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

// The tests run in order and the first failure is the one reported: 44100 samples on two channels
// gives "unsupported sample_rate: 44100". `check_voice_start` calls this without looking at
// `audio_source`, so local starts are held to the same format as remote ones. The record's default
// format passes, which leaves the window as the one thing a minimal start must supply.
Result<void> validate_remote_voice_stream_request(const VoiceStartParams& params) {
    if (utf8::trim_white_space(params.source_window).empty()) return fail("source_window is required");
    if (params.audio_format != "pcm_f32le") return fail("unsupported audio_format: " + params.audio_format);
    if (params.sample_rate != 16000) return fail("unsupported sample_rate: " + std::to_string(params.sample_rate));
    if (params.channels != 1) return fail("unsupported channels: " + std::to_string(params.channels));
    return {};
}

// This and the two functions below test one enumerator and name the other in the else branch, so a
// value added to an enum would print under the wrong name until its function is extended.
std::string_view voice_audio_source_log_name(VoiceAudioSource source) {
    return source == VoiceAudioSource::local ? "Local" : "Remote";
}
std::string_view voice_duplex_log_name(VoiceDuplex duplex) { return duplex == VoiceDuplex::half ? "Half" : "Full"; }
std::string_view voice_interaction_log_name(VoiceInteractionMode mode) {
    return mode == VoiceInteractionMode::push_to_talk ? "PushToTalk" : "WakeWord";
}

namespace {

using surfaces::InAppRpcError;
using surfaces::kRpcInternalError;
using surfaces::kRpcInvalidParams;

constexpr std::string_view kRpcLog = "voice_route";

// Used for each refusal in these checks except a missing interrupt id, which is reported as
// invalid parameters.
InAppRpcError internal(std::string message) { return InAppRpcError{kRpcInternalError, std::move(message)}; }

// The view points into the optional's string, so the optional must outlive the log call. An empty
// text prints as empty, not as "-".
std::string_view or_dash(const std::optional<std::string>& text) { return text ? std::string_view(*text) : "-"; }

// The pointer refers into `params` and is valid only while that value lives unchanged. Null means
// that the key is absent or `params` is no object; a key holding JSON null still gives a pointer.
const nlohmann::json* member(const nlohmann::json& params, const char* key) {
    if (!params.is_object()) return nullptr;
    auto it = params.find(key);
    return it == params.end() ? nullptr : &*it;
}

// The source window a log line names: "source_window" when that member is a string (and "-" when
// it is anything else), else "sourceWindow" when it is a string, else "-".
std::string logged_source_window(const nlohmann::json& params) {
    // Presence of the snake_case key settles the matter: {"source_window":5,"sourceWindow":"main"}
    // logs "-".
    if (const nlohmann::json* snake = member(params, "source_window")) {
        return snake->is_string() ? snake->get<std::string>() : std::string("-");
    }
    if (const nlohmann::json* camel = member(params, "sourceWindow"); camel && camel->is_string()) {
        return camel->get<std::string>();
    }
    return "-";
}

std::optional<InAppRpcError> check_voice_start(const nlohmann::json& params) {
    // The activation word is checked on the raw parameters, before anything is decoded.
    const nlohmann::json* activation = member(params, "activation");
    // A missing activation, or one that is not a string, counts as "ptt" for this test; a wrong
    // type is then left to the decode below.
    const std::string word = activation && activation->is_string() ? activation->get<std::string>() : "ptt";
    if (word != "ptt" && word != "kws") return internal("Unsupported voice activation: " + word);
    auto decoded = decode_voice_start_params(params);
    if (!decoded) return internal(decoded.error().message());
    const VoiceStartParams& p = *decoded;
    // Logged before the format check, so a start refused for its format still shows the values it
    // asked for.
    ORVANE_LOG_INFO(kRpcLog,
                    "[VoiceRoute] voice.start source_window={} mode={} activation={} audio_source={} format={} "
                    "rate={} channels={} asr_model={} interaction={} duplex={}",
                    p.source_window, p.mode, word, voice_audio_source_log_name(p.audio_source), p.audio_format,
                    p.sample_rate, p.channels, or_dash(p.asr_model), voice_interaction_log_name(p.interaction),
                    voice_duplex_log_name(p.duplex));
    if (auto accepted = validate_remote_voice_stream_request(p); !accepted) return internal(accepted.error().message());
    return std::nullopt;
}

std::optional<InAppRpcError> check_voice_stop(const nlohmann::json& params) {
    auto decoded = decode_voice_stop_params(params);
    if (!decoded) return internal(decoded.error().message());
    // An absent generation is accepted and means no expectation. One that is present must parse;
    // the number is thrown away here and parsed again by the `voice.stop` procedure.
    if (decoded->expected_surface_generation &&
        !delivery::parse_surface_generation(*decoded->expected_surface_generation)) {
        return internal("Invalid Voice surface generation");
    }
    // A missing `should_type` is logged as true, the same default the procedure applies when it
    // decides on delivery.
    ORVANE_LOG_INFO(kRpcLog, "[VoiceRoute] voice.stop source_window={} should_type={}", decoded->source_window,
                    decoded->should_type.value_or(true));
    return std::nullopt;
}

std::optional<InAppRpcError> check_voice_interrupt(const nlohmann::json& params) {
    // "session_id" decides when present, even when it is not a string.
    const nlohmann::json* id = member(params, "session_id");
    // The second key is tried only when the first is absent: {"session_id":7,"sessionId":"a"} is
    // refused. The `interrupt` procedure picks its key by the same rule and relies on this check
    // having passed.
    if (!id) id = member(params, "sessionId");
    if (!id || !id->is_string()) return InAppRpcError{kRpcInvalidParams, "voice.interrupt requires session_id"};
    ORVANE_LOG_INFO(kRpcLog, "[VoiceRoute] voice.interrupt session_id={}", id->get<std::string>());
    return std::nullopt;
}

std::optional<InAppRpcError> check_voice_policy(const nlohmann::json& params) {
    auto decoded = decode_voice_configure_policy_params(params);
    if (!decoded) return internal(decoded.error().message());
    ORVANE_LOG_INFO(kRpcLog, "[VoiceRoute] voice.policy.configure source_window={} duplex={} kws_enabled={}",
                    logged_source_window(params), voice_duplex_log_name(decoded->policy.duplex),
                    decoded->policy.half_duplex.kws_enabled);
    return std::nullopt;
}

// Only the shape of the request is judged here. Whether the session exists depends on the manager,
// which `update_interaction` looks at under its lock.
std::optional<InAppRpcError> check_voice_interaction(const nlohmann::json& params) {
    auto decoded = decode_voice_update_interaction_params(params);
    if (!decoded) return internal(decoded.error().message());
    ORVANE_LOG_INFO(kRpcLog,
                    "[VoiceRoute] voice.interaction.update session_id={} source_window={} interaction={} duplex={}",
                    or_dash(decoded->session_id), or_dash(decoded->source_window),
                    voice_interaction_log_name(decoded->interaction), voice_duplex_log_name(decoded->duplex));
    return std::nullopt;
}

// Dictated text is the user's own words: its length goes to the log at info, the text (its first
// 64 characters) only at debug.
void log_voice_stop_done(const nlohmann::json& params, const nlohmann::json& answer) {
    const std::string window = params.is_object() ? params.value("source_window", std::string()) : std::string();
    const bool committed = answer.is_object() && answer.value("committedToTarget", false);
    const std::string text = answer.is_object() ? answer.value("text", std::string()) : std::string();
    std::size_t characters = 0;
    std::size_t cut = text.size();
    for (std::size_t i = 0; i < text.size(); ++i) {
        // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so `characters` counts
        // code points rather than bytes.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        // Reached with 64 only at the first byte of the 65th character, so the cut never splits
        // one. For 70 ASCII letters it is 64 and the count ends at 70; for 70 two-byte letters it
        // is 128. A text of 64 characters or fewer keeps the initial cut, its whole length.
        if (characters == 64) cut = std::min(cut, i);
        ++characters;
    }
    ORVANE_LOG_INFO(kRpcLog, "[VoiceRoute] voice.stop done source_window={} committed_to_target={} text_len={}", window,
                    committed, characters);
    ORVANE_LOG_DEBUG(kRpcLog, "[VoiceRoute] voice.stop done text=\"{}\"", std::string_view(text).substr(0, cut));
}

}  // namespace

// Nothing returned means the call may go on. Names are matched exactly, and a method not listed,
// such as "voice.init", passes with its parameters unexamined.
std::optional<InAppRpcError> check_rpc_params(std::string_view method, const nlohmann::json& params) {
    if (method == "voice.start") return check_voice_start(params);
    if (method == "voice.stop") return check_voice_stop(params);
    if (method == "voice.interrupt") return check_voice_interrupt(params);
    if (method == "voice.policy.configure") return check_voice_policy(params);
    if (method == "voice.interaction.update") return check_voice_interaction(params);
    return std::nullopt;
}

// Neither hook captures anything, so the result can be kept as long as the dispatcher likes. The
// answer's log lines read the keys that the `voice.stop` procedure writes.
surfaces::RpcMethodChecks in_app_rpc_checks() {
    return {.before = check_rpc_params,
            .after = [](std::string_view method, const nlohmann::json& params, const nlohmann::json& answer) {
                if (method == "voice.stop") log_voice_stop_done(params, answer);
            }};
}

}  // namespace orvane::voice_input
