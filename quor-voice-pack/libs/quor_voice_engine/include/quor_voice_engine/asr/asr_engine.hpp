#pragma once

// The speech engine factory: turns an engine configuration into a running engine (a provider
// bridge over the configured cloud provider), and the default configurations of the local kinds,
// which this program carries as data but cannot run.

#include <boost/asio/any_io_executor.hpp>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>

#include "base/error.hpp"
#include "quor_voice_engine/asr/provider_bridge.hpp"
#include "quor_voice_provider/volcengine/ws_asr.hpp"

namespace quor::voice {

struct ParaformerConfig {
    std::string model;
    std::string onnx_provider;
    friend bool operator==(const ParaformerConfig&, const ParaformerConfig&) = default;
};

struct StreamingZipformerConfig {
    std::string model_id;
    std::string model_dir;
    std::string onnx_provider;
    std::string model_type;
    std::string decoding_method;
    std::optional<std::string> optional_text;
    float rule1_trailing_silence = 2.4f;
    float rule2_trailing_silence = 1.2f;
    float rule3_utterance_length = 20.0f;
    bool endpoint_detection = true;
    friend bool operator==(const StreamingZipformerConfig&, const StreamingZipformerConfig&) = default;
};

struct CandleAsrConfig {
    std::string model_id;
    std::string repository;
    std::optional<std::string> optional_text_a;
    std::optional<std::string> optional_text_b;
    std::optional<float> option_float;
    std::optional<std::int32_t> option_value;
    std::uint64_t count_a = 1;
    std::uint64_t count_b = 5;
    std::uint64_t count_c = 16;
    std::uint64_t count_d = 512;
    float factor = 1.0f;
    bool switch_ = false;
    friend bool operator==(const CandleAsrConfig&, const CandleAsrConfig&) = default;
};

struct CloudAsrConfig {
    std::string vendor;
    std::string base_url;
    std::string api_key;
    std::string model;
    std::optional<std::string> language;
    std::optional<std::string> proxy;
    std::uint32_t sample_rate = 16000;
    friend bool operator==(const CloudAsrConfig&, const CloudAsrConfig&) = default;
};

// Tags 0..4: Volcengine, Paraformer, StreamingZipformer, Candle, Cloud.
using AsrEngineConfig =
    std::variant<VolcengineAsrConfig, ParaformerConfig, StreamingZipformerConfig, CandleAsrConfig, CloudAsrConfig>;

// QUOR_ONNX_PROVIDER, trimmed; "cpu" when unset, not valid text or blank.
std::string onnx_provider_from_env();
ParaformerConfig default_paraformer_config();
StreamingZipformerConfig default_streaming_zipformer_config();
AsrEngineConfig default_streaming_zipformer_transducer_config();
CandleAsrConfig default_qwen3_asr_config();

// The provider of a cloud configuration: xAI ("xai", "grok"), OpenAI ("openai"), Google ("google",
// "gemini") or Alibaba ("aliyun", "alibaba", "dashscope"), each from its defaults with the
// configured values laid over them. Any other vendor (stored settings can name anything) is an
// error, never a stop.
std::expected<std::shared_ptr<const AsrStreamProvider>, orvane::Error> build_cloud_provider(
    const CloudAsrConfig& config);

// Starts the engine for `config` on `executor`. Refusals (local kinds, cloud vendors this program
// does not carry, vendors nobody knows) are errors with their texts; the channel ends are
// released then, so the caller sees its event channel close.
std::expected<AsrEngineHandle, orvane::Error> create_asr_engine(const asio::any_io_executor& executor,
                                                               AsrEngineConfig config,
                                                               EngineCommandReceiver commands,
                                                               EngineEventSender events);

}  // namespace quor::voice
