// The chat-model provider list and the small records read alongside the chat-model settings and
// the voice policy procedure.
#include <algorithm>
#include <nlohmann/json.hpp>

#include "quor_provider_catalog/app_catalog.hpp"
#include "quor_provider_catalog/llm_provider_catalog.hpp"
#include "quor_provider_catalog/llm_provider_config.hpp"
#include "quor_provider_catalog/voice_policy.hpp"

namespace quor::catalog {

using orvane::json::EnumSpec;
using orvane::json::RecordSpec;

RecordSpec json_spec(const LlmModelCatalogEntry*) {
    return RecordSpec("LlmModelCatalogEntry").camel_case().field("is_default", {.key = "default"});
}

RecordSpec json_spec(const LlmProviderCatalogEntry*) { return RecordSpec("LlmProviderCatalogEntry").camel_case(); }

RecordSpec json_spec(const LlmProviderConfig*) { return RecordSpec("LlmProviderConfig"); }

EnumSpec json_spec(const VoiceDuplex*) { return EnumSpec("VoiceDuplex"); }

RecordSpec json_spec(const HalfDuplexPolicy*) {
    return RecordSpec("HalfDuplexPolicy").all_defaulted().field("kws_enabled", {.aliases = {"kwsEnabled"}});
}

RecordSpec json_spec(const VoiceDevicePolicy*) {
    return RecordSpec("VoiceDevicePolicy").all_defaulted().field("half_duplex", {.aliases = {"halfDuplex"}});
}

RecordSpec json_spec(const VoiceConfigurePolicyParams*) {
    return RecordSpec("VoiceConfigurePolicyParams").field("source_window", {.aliases = {"sourceWindow"}});
}

namespace {
constexpr std::string_view kChatStream = "llm.chat_stream";
}  // namespace

std::optional<LlmProviderCatalogEntry> llm_provider_catalog_entry(const appcat::ProviderCatalog& catalog,
                                                                  const appcat::ProviderCatalogEntry& entry,
                                                                  std::string_view cloud_chat_base_url) {
    LlmProviderCatalogEntry provider;
    for (const appcat::ProviderModel& model : entry.models) {
        if (model.capability != kChatStream) continue;
        provider.requires_api_key = provider.requires_api_key || model.requires_api_key;
        provider.models.push_back(LlmModelCatalogEntry{model.id, model.upstream_model_id, model.display_name,
                                                       model.features, model.is_default});
    }
    if (provider.models.empty()) return std::nullopt;
    provider.id = entry.id;
    provider.display_name = entry.display_name;
    provider.aliases = entry.aliases;
    provider.capabilities = entry.capabilities;
    if (entry.id == "orvane-cloud") {
        provider.default_base_url = std::string(cloud_chat_base_url);
    } else {
        provider.default_base_url =
            appcat::find_catalog_endpoint_url(catalog, entry.id, kChatStream).value_or(entry.default_base_url);
    }
    return provider;
}

std::vector<LlmProviderCatalogEntry> llm_provider_catalog(std::string_view cloud_chat_base_url) {
    const appcat::ProviderCatalog& catalog = appcat::app_provider_catalog();
    std::vector<LlmProviderCatalogEntry> out;
    for (const appcat::ProviderCatalogEntry& entry : catalog.providers) {
        if (!entry.visible_in_llm) continue;
        if (std::find(entry.capabilities.begin(), entry.capabilities.end(), kChatStream) == entry.capabilities.end())
            continue;
        if (auto provider = llm_provider_catalog_entry(catalog, entry, cloud_chat_base_url))
            out.push_back(std::move(*provider));
    }
    return out;
}

orvane::Result<std::vector<LlmProviderCatalogEntry>> llm_provider_catalog_api_value(
    const std::vector<LlmProviderCatalogEntry>& providers) {
    auto written = orvane::json::try_to_value(providers);
    if (!written) return std::unexpected(std::move(written).error().with_context("serialize model API value"));
    auto read = orvane::json::from_value<std::vector<LlmProviderCatalogEntry>>(*written);
    if (!read) return std::unexpected(std::move(read).error().with_context("deserialize model API value"));
    return read;
}

}  // namespace quor::catalog
