#include "quor_voice_provider/asr_provider_config.hpp"

#include "quor_provider_catalog/family_catalog.hpp"

namespace quor::voice {

namespace famcat = catalog::famcat;

namespace {

constexpr std::string_view kAsrStream = "asr.stream";

std::optional<std::string> lookup(const std::map<std::string, std::string>& map, const std::string& key) {
    auto it = map.find(key);
    if (it == map.end()) return std::nullopt;
    return it->second;
}

// A catalog default of the capability, when it is text.
std::optional<std::string> text_default(const famcat::ResolvedProviderCapability& resolved, const std::string& key) {
    auto it = resolved.runtime_config.find(key);
    if (it == resolved.runtime_config.end() || !it->second.is_string()) return std::nullopt;
    return it->second.get<std::string>();
}

std::optional<std::string> option_or_default(const AsrProviderSettings& settings,
                                             const famcat::ResolvedProviderCapability& resolved,
                                             const std::string& key) {
    if (auto option = lookup(settings.options, key)) return option;
    return text_default(resolved, key);
}

}  // namespace

orvane::Result<AsrEngineConfig> build_asr_provider_config(famcat::Families families, std::string_view provider_id,
                                                          const AsrProviderSettings& settings,
                                                          std::optional<std::string_view> model) {
    auto resolved = famcat::resolve_provider_capability(families, provider_id, kAsrStream, model, std::nullopt);
    if (!resolved)
        return orvane::fail("provider " + std::string(provider_id) + " does not support " + std::string(kAsrStream));

    const std::string& family = resolved->provider_id;
    const std::optional<std::string> url =
        resolved->endpoint ? std::optional<std::string>(resolved->endpoint->url) : std::nullopt;

    if (family == "xai" || family == "openai" || family == "google" || family == "aliyun") {
        CloudAsrConfig cloud;
        cloud.vendor = family;
        cloud.base_url = url.value_or("");
        cloud.api_key = lookup(settings.credentials, "api_key").value_or("");
        cloud.model = resolved->model.upstream_model_id;
        cloud.language = lookup(settings.options, "language");  // the catalog's default is not used
        cloud.proxy = option_or_default(settings, *resolved, "proxy");
        cloud.sample_rate = resolved->sample_rate.value_or(16000);
        return AsrEngineConfig(std::move(cloud));
    }
    if (family == "volcengine") {
        VolcengineAsrConfig volcengine = default_volcengine_asr_config();
        if (url) volcengine.endpoint = *url;
        volcengine.access_key = lookup(settings.credentials, "access_key").value_or("");
        volcengine.app_key = lookup(settings.credentials, "asr_app_key").value_or("");
        volcengine.resource_id = resolved->model.upstream_model_id;
        if (auto language = option_or_default(settings, *resolved, "language")) volcengine.language = *language;
        volcengine.proxy = option_or_default(settings, *resolved, "proxy");
        return AsrEngineConfig(std::move(volcengine));
    }
    return orvane::fail("provider " + family + " does not have an engine ASR builder for " + std::string(kAsrStream));
}

orvane::Result<AsrEngineConfig> build_asr_provider_config(std::string_view provider_id,
                                                          const AsrProviderSettings& settings,
                                                          std::optional<std::string_view> model) {
    return build_asr_provider_config(famcat::provider_families(), provider_id, settings, model);
}

}  // namespace quor::voice
