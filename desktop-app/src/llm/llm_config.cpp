/*
 * Turns what was stored or sent into one regular list of provider profiles with at most one
 * active. Input passes through `llm_config_from_wire`, which lifts the older per-provider blocks
 * into profiles, and then `normalize_llm_config`, which lays the profiles over the catalog
 * defaults, merges them by canonical id and settles the active one. The model functions map a
 * typed name to a catalog id, for keeping, or to an upstream id, for sending. No state is held
 * here; the cloud base address is asked for whenever the catalog is built.
 */
#include "llm/llm_config.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/utf8.hpp"
#include "llm/cloud_endpoints.hpp"
#include "quor_provider_catalog/app_catalog.hpp"
#include "quor_provider_catalog/family_queries.hpp"

namespace orvane::llm {

namespace appcat = quor::catalog::appcat;
namespace famcat = quor::catalog::famcat;

// `id` is the one field without a default, so a profile has to carry it even when it is blank;
// normalisation can then fill it from `provider`.
json::RecordSpec json_spec(const LlmProviderProfile*) {
    return json::RecordSpec("LlmProviderProfile")
        .camel_case()
        .field("provider", {.defaulted = true})
        .field("enabled", {.defaulted = true})
        .field("api_key", {.defaulted = true})
        .field("base_url", {.defaulted = true})
        .field("model", {.defaulted = true})
        .field("proxy", {.defaulted = true});
}

json::RecordSpec json_spec(const LlmConfigWire*) {
    return json::RecordSpec("LlmConfigWire")
        .camel_case()
        .field("active_provider_id", {.defaulted = true})
        .field("providers", {.defaulted = true})
        .field("openai", {.defaulted = true})
        .field("deepseek", {.defaulted = true})
        .field("ollama", {.defaulted = true});
}

json::RecordSpec json_spec(const LlmConfig*) { return json::RecordSpec("LlmConfig").camel_case(); }

// Leaves `out` untouched when the wire form cannot be read. An empty object is readable, since
// every wire field has a default, and gives the default configuration.
bool json_read(json::Reader& r, json::NodeRef n, LlmConfig& out) {
    LlmConfigWire wire;
    if (!json::read(r, n, wire)) return false;
    out = normalize_llm_config(llm_config_from_wire(wire));
    return true;
}

namespace {

// A blank name queries the catalog without a model, which the callers use as the provider's
// fallback. The result is null when nothing matches.
const appcat::ProviderModel* find_chat_model(std::string_view provider_id, std::string_view model) {
    const std::string name = utf8::trimmed(model);
    if (name.empty()) return appcat::find_provider_catalog_model(provider_id, kChatStreamCapability);
    return appcat::find_provider_catalog_model(provider_id, kChatStreamCapability, std::string_view(name));
}

// Either catalog is enough: an application entry that lacks the capability still falls through to
// the family catalog.
bool can_stream_chat(std::string_view id) {
    if (const auto* entry = appcat::find_catalog_provider(id)) {
        if (std::find(entry->capabilities.begin(), entry->capabilities.end(), kChatStreamCapability) !=
            entry->capabilities.end())
            return true;
    }
    return famcat::provider_has_capability(id, kChatStreamCapability);
}

LlmProviderProfile profile_of(const quor::catalog::LlmProviderCatalogEntry& entry) {
    LlmProviderProfile profile;
    profile.id = entry.id;
    profile.provider = entry.id;
    profile.base_url = entry.default_base_url;
    // The first model marked default wins, then the first listed; an entry without models leaves
    // the profile's model empty.
    auto it = std::find_if(entry.models.begin(), entry.models.end(), [](const auto& m) { return m.is_default; });
    if (it != entry.models.end())
        profile.model = it->id;
    else if (!entry.models.empty())
        profile.model = entry.models.front().id;
    return profile;
}

}  // namespace

std::vector<quor::catalog::LlmProviderCatalogEntry> llm_provider_catalog() {
    return quor::catalog::llm_provider_catalog(cloud_chat_base_url());
}

std::vector<LlmProviderProfile> default_llm_profiles() {
    std::vector<LlmProviderProfile> out;
    for (const auto& entry : llm_provider_catalog()) out.push_back(profile_of(entry));
    return out;
}

std::optional<LlmProviderProfile> default_llm_profile(std::string_view provider_id) {
    for (const auto& entry : llm_provider_catalog())
        if (entry.id == provider_id) return profile_of(entry);
    return std::nullopt;
}

LlmConfig default_llm_config() { return normalize_llm_config(LlmConfig{"", default_llm_profiles()}); }

std::string canonical_provider_id(std::string_view text) {
    if (const auto* entry = appcat::find_catalog_provider(text)) return entry->id;
    if (auto family = famcat::find_provider_family(text)) return *family;
    return std::string(text);
}

// A non-empty `providers` list wins outright and the older blocks are ignored. Otherwise the
// blocks are laid over the default profiles. The result is not normalised yet.
LlmConfig llm_config_from_wire(const LlmConfigWire& wire) {
    if (!wire.providers.empty()) return LlmConfig{wire.active_provider_id, wire.providers};
    LlmConfig out{wire.active_provider_id, default_llm_profiles()};
    const std::pair<std::string_view, const std::optional<quor::catalog::LlmProviderConfig>*> blocks[] = {
        {"openai", &wire.openai}, {"deepseek", &wire.deepseek}, {"ollama", &wire.ollama}};
    for (const auto& [key, block] : blocks) {
        if (!*block) continue;
        auto it = std::find_if(out.providers.begin(), out.providers.end(),
                               [key](const LlmProviderProfile& p) { return p.id == key; });
        if (it == out.providers.end()) continue;
        const quor::catalog::LlmProviderConfig& b = **block;
        // The flag and key are taken as they are, even when empty, but a blank base or model keeps
        // the default. A block with key "k" and a blank model thus gives the default model with
        // key "k".
        it->enabled = b.enabled;
        it->api_key = b.api_key;
        if (!utf8::is_blank(b.base_url)) it->base_url = b.base_url;
        if (!utf8::is_blank(b.model)) it->model = b.model;
        it->proxy = utf8::trimmed(b.proxy);
    }
    return out;
}

// Starts from the defaults, so a catalog provider missing from the input comes back as a disabled
// default profile, and catalog order comes first. Profiles outside the defaults follow in input
// order, if they can stream chat; the others are dropped.
LlmConfig normalize_llm_config(const LlmConfig& config) {
    LlmConfig out{"", default_llm_profiles()};
    for (LlmProviderProfile p : config.providers) {
        p.id = utf8::trimmed(p.id);
        p.provider = utf8::trimmed(p.provider);
        // The id falls back to the provider before aliases are resolved, because the merge below
        // compares canonical ids. An id " " with provider "openai" becomes "openai".
        if (p.id.empty()) p.id = p.provider;
        p.id = canonical_provider_id(p.id);
        p.provider = p.provider.empty() ? p.id : canonical_provider_id(p.provider);
        // A blank model stays blank here, so that the merge keeps the model already held instead
        // of replacing it.
        if (!utf8::is_blank(p.model)) p.model = canonical_chat_model_id(p.id, p.model);

        auto held = std::find_if(out.providers.begin(), out.providers.end(),
                                 [&p](const LlmProviderProfile& q) { return q.id == p.id; });
        // Two input profiles with one id end up here together: the later one sets the flag, key
        // and proxy, even to empty, while its blank base or model leaves the earlier value
        // standing.
        if (held != out.providers.end()) {
            held->provider = p.provider;
            held->enabled = p.enabled;
            held->api_key = p.api_key;
            if (std::string base = utf8::trimmed(p.base_url); !base.empty()) held->base_url = base;
            if (std::string model = utf8::trimmed(p.model); !model.empty()) held->model = model;
            held->proxy = utf8::trimmed(p.proxy);
            continue;
        }
        if (!can_stream_chat(p.id)) continue;
        p.proxy = utf8::trimmed(p.proxy);
        out.providers.push_back(std::move(p));
    }

    const auto has_id = [&out](std::string_view id) {
        return std::any_of(out.providers.begin(), out.providers.end(),
                           [id](const LlmProviderProfile& p) { return p.id == id; });
    };
    // The requested id counts only if it equals a profile id exactly. Otherwise the first enabled
    // profile in list order takes over, and with none enabled the active id stays empty.
    if (!utf8::is_blank(config.active_provider_id) && has_id(config.active_provider_id)) {
        out.active_provider_id = config.active_provider_id;
    } else {
        auto first = std::find_if(out.providers.begin(), out.providers.end(),
                                  [](const LlmProviderProfile& p) { return p.enabled; });
        out.active_provider_id = first != out.providers.end() ? first->id : std::string();
    }
    // The flags are rewritten from the active id, so the two cannot disagree. If "openai" is
    // active and "deepseek" also came in enabled, "deepseek" is switched off.
    for (auto& p : out.providers) p.enabled = p.id == out.active_provider_id;
    return out;
}

std::string canonical_chat_model_id(std::string_view provider_id, std::string_view model) {
    if (utf8::is_blank(model)) {
        const auto* fallback = find_chat_model(provider_id, "");
        return fallback ? fallback->id : std::string();
    }
    if (const auto* named = find_chat_model(provider_id, model)) return named->id;
    // The cloud accepts catalog models only, so an unknown name becomes its default. Other
    // providers keep the trimmed name, which lets a user name a model the catalog does not list.
    if (provider_id == kCloudProviderId) {
        const auto* fallback = find_chat_model(provider_id, "");
        return fallback ? fallback->id : std::string();
    }
    return utf8::trimmed(model);
}

// Gives the name to send, not the id to keep in a profile. A name outside the catalog is sent
// trimmed, except for the cloud, which gets `kCloudFallbackModel`.
std::string resolve_upstream_chat_model(std::string_view provider_id, std::string_view model) {
    if (const auto* found = find_chat_model(provider_id, model)) return found->upstream_model_id;
    if (provider_id == kCloudProviderId) return std::string(kCloudFallbackModel);
    return utf8::trimmed(model);
}

std::string cloud_upstream_chat_model(std::string_view model) {
    if (const auto* found = find_chat_model(kCloudProviderId, model)) return found->upstream_model_id;
    return std::string(kCloudFallbackModel);
}

}  // namespace orvane::llm
