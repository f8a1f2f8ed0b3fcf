#pragma once

// The two Alibaba DashScope recognition protocols, without sockets: the duplex task protocol on
// the inference endpoint, and the Qwen realtime session on the realtime endpoint. Each provides the
// endpoint address, the client messages and the classification of server messages.

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <variant>
#include <expected>

#include "quor_voice_provider/traits.hpp"

namespace quor::voice::alibaba {

// Model ids starting with this prefix (after trimming) use the Qwen realtime session.
inline constexpr std::string_view kQwenRealtimeModelPrefix = "qwen3-asr-flash-realtime";
// Used when the configured base address is empty.
inline constexpr std::string_view kDefaultRealtimeOrigin = "wss://dashscope.aliyuncs.com";

bool uses_qwen_realtime(std::string_view model_id);

// ---- DashScope duplex task protocol ----

// "https://" -> "wss://", "http://" -> "ws://", then "/api-ws/v1/inference/"; nothing trimmed.
std::string dashscope_endpoint_url(std::string_view base_url);

nlohmann::json build_dashscope_run_task(std::string_view task_id, std::string_view model_id, std::uint32_t sample_rate);
nlohmann::json build_dashscope_finish_task(std::string_view task_id);

struct TaskStarted {};
struct TaskFinished {};
struct TaskFailed {
    std::string message;
};
struct PartialText {
    std::string text;
};
struct FinalText {
    std::string text;
};
struct Ignored {};

using DashScopeEvent = std::variant<TaskStarted, PartialText, FinalText, TaskFinished, TaskFailed, Ignored>;

std::expected<DashScopeEvent, ProviderError> parse_dashscope_event(std::string_view text);

// ---- Qwen realtime session ----

struct SessionFinished {};
struct ServerError {
    std::string message;
};
using QwenRealtimeEvent = std::variant<PartialText, FinalText, SessionFinished, ServerError, Ignored>;

std::string build_qwen_realtime_url(std::string_view base_url, std::string_view model_id);
nlohmann::json build_qwen_session_update(std::uint32_t sample_rate);
nlohmann::json build_qwen_audio_append(std::string_view pcm_bytes);
nlohmann::json build_qwen_audio_commit();
nlohmann::json build_qwen_session_finish();

std::expected<QwenRealtimeEvent, ProviderError> parse_qwen_realtime_event(std::string_view text);

// ---- shared helpers ----

// A random version-4 UUID, 36 lower-case characters with hyphens.
std::string new_uuid_v4();

}  // namespace quor::voice::alibaba
