#pragma once

// The chat-model providers that the pages may offer, drawn from the application catalog, and the
// records in which they travel to the pages (camelCase keys, all written and all required).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json/record.hpp"

namespace quor::catalog {

namespace appcat {
struct ProviderCatalog;
struct ProviderCatalogEntry;
}  // namespace appcat

struct LlmModelCatalogEntry {
    std::string id;
    std::string upstream_model_id;
    std::string display_name;
    std::vector<std::string> features;
    bool is_default = false;  // "default": the provider's default chat model
    friend bool operator==(const LlmModelCatalogEntry&, const LlmModelCatalogEntry&) = default;
};
BOOST_DESCRIBE_STRUCT(LlmModelCatalogEntry, (), (id, upstream_model_id, display_name, features, is_default))
orvane::json::RecordSpec json_spec(const LlmModelCatalogEntry*);

struct LlmProviderCatalogEntry {
    std::string id;
    std::string display_name;
    std::vector<std::string> aliases;
    std::vector<std::string> capabilities;  // all of the provider's, not only chat
    bool requires_api_key = false;          // one of its chat models needs a key
    std::string default_base_url;
    std::vector<LlmModelCatalogEntry> models;  // its chat models, catalog order
    friend bool operator==(const LlmProviderCatalogEntry&, const LlmProviderCatalogEntry&) = default;
};
BOOST_DESCRIBE_STRUCT(LlmProviderCatalogEntry, (),
                      (id, display_name, aliases, capabilities, requires_api_key, default_base_url, models))
orvane::json::RecordSpec json_spec(const LlmProviderCatalogEntry*);

// One catalog provider as the listing offers it: none without an "llm.chat_stream" model; a key
// is needed when one of those models needs it. "orvane-cloud" takes `cloud_chat_base_url`, any
// other its chat endpoint's url in `catalog` (the default one first), else its
// `default_base_url`, else "".
std::optional<LlmProviderCatalogEntry> llm_provider_catalog_entry(const appcat::ProviderCatalog& catalog,
                                                                  const appcat::ProviderCatalogEntry& entry,
                                                                  std::string_view cloud_chat_base_url);

// The application catalog's providers marked for chat that list "llm.chat_stream" and have at
// least one model of it, in catalog order. "orvane-cloud" takes `cloud_chat_base_url` (the maker's
// cloud chat address, which its caller resolves); every other provider its "llm.chat_stream"
// endpoint's url, else its `default_base_url`, else "".
std::vector<LlmProviderCatalogEntry> llm_provider_catalog(std::string_view cloud_chat_base_url);

// The list as the local API hands it out: written into a JSON value tree and read back as
// entries. Fails with "serialize model API value: " or "deserialize model API value: " and the
// cause.
orvane::Result<std::vector<LlmProviderCatalogEntry>> llm_provider_catalog_api_value(
    const std::vector<LlmProviderCatalogEntry>& providers);

}  // namespace quor::catalog
