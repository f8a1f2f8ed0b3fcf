#include "quor_voice_engine/asr/asr_engine.hpp"

#include <array>
#include <string_view>

#include "base/utf8.hpp"
#include "platform/environment.hpp"

namespace quor::voice {
namespace {

// Vendors whose clients join this factory with their own providers; until then they are refused
// with a clear text instead of stopping the program.
constexpr std::array<std::string_view, 8> kKnownCloudVendors = {
    "xai", "grok", "openai", "google", "gemini", "aliyun", "alibaba", "dashscope"};

}  // namespace

std::string onnx_provider_from_env() {
    const auto raw = orvane::platform::env_var("QUOR_ONNX_PROVIDER");
    if (!raw || !orvane::utf8::is_valid(*raw)) return "cpu";
    const std::string_view trimmed = orvane::utf8::trim_white_space(*raw);
    return trimmed.empty() ? "cpu" : std::string(trimmed);
}

ParaformerConfig default_paraformer_config() { return {"paraformer", onnx_provider_from_env()}; }

StreamingZipformerConfig default_streaming_zipformer_config() {
    StreamingZipformerConfig config;
    config.model_id = "streaming_zipformer";
    config.onnx_provider = onnx_provider_from_env();
    config.decoding_method = "greedy_search";
    return config;
}

AsrEngineConfig default_streaming_zipformer_transducer_config() {
    StreamingZipformerConfig config = default_streaming_zipformer_config();
    config.model_type = "transducer";
    return config;
}

CandleAsrConfig default_qwen3_asr_config() {
    CandleAsrConfig config;
    config.model_id = "qwen3_asr_0_6b";
    config.repository = "Qwen/Qwen3-ASR-0.6B";
    return config;
}

std::expected<AsrEngineHandle, orvane::Error> create_asr_engine(const asio::any_io_executor& executor,
                                                               AsrEngineConfig config,
                                                               EngineCommandReceiver commands,
                                                               EngineEventSender events) {
    std::shared_ptr<const AsrStreamProvider> provider;
    switch (config.index()) {
        case 0:
            provider = std::make_shared<VolcengineAsrProvider>(std::get<VolcengineAsrConfig>(std::move(config)));
            break;
        case 1: return orvane::fail("Paraformer ASR requires the 'onnx' feature");
        case 2: return orvane::fail("Streaming ASR requires the 'onnx' feature");
        case 3: return orvane::fail("Candle ASR requires the 'candle' feature");
        default: {
            const std::string& vendor = std::get<CloudAsrConfig>(config).vendor;
            for (const auto known : kKnownCloudVendors) {
                if (vendor == known) {
                    return orvane::fail("unsupported operation: cloud ASR vendor '" + vendor +
                                        "' is not built into this program");
                }
            }
            // Stored settings can name anything: an error for the caller, never a stop.
            return orvane::fail("unsupported cloud ASR vendor: " + vendor);
        }
    }
    return spawn_asr_provider_bridge(executor, std::move(provider), std::move(commands), std::move(events));
}

}  // namespace quor::voice
