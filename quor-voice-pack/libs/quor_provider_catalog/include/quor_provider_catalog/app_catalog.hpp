#pragma once

// The application's own provider catalog: one built-in JSON document of 13 providers with their
// endpoints, models, voices and credential requirements, read once on first use and kept for
// the whole run. Lookups return read-only references into it (valid until the program ends) or
// copies of texts; a provider, model or endpoint that is not there gives none.
//
// Reading rules: every record is a JSON object (the positional array form is refused), keys in
// snake_case exactly as the members are named (`is_default` is written "default"), unknown keys
// skipped, a repeated key or a missing required field fails the document with its name, null
// only for the optional texts. Names are matched trimmed (Unicode white space) and with ASCII
// letters folded; capabilities byte for byte.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json/record.hpp"

namespace quor::catalog::appcat {

struct VoiceCatalogEntry {
    std::string id;
    std::string display_name;
    std::string language;
    std::string gender;
    std::string notes;  // one text
    bool is_default = false;
    friend bool operator==(const VoiceCatalogEntry&, const VoiceCatalogEntry&) = default;
};
BOOST_DESCRIBE_STRUCT(VoiceCatalogEntry, (), (id, display_name, language, gender, notes, is_default))
orvane::json::RecordSpec json_spec(const VoiceCatalogEntry*);
bool json_read(orvane::json::Reader& r, orvane::json::NodeRef n, VoiceCatalogEntry& out);

struct ProviderModel {
    std::string id;
    std::string provider_id;
    std::string upstream_model_id;  // the name the provider's service expects
    std::string display_name;
    std::optional<std::string> description;
    std::optional<std::string> docs_url;
    std::string capability;
    std::vector<std::string> aliases;
    std::vector<std::string> features;
    bool is_default = false;
    bool requires_api_key = false;
    std::vector<VoiceCatalogEntry> voices;
    std::vector<std::uint32_t> sample_rates;
    std::vector<std::string> notes;
    friend bool operator==(const ProviderModel&, const ProviderModel&) = default;
};
BOOST_DESCRIBE_STRUCT(ProviderModel, (),
                      (id, provider_id, upstream_model_id, display_name, description, docs_url, capability, aliases,
                       features, is_default, requires_api_key, voices, sample_rates, notes))
orvane::json::RecordSpec json_spec(const ProviderModel*);
bool json_read(orvane::json::Reader& r, orvane::json::NodeRef n, ProviderModel& out);

struct ProviderCredentialRequirement {
    std::string key;
    std::string display_name;
    std::vector<std::string> env;
    std::vector<std::string> required_for;
    bool required = false;
    std::string scope = "capability";
    friend bool operator==(const ProviderCredentialRequirement&, const ProviderCredentialRequirement&) = default;
};
BOOST_DESCRIBE_STRUCT(ProviderCredentialRequirement, (), (key, display_name, env, required_for, required, scope))
orvane::json::RecordSpec json_spec(const ProviderCredentialRequirement*);
bool json_read(orvane::json::Reader& r, orvane::json::NodeRef n, ProviderCredentialRequirement& out);

struct ProviderEndpoint {
    std::string capability;
    std::string url;
    std::string transport;
    std::vector<std::string> env;
    bool is_default = false;
    friend bool operator==(const ProviderEndpoint&, const ProviderEndpoint&) = default;
};
BOOST_DESCRIBE_STRUCT(ProviderEndpoint, (), (capability, url, transport, env, is_default))
orvane::json::RecordSpec json_spec(const ProviderEndpoint*);
bool json_read(orvane::json::Reader& r, orvane::json::NodeRef n, ProviderEndpoint& out);

struct ProviderCatalogEntry {
    std::string id;
    std::string display_name;
    std::optional<std::string> description;
    std::optional<std::string> docs_url;
    std::vector<std::string> aliases;
    std::vector<std::string> capabilities;
    bool visible_in_integrations = false;
    bool visible_in_llm = false;  // offered as a chat-model provider
    bool requires_api_key = false;
    std::string default_base_url;
    std::vector<ProviderEndpoint> endpoints;
    std::vector<ProviderCredentialRequirement> credential_requirements;
    std::vector<ProviderModel> models;
    std::vector<std::string> notes;
    friend bool operator==(const ProviderCatalogEntry&, const ProviderCatalogEntry&) = default;
};
BOOST_DESCRIBE_STRUCT(ProviderCatalogEntry, (),
                      (id, display_name, description, docs_url, aliases, capabilities, visible_in_integrations,
                       visible_in_llm, requires_api_key, default_base_url, endpoints, credential_requirements, models,
                       notes))
orvane::json::RecordSpec json_spec(const ProviderCatalogEntry*);
bool json_read(orvane::json::Reader& r, orvane::json::NodeRef n, ProviderCatalogEntry& out);

struct ProviderCatalog {
    std::uint32_t schema_version = 0;
    std::vector<ProviderCatalogEntry> providers;
    friend bool operator==(const ProviderCatalog&, const ProviderCatalog&) = default;
};
BOOST_DESCRIBE_STRUCT(ProviderCatalog, (), (schema_version, providers))
orvane::json::RecordSpec json_spec(const ProviderCatalog*);
bool json_read(orvane::json::Reader& r, orvane::json::NodeRef n, ProviderCatalog& out);

// The built-in document, byte for byte.
std::string_view provider_catalog_json();

// Reads a catalog document; errors name the fault and its line and column.
orvane::Result<ProviderCatalog> read_provider_catalog(std::string_view text);

// Reads a document that must be valid (the built-in one): on failure the program stops with
// "provider catalog JSON must be valid: " and the reader's error.
ProviderCatalog read_provider_catalog_or_stop(std::string_view text);

// The one catalog of the process, read on first use (exactly once, also under concurrent first
// use), with read_provider_catalog_or_stop.
const ProviderCatalog& app_provider_catalog();
// Whether the built-in catalog has been read yet.
bool app_provider_catalog_loaded();

// The first provider whose id or an alias matches. A blank id gives none without reading the
// catalog.
const ProviderCatalogEntry* find_catalog_provider(std::string_view provider_id);
const ProviderCatalogEntry* find_catalog_provider(const ProviderCatalog& catalog, std::string_view provider_id);

// The provider's model of the capability named `model` (by id, upstream id or alias), or, when
// no name is given or it is blank, the capability's default model. A named request never falls
// back to the default.
const ProviderModel* find_provider_catalog_model(std::string_view provider_id, std::string_view capability,
                                                 std::optional<std::string_view> model = std::nullopt);
const ProviderModel* find_provider_catalog_model(const ProviderCatalog& catalog, std::string_view provider_id,
                                                 std::string_view capability,
                                                 std::optional<std::string_view> model = std::nullopt);

// A copy of the url of the provider's endpoint for the capability (the default one first).
std::optional<std::string> find_catalog_endpoint_url(std::string_view provider_id, std::string_view capability);
std::optional<std::string> find_catalog_endpoint_url(const ProviderCatalog& catalog, std::string_view provider_id,
                                                     std::string_view capability);

}  // namespace quor::catalog::appcat
