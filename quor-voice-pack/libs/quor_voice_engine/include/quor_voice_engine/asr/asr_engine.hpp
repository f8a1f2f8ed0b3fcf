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
#include "quor_voice_provider/engine_config.hpp"

namespace quor::voice {

// QUOR_ONNX_PROVIDER, trimmed; "cpu" when unset, not valid text or blank.
std::string onnx_provider_from_env();
ParaformerConfig default_paraformer_config();
StreamingZipformerConfig default_streaming_zipformer_config();
AsrEngineConfig default_streaming_zipformer_transducer_config();
CandleAsrConfig default_qwen3_asr_config();

// The provider of a cloud configuration: xAI ("xai", "grok"), OpenAI ("openai"), Google ("google",
// "gemini") or Alibaba ("aliyun", "alibaba", "dashscope"), each from its defaults with the
// configured values laid over them. Any other vendor (stored settings can name anything) is an
// error, never a stop. `blocking` runs the providers' blocking calls (the OpenAI upload); when
// absent, each provider keeps its own small pool.
std::expected<std::shared_ptr<const AsrStreamProvider>, orvane::Error> build_cloud_provider(
    const CloudAsrConfig& config, std::optional<asio::any_io_executor> blocking = std::nullopt);

// Starts the engine for `config` on `executor`. Refusals (local kinds, cloud vendors this program
// does not carry, vendors nobody knows) are errors with their texts; the channel ends are
// released then, so the caller sees its event channel close. `blocking` as for
// `build_cloud_provider`.
std::expected<AsrEngineHandle, orvane::Error> create_asr_engine(
    const asio::any_io_executor& executor, AsrEngineConfig config, EngineCommandReceiver commands,
    EngineEventSender events, std::optional<asio::any_io_executor> blocking = std::nullopt);

}  // namespace quor::voice
