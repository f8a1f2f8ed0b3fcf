/*
 * Builds the chat client's settings from a configuration, checking model, credential and endpoint
 * before anything can be sent. `resolve_llm_selection` takes the account's token and the cloud
 * profile, puts the default cloud model in it and hands both to `build_chat_client_config`. That
 * function branches on the profile id: the cloud branch uses the token and pins the address to the
 * cloud's origin, the other uses the profile's own key and the family catalog. Failures come back
 * as messages, and nothing is kept between calls.
 */
#include "llm/llm_selection.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/utf8.hpp"
#include "llm/cloud_endpoints.hpp"
#include "quor_provider_catalog/family_queries.hpp"

namespace orvane::llm {
namespace {

// A blank proxy becomes no proxy at all, so the client is never handed an empty address.
std::optional<std::string> proxy_of(const LlmProviderProfile& profile) {
    std::string proxy = utf8::trimmed(profile.proxy);
    if (proxy.empty()) return std::nullopt;
    return proxy;
}

// Checks run in the order model, token, address, so a signed-out user with a model chosen sees the
// sign-in message before any complaint about the address. The profile's own `api_key` is not used.
Result<quor::llm::ChatClientConfig> cloud_client_config(const LlmProviderProfile& profile,
                                                        const std::optional<std::string>& token) {
    if (utf8::trimmed(profile.model).empty()) return fail("Active LLM provider model is not selected");
    const std::string cloud_base = cloud_chat_base_url();
    const std::string given = utf8::trimmed(profile.base_url);
    // A blank base means the cloud base itself; a given one is brought to the usual form first, so
    // that the checks see the address that will be used.
    const std::string base = given.empty() ? cloud_base : normalize_openai_compatible_base_url(given);
    if (!token || utf8::trimmed(*token).empty()) return fail(std::string(kSignInRequired));
    const std::string checked = ORVANE_TRY(validate_orvane_endpoint_url(base, "https"));
    std::string validated(without_trailing_slashes(checked));
    // The account's token is for the maker's cloud only.
    if (url_origin(validated) != url_origin(cloud_base))
        return fail("Orvane endpoint must be the Orvane cloud address");

    quor::llm::ChatClientConfig config = quor::llm::default_chat_client_config();
    config.base_url = std::move(validated);
    // The profile holds a catalog id, while the service expects the upstream name; a name the
    // catalog does not know becomes `kCloudFallbackModel`.
    config.model = cloud_upstream_chat_model(profile.model);
    config.api_key = *token;
    config.provider_id = std::string(kCloudProviderId);
    config.proxy = proxy_of(profile);
    config.max_tokens = 0;
    config.temperature = 0.7f;
    config.protocol = quor::llm::ChatWireProtocol::openai_compatible;
    return config;
}

// Resolves the provider through the family catalog, then lets the profile override the endpoint.
// The token is not a parameter, so the account's credential cannot reach these providers.
Result<quor::llm::ChatClientConfig> provider_client_config(const LlmProviderProfile& profile) {
    // Left unset when no model name results, so that the family catalog is asked without a model
    // instead of with an empty name.
    std::optional<std::string> requested;
    if (std::string upstream = utf8::trimmed(resolve_upstream_chat_model(profile.id, profile.model)); !upstream.empty())
        requested = std::move(upstream);
    auto resolved = quor::catalog::famcat::resolve_provider_capability(
        profile.id, kChatStreamCapability, requested ? std::optional<std::string_view>(*requested) : std::nullopt);
    if (!resolved) return fail("Provider " + profile.id + " does not support LLM chat streaming");

    // A key is needed if the model says so or if at least one credential requirement is mandatory.
    // A provider with neither, such as a local one, passes with an empty key.
    const bool key_required = resolved->model.requires_api_key || std::any_of(resolved->credential_requirements.begin(),
                                                                              resolved->credential_requirements.end(),
                                                                              [](const auto& c) { return c.required; });
    if (key_required && utf8::trimmed(profile.api_key).empty()) return fail("Active LLM provider API key is not set");

    const auto protocol = quor::llm::chat_wire_protocol(resolved->provider_id);
    std::string base = resolved->endpoint ? resolved->endpoint->url : quor::llm::default_ollama_chat_url();
    if (std::string given = utf8::trimmed(profile.base_url); !given.empty())
        base = std::string(without_trailing_slashes(given));
    // Keys and prompts travel in clear only to this machine.
    if (!base.starts_with("https://") && !(base.starts_with("http://") && is_loopback_url(base)))
        return fail("LLM provider endpoint must use https, except for loopback hosts");

    quor::llm::ChatClientConfig config = quor::llm::default_chat_client_config();
    config.base_url = std::move(base);
    // Ollama gets the requested name itself, since its models are whatever the user has installed;
    // the other providers get the upstream id of the resolved catalog model.
    config.model = profile.id == "ollama" && requested ? *requested : resolved->model.upstream_model_id;
    config.api_key = utf8::trimmed(profile.api_key);
    if (auto it = resolved->runtime_config.find("api_version");
        it != resolved->runtime_config.end() && it->second.is_string())
        config.api_version = it->second.get<std::string>();
    if (protocol == quor::llm::ChatWireProtocol::openai_compatible) config.provider_id = resolved->provider_id;
    config.proxy = proxy_of(profile);
    config.max_tokens = 0;
    config.temperature = 0.7f;
    config.protocol = protocol;
    return config;
}

}  // namespace

// Accepts an alias as well as an id, but compares with the stored ids as they are, so `config`
// should already be normalised. The profile is returned as a copy that the caller may change.
Result<LlmProviderProfile> find_llm_profile(const LlmConfig& config, std::string_view provider_id) {
    const std::string id = utf8::trimmed(provider_id);
    if (id.empty()) return fail("Polish LLM provider is not selected");
    const std::string canonical = canonical_provider_id(id);
    for (const auto& p : config.providers)
        if (p.id == canonical) return p;
    return fail("LLM provider " + id + " is not configured");
}

// Any lookup failure becomes an empty result without its message. The model is only trimmed, so it
// may be empty or unknown to the catalog.
std::optional<std::pair<std::string, std::string>> resolve_polish_llm_selection(const LlmConfig& config,
                                                                                std::string_view provider_id,
                                                                                std::string_view model) {
    auto profile = find_llm_profile(config, provider_id);
    if (!profile) return std::nullopt;
    return std::make_pair(profile->id, utf8::trimmed(model));
}

std::string default_cloud_chat_model() {
    if (auto profile = default_llm_profile(kCloudProviderId)) return profile->model;
    return std::string(kCloudFallbackModel);
}

Result<quor::llm::ChatClientConfig> resolve_llm_selection(const LlmConfig& config, const AccountTokenSource& account) {
    const std::optional<std::string> token = account.access_token();
    const std::string model = utf8::trimmed(default_cloud_chat_model());
    // The default profile's model is empty when its catalog entry lists no models, so the check is
    // not redundant with the fallback constant.
    if (model.empty()) return fail("Polish LLM model is not selected");
    LlmProviderProfile profile = ORVANE_TRY(find_llm_profile(config, kCloudProviderId));
    // Replaces the model in a copy of the cloud profile: the model the user stored there has no
    // effect on this path, while its base address and proxy still apply.
    profile.model = model;
    return build_chat_client_config(profile, token);
}

Result<quor::llm::ChatClientConfig> build_chat_client_config(const LlmProviderProfile& profile,
                                                             const std::optional<std::string>& access_token) {
    if (profile.id == kCloudProviderId) return cloud_client_config(profile, access_token);
    return provider_client_config(profile);
}

// The returned function shares ownership of the account and asks it for the token on each call, so
// a sign-in or sign-out takes effect at the next selection. Without an account, the static source
// stands in and answers no token.
std::function<Result<quor::llm::ChatClientConfig>(const LlmConfig&)> llm_selection_with(
    std::shared_ptr<const AccountTokenSource> account) {
    return [account = std::move(account)](const LlmConfig& config) {
        static const NoAccountTokenSource none;
        return resolve_llm_selection(config, account ? *account : static_cast<const AccountTokenSource&>(none));
    };
}

}  // namespace orvane::llm
