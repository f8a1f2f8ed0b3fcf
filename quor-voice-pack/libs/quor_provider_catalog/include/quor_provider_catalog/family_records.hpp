#pragma once

// The records of the provider family catalog: one family per embedded document, with its
// endpoints, credential requirements, settings, models and voices. Read-only data; every query
// hands out copies.
//
// Reading rules (all records): keys exactly as the members are named (`is_default` and
// `default_value` are written "default"); unknown keys are skipped; a repeated key, a missing
// required field or a wrong JSON type fails the whole document. A record may also be written as
// an array of its field values in declaration order, trailing defaulted or optional fields left
// off. Texts are kept exactly as written.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/json/record.hpp"

namespace quor::catalog::famcat {

// A credential that some capabilities of the family need.
struct ProviderCredentialRequirement {
    std::string key;
    std::string display_name;
    std::vector<std::string> env;           // variables that can hold it (names only)
    std::vector<std::string> required_for;  // empty: reported for no capability
    bool required = false;
    std::string scope = "capability";  // "provider" or "capability"
    friend bool operator==(const ProviderCredentialRequirement&, const ProviderCredentialRequirement&) = default;
};
BOOST_DESCRIBE_STRUCT(ProviderCredentialRequirement, (), (key, display_name, env, required_for, required, scope))
orvane::json::RecordSpec json_spec(const ProviderCredentialRequirement*);

// A setting of the family.
struct ProviderConfigField {
    std::string key;
    std::string display_name;
    std::string field_type = "string";
    std::vector<std::string> required_for;        // empty: every capability
    std::optional<nlohmann::json> default_value;  // any JSON value; null reads as none
    std::vector<std::string> env;
    bool ui = true;       // shown among a resolution's configuration fields
    bool runtime = true;  // its default enters a resolution's run-time configuration
    friend bool operator==(const ProviderConfigField&, const ProviderConfigField&) = default;
};
BOOST_DESCRIBE_STRUCT(ProviderConfigField, (),
                      (key, display_name, field_type, required_for, default_value, env, ui, runtime))
orvane::json::RecordSpec json_spec(const ProviderConfigField*);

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

// A model of the family for exactly one capability. Every list must be present.
struct ProviderModel {
    std::string id;  // "<family>/<name>"
    std::string provider_id;
    std::string upstream_model_id;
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

// Whether and where the provider offers a list of its models. Every field has a default.
struct ProviderModelListEndpoint {
    bool supported = true;
    std::optional<std::string> url;
    std::string mode = "openai_compatible";  // or "static_catalog_only"
    std::vector<std::string> env;
    std::vector<std::string> notes;
    friend bool operator==(const ProviderModelListEndpoint&, const ProviderModelListEndpoint&) = default;
};
BOOST_DESCRIBE_STRUCT(ProviderModelListEndpoint, (), (supported, url, mode, env, notes))
orvane::json::RecordSpec json_spec(const ProviderModelListEndpoint*);

// One service address of the family for one capability.
struct ProviderEndpoint {
    std::string capability;
    std::string url;
    std::string transport;                // "http", "websocket"; empty when not given
    std::optional<std::string> protocol;  // chat wire protocol
    std::vector<std::string> env;         // overrides of `url` (names only)
    bool is_default = false;
    std::optional<ProviderModelListEndpoint> model_list;
    friend bool operator==(const ProviderEndpoint&, const ProviderEndpoint&) = default;
};
BOOST_DESCRIBE_STRUCT(ProviderEndpoint, (), (capability, url, transport, protocol, env, is_default, model_list))
orvane::json::RecordSpec json_spec(const ProviderEndpoint*);

struct ProviderFamily {
    std::string id;
    std::string display_name;
    std::optional<std::string> description;
    std::optional<std::string> docs_url;
    std::vector<std::string> aliases;
    std::vector<std::string> capabilities;
    std::vector<ProviderEndpoint> endpoints;
    std::vector<ProviderCredentialRequirement> credential_requirements;
    std::vector<ProviderConfigField> config_fields;
    std::vector<ProviderModel> models;
    std::vector<std::string> notes;
    friend bool operator==(const ProviderFamily&, const ProviderFamily&) = default;
};
BOOST_DESCRIBE_STRUCT(ProviderFamily, (),
                      (id, display_name, description, docs_url, aliases, capabilities, endpoints,
                       credential_requirements, config_fields, models, notes))
orvane::json::RecordSpec json_spec(const ProviderFamily*);

}  // namespace quor::catalog::famcat
