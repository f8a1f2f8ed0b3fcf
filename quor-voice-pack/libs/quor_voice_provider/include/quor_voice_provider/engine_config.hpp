#pragma once

// The engine configuration: which kind of recognition engine to run and its settings. Plain data,
// copied freely; the speech engine factory (quor_voice_engine) builds engines from it, and the
// provider configuration builder (asr_provider_config.hpp) produces its cloud kinds.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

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

}  // namespace quor::voice
