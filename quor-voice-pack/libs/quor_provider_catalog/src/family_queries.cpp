#include "quor_provider_catalog/family_queries.hpp"

#include <algorithm>

#include "base/utf8.hpp"
#include "matching.hpp"
#include "quor_provider_catalog/family_catalog.hpp"

namespace quor::catalog::famcat {

namespace {

Families builtin() { return provider_families(); }

bool contains(const std::vector<std::string>& list, std::string_view value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// An empty `required_for` of a configuration field means every capability.
bool applies_to(const ProviderConfigField& field, std::string_view capability) {
    return field.required_for.empty() || contains(field.required_for, capability);
}

char normalized(char c) {
    if (c >= 'A' && c <= 'Z') return static_cast<char>(c - 'A' + 'a');
    return c == '-' ? '_' : c;
}

// normalize_provider_id(name) == key, without building the normalised name.
bool names(std::string_view name, std::string_view key) {
    name = orvane::utf8::trim_white_space(name);
    if (name.size() != key.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i)
        if (normalized(name[i]) != key[i]) return false;
    return true;
}

const ProviderFamily* match_of(Families families, std::string_view id) {
    const std::string key = normalize_provider_id(id);
    for (const ProviderFamily& family : families) {
        if (names(family.id, key)) return &family;
        for (const std::string& alias : family.aliases)
            if (names(alias, key)) return &family;
    }
    return nullptr;
}

// The whole family for an id: the first family whose id equals the matched family's id.
const ProviderFamily* entry_of(Families families, std::string_view id) {
    const ProviderFamily* match = match_of(families, id);
    if (match == nullptr) return nullptr;
    for (const ProviderFamily& family : families)
        if (family.id == match->id) return &family;
    return match;
}

const ProviderModel* model_of(Families families, std::string_view model_id) {
    const std::string_view key = orvane::utf8::trim_white_space(model_id);
    for (const ProviderFamily& family : families)
        for (const ProviderModel& model : family.models)
            if (model.id == key || model.upstream_model_id == key || contains(model.aliases, key)) return &model;
    return nullptr;
}

template <class T>
std::optional<T> copy_of(const T* item) {
    if (item == nullptr) return std::nullopt;
    return *item;
}

std::vector<ProviderCredentialRequirement> requirements_of(const ProviderFamily& family, std::string_view capability) {
    std::vector<ProviderCredentialRequirement> out;
    for (const ProviderCredentialRequirement& requirement : family.credential_requirements)
        if (contains(requirement.required_for, capability)) out.push_back(requirement);
    return out;
}

std::optional<VoiceCatalogEntry> choose_voice(const ProviderModel& model, std::optional<std::string_view> voice) {
    // The requested id is compared as passed; only its blankness is judged trimmed.
    if (voice && !orvane::utf8::trim_white_space(*voice).empty()) {
        for (const VoiceCatalogEntry& entry : model.voices)
            if (entry.id == *voice) return entry;
    }
    for (const VoiceCatalogEntry& entry : model.voices)
        if (entry.is_default) return entry;
    if (!model.voices.empty()) return model.voices.front();
    return std::nullopt;
}

}  // namespace

std::string normalize_provider_id(std::string_view id) {
    std::string out(orvane::utf8::trim_white_space(id));
    for (char& c : out) c = normalized(c);
    return out;
}

std::optional<std::string> find_provider_family(Families families, std::string_view id) {
    const ProviderFamily* family = match_of(families, id);
    if (family == nullptr) return std::nullopt;
    return family->id;
}

std::optional<ProviderFamily> find_provider_entry(Families families, std::string_view id) {
    return copy_of(entry_of(families, id));
}

bool provider_has_capability(Families families, std::string_view id, std::string_view capability) {
    const ProviderFamily* family = entry_of(families, id);
    return family != nullptr && contains(family->capabilities, capability);
}

std::optional<ProviderModel> find_provider_model(Families families, std::string_view model_id) {
    return copy_of(model_of(families, model_id));
}

std::optional<ProviderModel> default_provider_model(Families families, std::string_view provider_id,
                                                    std::string_view capability) {
    const ProviderFamily* family = entry_of(families, provider_id);
    if (family == nullptr) return std::nullopt;
    return copy_of(detail::default_for_capability(family->models, capability));
}

std::optional<ProviderEndpoint> default_provider_endpoint(Families families, std::string_view provider_id,
                                                          std::string_view capability) {
    const ProviderFamily* family = entry_of(families, provider_id);
    if (family == nullptr) return std::nullopt;
    return copy_of(detail::default_for_capability(family->endpoints, capability));
}

std::vector<ProviderCredentialRequirement> provider_credential_requirements(Families families,
                                                                            std::string_view provider_id,
                                                                            std::string_view capability) {
    const ProviderFamily* family = entry_of(families, provider_id);
    if (family == nullptr) return {};
    return requirements_of(*family, capability);
}

std::optional<ResolvedProviderCapability> resolve_provider_capability(Families families, std::string_view provider_id,
                                                                      std::string_view capability,
                                                                      std::optional<std::string_view> model,
                                                                      std::optional<std::string_view> voice) {
    const ProviderFamily* family = entry_of(families, provider_id);
    if (family == nullptr) return std::nullopt;

    // A requested model counts only when it is this family's model of this capability.
    const ProviderModel* chosen = nullptr;
    if (model && !orvane::utf8::trim_white_space(*model).empty()) {
        const ProviderModel* found = model_of(families, *model);
        if (found != nullptr && found->provider_id == family->id && found->capability == capability) chosen = found;
    }
    if (chosen == nullptr) chosen = detail::default_for_capability(family->models, capability);
    if (chosen == nullptr) return std::nullopt;

    ResolvedProviderCapability out;
    out.provider_id = family->id;
    out.capability = std::string(capability);
    out.model = *chosen;
    out.voice = choose_voice(*chosen, voice);
    if (!chosen->sample_rates.empty()) out.sample_rate = chosen->sample_rates.front();
    out.credential_requirements = requirements_of(*family, capability);
    for (const ProviderConfigField& field : family->config_fields) {
        if (!applies_to(field, capability)) continue;
        if (field.ui) out.config_fields.push_back(field);
        // A later field of the same key wins.
        if (field.runtime && field.default_value) out.runtime_config[field.key] = *field.default_value;
    }
    out.endpoint = copy_of(detail::default_for_capability(family->endpoints, capability));
    return out;
}

// ---- over the built-in catalog

std::optional<std::string> find_provider_family(std::string_view id) { return find_provider_family(builtin(), id); }
std::optional<ProviderFamily> find_provider_entry(std::string_view id) { return find_provider_entry(builtin(), id); }
bool provider_has_capability(std::string_view id, std::string_view capability) {
    return provider_has_capability(builtin(), id, capability);
}
std::optional<ProviderModel> find_provider_model(std::string_view model_id) {
    return find_provider_model(builtin(), model_id);
}
std::optional<ProviderModel> default_provider_model(std::string_view provider_id, std::string_view capability) {
    return default_provider_model(builtin(), provider_id, capability);
}
std::optional<ProviderEndpoint> default_provider_endpoint(std::string_view provider_id, std::string_view capability) {
    return default_provider_endpoint(builtin(), provider_id, capability);
}
std::vector<ProviderCredentialRequirement> provider_credential_requirements(std::string_view provider_id,
                                                                            std::string_view capability) {
    return provider_credential_requirements(builtin(), provider_id, capability);
}
std::optional<ResolvedProviderCapability> resolve_provider_capability(std::string_view provider_id,
                                                                      std::string_view capability,
                                                                      std::optional<std::string_view> model,
                                                                      std::optional<std::string_view> voice) {
    return resolve_provider_capability(builtin(), provider_id, capability, model, voice);
}

}  // namespace quor::catalog::famcat
