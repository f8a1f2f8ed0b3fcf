/*
 * Maps an engine configuration to a cloud provider and hands that to the provider bridge, which
 * does the running. The creation function switches on the kind held in the configuration: one kind
 * builds its provider directly, three are refused with a fixed text, and the rest goes through the
 * vendor lookup. The default configurations are plain data, and those that name an ONNX provider
 * read the environment on each call. Nothing here keeps state between calls.
 */
#include "quor_voice_engine/asr/asr_engine.hpp"

#include "quor_voice_provider/alibaba.hpp"
#include "quor_voice_provider/google.hpp"
#include "quor_voice_provider/openai.hpp"
#include "quor_voice_provider/text.hpp"
#include "quor_voice_provider/xai.hpp"

#include <array>
#include <string_view>

#include "base/utf8.hpp"
#include "platform/environment.hpp"

namespace quor::voice {
namespace {

bool is_blank(std::string_view text) { return trim_unicode(text).empty(); }

}  // namespace

std::string onnx_provider_from_env() {
    const auto raw = orvane::platform::env_var("QUOR_ONNX_PROVIDER");
    // Validity is checked on the whole value before trimming, so one malformed byte anywhere gives
    // "cpu".
    if (!raw || !orvane::utf8::is_valid(*raw)) return "cpu";
    const std::string_view trimmed = orvane::utf8::trim_white_space(*raw);
    // The trimmed view points into `raw`, so it is copied before returning. For example, " cuda "
    // gives "cuda" and "   " gives "cpu".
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

// Adds the model type to the plain streaming defaults and returns the result wrapped in the engine
// variant, ready for `create_asr_engine`.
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

std::expected<std::shared_ptr<const AsrStreamProvider>, orvane::Error> build_cloud_provider(
    const CloudAsrConfig& config, std::optional<asio::any_io_executor> blocking) {
    const std::string& vendor = config.vendor;  // compared exactly: case matters, no trimming
    if (vendor == "xai" || vendor == "grok") {
        auto settings = xai::xai_voice_config_default();
        // A blank address, including one made only of white space, keeps the default; any other is
        // stored untrimmed.
        if (!is_blank(config.base_url)) settings.base_url = config.base_url;
        settings.api_key = config.api_key;
        // An absent language leaves the default in place, while a present but empty one replaces
        // it.
        if (config.language) settings.language = *config.language;
        settings.proxy = config.proxy;
        settings.sample_rate = config.sample_rate;
        return std::make_shared<const xai::XaiProvider>(std::move(settings));
    }
    if (vendor == "openai") {
        auto settings = openai::openai_voice_config_default();
        if (!is_blank(config.base_url)) settings.base_url = config.base_url;
        settings.api_key = config.api_key;
        settings.asr_model = config.model;
        settings.proxy = config.proxy;
        settings.sample_rate = config.sample_rate;
        // `blocking` is used by this vendor alone; the other branches ignore it.
        return std::shared_ptr<const AsrStreamProvider>(
            openai::openai_client_new(std::move(settings), std::move(blocking)));
    }
    if (vendor == "google" || vendor == "gemini") {
        auto settings = google::google_voice_config_default();
        if (!is_blank(config.base_url)) settings.base_url = config.base_url;
        settings.api_key = config.api_key;
        settings.proxy = config.proxy;
        return std::shared_ptr<const AsrStreamProvider>(google::google_client_new(std::move(settings)));
    }
    if (vendor == "aliyun" || vendor == "alibaba" || vendor == "dashscope") {
        // The address goes in as configured, with no blank check on this side.
        auto provider = alibaba::aliyun_provider_new(config.api_key, config.base_url, config.model, config.proxy);
        // Zero means no configured rate, so the provider keeps its own. This must be set before
        // the return, which turns the pointer into one to const.
        if (config.sample_rate != 0) provider->asr_sample_rate = config.sample_rate;
        return std::shared_ptr<const AsrStreamProvider>(std::move(provider));
    }
    // Stored settings can name anything: an error for the caller, never a stop.
    return orvane::fail("unsupported cloud ASR vendor: " + vendor);
}

std::expected<AsrEngineHandle, orvane::Error> create_asr_engine(const asio::any_io_executor& executor,
                                                                AsrEngineConfig config, EngineCommandReceiver commands,
                                                                EngineEventSender events,
                                                                std::optional<asio::any_io_executor> blocking) {
    std::shared_ptr<const AsrStreamProvider> provider;
    // The case numbers follow the order of the alternatives in `AsrEngineConfig`. Reordering them
    // would make `std::get` throw or return the wrong refusal.
    switch (config.index()) {
        case 0:
            provider = std::make_shared<VolcengineAsrProvider>(std::get<VolcengineAsrConfig>(std::move(config)));
            break;
        case 1: return orvane::fail("Paraformer ASR requires the 'onnx' feature");
        case 2: return orvane::fail("Streaming ASR requires the 'onnx' feature");
        case 3: return orvane::fail("Candle ASR requires the 'candle' feature");
        default: {
            auto built = build_cloud_provider(std::get<CloudAsrConfig>(config), std::move(blocking));
            // `commands` and `events` have not been moved yet, so returning here destroys them, as
            // the refusals above do, and closes both channel ends.
            if (!built) return std::unexpected(std::move(built.error()));
            provider = std::move(*built);
        }
    }
    return spawn_asr_provider_bridge(executor, std::move(provider), std::move(commands), std::move(events));
}

}  // namespace quor::voice
