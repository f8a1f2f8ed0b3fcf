#include "commands/rpc_call.hpp"

#include "base/logging.hpp"
#include "commands/voice_params.hpp"
#include "session_store/hook_forwarder.hpp"

namespace orvane::commands {

using surfaces::InAppRpcError;
using surfaces::InAppRpcRequest;
using surfaces::kRpcInternalError;
using surfaces::kRpcInvalidParams;
using surfaces::RpcCallContext;
using surfaces::RpcResult;

namespace {

constexpr std::string_view kRpcLog = "voice_route";

InAppRpcError internal(std::string message) { return InAppRpcError{kRpcInternalError, std::move(message)}; }

std::string_view or_dash(const std::optional<std::string>& text) { return text ? std::string_view(*text) : "-"; }

const nlohmann::json* member(const nlohmann::json& params, const char* key) {
    if (!params.is_object()) return nullptr;
    auto it = params.find(key);
    return it == params.end() ? nullptr : &*it;
}

std::optional<InAppRpcError> check_voice_start(const nlohmann::json& params) {
    // The activation word is checked on the raw parameters, before anything is decoded.
    const nlohmann::json* activation = member(params, "activation");
    const std::string word = activation && activation->is_string() ? activation->get<std::string>() : "ptt";
    if (word != "ptt" && word != "kws") return internal("Unsupported voice activation: " + word);
    auto decoded = decode_voice_start_params(params);
    if (!decoded) return internal(decoded.error().message());
    const VoiceStartParams& p = *decoded;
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
    if (decoded->expected_surface_generation &&
        !session_store::parse_surface_generation(*decoded->expected_surface_generation)) {
        return internal("Invalid Voice surface generation");
    }
    ORVANE_LOG_INFO(kRpcLog, "[VoiceRoute] voice.stop source_window={} should_type={}", decoded->source_window,
                    decoded->should_type.value_or(true));
    return std::nullopt;
}

std::optional<InAppRpcError> check_voice_interrupt(const nlohmann::json& params) {
    // "session_id" decides when present, even when it is not a string.
    const nlohmann::json* id = member(params, "session_id");
    if (!id) id = member(params, "sessionId");
    if (!id || !id->is_string()) return InAppRpcError{kRpcInvalidParams, "voice.interrupt requires session_id"};
    ORVANE_LOG_INFO(kRpcLog, "[VoiceRoute] voice.interrupt session_id={}", id->get<std::string>());
    return std::nullopt;
}

std::optional<InAppRpcError> check_voice_policy(const nlohmann::json& params) {
    auto decoded = decode_voice_configure_policy_params(params);
    if (!decoded) return internal(decoded.error().message());
    ORVANE_LOG_INFO(kRpcLog, "[VoiceRoute] voice.policy.configure source_window={} duplex={} kws_enabled={}",
                    rpc_source_window(params, "-"), voice_duplex_log_name(decoded->policy.duplex),
                    decoded->policy.half_duplex.kws_enabled);
    return std::nullopt;
}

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
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (characters == 64) cut = std::min(cut, i);
        ++characters;
    }
    ORVANE_LOG_INFO(kRpcLog, "[VoiceRoute] voice.stop done source_window={} committed_to_target={} text_len={}", window,
                    committed, characters);
    ORVANE_LOG_DEBUG(kRpcLog, "[VoiceRoute] voice.stop done text=\"{}\"", std::string_view(text).substr(0, cut));
}

}  // namespace

std::optional<InAppRpcError> check_rpc_params(std::string_view method, const nlohmann::json& params) {
    if (method == "voice.start") return check_voice_start(params);
    if (method == "voice.stop") return check_voice_stop(params);
    if (method == "voice.interrupt") return check_voice_interrupt(params);
    if (method == "voice.policy.configure") return check_voice_policy(params);
    if (method == "voice.interaction.update") return check_voice_interaction(params);
    if (method == "llm.polish") {
        if (auto decoded = decode_llm_polish_params(params); !decoded) return internal(decoded.error().message());
    }
    return std::nullopt;
}

surfaces::RpcMethodChecks in_app_rpc_checks() {
    return {.before = check_rpc_params,
            .after = [](std::string_view method, const nlohmann::json& params, const nlohmann::json& answer) {
                if (method == "voice.stop") log_voice_stop_done(params, answer);
            }};
}

std::string rpc_source_window(const nlohmann::json& params, std::string_view window_label) {
    if (const nlohmann::json* snake = member(params, "source_window")) {
        return snake->is_string() ? snake->get<std::string>() : std::string(window_label);
    }
    if (const nlohmann::json* camel = member(params, "sourceWindow"); camel && camel->is_string()) {
        return camel->get<std::string>();
    }
    return std::string(window_label);
}

asio::awaitable<std::expected<nlohmann::json, nlohmann::json>> rpc_call(const surfaces::RpcDispatcher& dispatcher,
                                                                        EventBus& bus, std::string window_label,
                                                                        std::string method, nlohmann::json params) {
    std::optional<IpcClient> client = bus.client_for_window(window_label);
    // A client that exists keeps the source window it was registered with.
    if (!client) client = bus.register_client(window_label, rpc_source_window(params, window_label));
    (void)bus.touch_client(client->client_id);
    RpcCallContext context{client->client_id, client->source_window};
    InAppRpcRequest request{"2.0", std::move(method), std::move(params), std::nullopt};
    auto call = dispatcher.dispatch(std::move(context), std::move(request));
    RpcResult result = co_await std::move(call);
    if (!result) co_return std::unexpected(nlohmann::json(result.error().message));
    co_return std::move(*result);
}

}  // namespace orvane::commands
