#pragma once

// The chat-model configuration: the provider profiles the user has set up and which one is
// active. Pure functions here; the managed copy, its storage and the page commands are in
// llm_service.hpp.
//
// JSON form (command result, event payload, settings entry "llm_config"): {"activeProviderId",
// "providers"} with each profile {"id", "provider", "enabled", "apiKey", "baseUrl", "model",
// "proxy"}, every key always written. A configuration is read through its wire form, which also
// accepts the older per-provider blocks "openai", "deepseek" and "ollama", and is then converted
// and normalised.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/record.hpp"
#include "quor_provider_catalog/llm_provider_catalog.hpp"
#include "quor_provider_catalog/llm_provider_config.hpp"

namespace orvane::llm {

inline constexpr std::string_view kCloudProviderId = "orvane-cloud";
inline constexpr std::string_view kCloudFallbackModel = "deepseek/deepseek-v4-flash";
inline constexpr std::string_view kChatStreamCapability = "llm.chat_stream";

struct LlmProviderProfile {
    std::string id;
    std::string provider;
    bool enabled = false;
    std::string api_key;  // a secret: never logged; masked towards the pages
    std::string base_url;
    std::string model;
    std::string proxy;
    friend bool operator==(const LlmProviderProfile&, const LlmProviderProfile&) = default;
};
BOOST_DESCRIBE_STRUCT(LlmProviderProfile, (), (id, provider, enabled, api_key, base_url, model, proxy))
json::RecordSpec json_spec(const LlmProviderProfile*);

// The form in which a configuration is read.
struct LlmConfigWire {
    std::string active_provider_id;
    std::vector<LlmProviderProfile> providers;
    std::optional<quor::catalog::LlmProviderConfig> openai;
    std::optional<quor::catalog::LlmProviderConfig> deepseek;
    std::optional<quor::catalog::LlmProviderConfig> ollama;
    friend bool operator==(const LlmConfigWire&, const LlmConfigWire&) = default;
};
BOOST_DESCRIBE_STRUCT(LlmConfigWire, (), (active_provider_id, providers, openai, deepseek, ollama))
json::RecordSpec json_spec(const LlmConfigWire*);

struct LlmConfig {
    std::string active_provider_id;
    std::vector<LlmProviderProfile> providers;
    friend bool operator==(const LlmConfig&, const LlmConfig&) = default;
};
BOOST_DESCRIBE_STRUCT(LlmConfig, (), (active_provider_id, providers))
json::RecordSpec json_spec(const LlmConfig*);
// Reading an LlmConfig reads the wire form, converts it and normalises it.
bool json_read(json::Reader& r, json::NodeRef n, LlmConfig& out);

// The providers that can stream chat, with the cloud chat base for "orvane-cloud".
std::vector<quor::catalog::LlmProviderCatalogEntry> llm_provider_catalog();

// The default profile of each catalog entry, in catalog order: not enabled, no key or proxy, the
// entry's default base and its default (else first) chat model.
std::vector<LlmProviderProfile> default_llm_profiles();
// The default profile of the catalog entry whose id equals `provider_id` exactly.
std::optional<LlmProviderProfile> default_llm_profile(std::string_view provider_id);
LlmConfig default_llm_config();

// The application catalog's id for a provider text (id or alias), else the family catalog's id,
// else the text itself.
std::string canonical_provider_id(std::string_view text);

LlmConfig llm_config_from_wire(const LlmConfigWire& wire);
LlmConfig normalize_llm_config(const LlmConfig& config);

// Chat models of the application catalog ("llm.chat_stream"), named by id, upstream id or alias.
std::string canonical_chat_model_id(std::string_view provider_id, std::string_view model);
std::string resolve_upstream_chat_model(std::string_view provider_id, std::string_view model);
std::string cloud_upstream_chat_model(std::string_view model);

}  // namespace orvane::llm
