#pragma once

// Questions about the provider family catalog: which family an id means, whether it offers a
// capability, and what one capability of one provider resolves to (model, endpoint, voice,
// sample rate, credentials, settings and run-time defaults). Queries never fail: what is not
// there gives none, false or an empty list. Results are copies owned by the caller.
//
// Each query has two forms: one over the built-in catalog (parsed once, see family_catalog.hpp)
// and one over a given family list.

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quor_provider_catalog/family_records.hpp"

namespace quor::catalog::famcat {

struct ResolvedProviderCapability {
    std::string provider_id;  // the catalog's id, never the caller's spelling
    std::string capability;   // as the caller passed it
    ProviderModel model;
    std::optional<ProviderEndpoint> endpoint;
    std::optional<VoiceCatalogEntry> voice;
    std::optional<std::uint32_t> sample_rate;  // the model's first sample rate
    std::vector<ProviderCredentialRequirement> credential_requirements;
    std::vector<ProviderConfigField> config_fields;        // shown to the user, catalog order
    std::map<std::string, nlohmann::json> runtime_config;  // ascending byte order of the key
    friend bool operator==(const ResolvedProviderCapability&, const ResolvedProviderCapability&) = default;
};

using Families = std::span<const ProviderFamily>;

// Trimmed (Unicode white space), ASCII letters lower-cased, every "-" turned into "_".
std::string normalize_provider_id(std::string_view id);

std::optional<std::string> find_provider_family(std::string_view id);
std::optional<std::string> find_provider_family(Families families, std::string_view id);

std::optional<ProviderFamily> find_provider_entry(std::string_view id);
std::optional<ProviderFamily> find_provider_entry(Families families, std::string_view id);

// Only the family's `capabilities` list counts; the capability is compared byte for byte.
bool provider_has_capability(std::string_view id, std::string_view capability);
bool provider_has_capability(Families families, std::string_view id, std::string_view capability);

// Searches every family for a model whose id, upstream id or alias equals the trimmed text
// (case kept).
std::optional<ProviderModel> find_provider_model(std::string_view model_id);
std::optional<ProviderModel> find_provider_model(Families families, std::string_view model_id);

std::optional<ProviderModel> default_provider_model(std::string_view provider_id, std::string_view capability);
std::optional<ProviderModel> default_provider_model(Families families, std::string_view provider_id,
                                                    std::string_view capability);

std::optional<ProviderEndpoint> default_provider_endpoint(std::string_view provider_id, std::string_view capability);
std::optional<ProviderEndpoint> default_provider_endpoint(Families families, std::string_view provider_id,
                                                          std::string_view capability);

std::vector<ProviderCredentialRequirement> provider_credential_requirements(std::string_view provider_id,
                                                                            std::string_view capability);
std::vector<ProviderCredentialRequirement> provider_credential_requirements(Families families,
                                                                            std::string_view provider_id,
                                                                            std::string_view capability);

// None when the provider is unknown or has no model for the capability. A model or voice that
// is blank, unknown or unusable is ignored in favour of the defaults.
std::optional<ResolvedProviderCapability> resolve_provider_capability(
    std::string_view provider_id, std::string_view capability, std::optional<std::string_view> model = std::nullopt,
    std::optional<std::string_view> voice = std::nullopt);
std::optional<ResolvedProviderCapability> resolve_provider_capability(
    Families families, std::string_view provider_id, std::string_view capability,
    std::optional<std::string_view> model = std::nullopt, std::optional<std::string_view> voice = std::nullopt);

}  // namespace quor::catalog::famcat
