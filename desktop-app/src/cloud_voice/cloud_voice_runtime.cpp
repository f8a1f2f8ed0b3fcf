/*
 * Turns the stored cloud voice settings and an access token into the engine configuration for one
 * recognition session. The runtime object holds the shared configuration and the token function,
 * and on each request hands a copy of the settings to the resolver. The resolver picks the
 * provider entry, the model and the base address, rewrites the address to a WebSocket one and adds
 * proxy and token. Failures come back as text in the expected value, and nothing is cached between
 * requests.
 */
#include "cloud_voice/cloud_voice_runtime.hpp"

#include "delivery/helpers.hpp"
#include "base/utf8.hpp"
#include "quor_provider_catalog/app_catalog.hpp"
#include "server_addresses/server_addresses.hpp"

namespace orvane::cloud_voice {
namespace {

std::string trimmed(std::string_view text) { return std::string(utf8::trim_white_space(text)); }

bool starts_with_ci(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

class ConfiguredRuntime final : public voice_input::CloudVoiceRuntime {
public:
    ConfiguredRuntime(std::shared_ptr<CloudVoiceConfigState> config, TokenFn token)
        : config_(std::move(config)), token_(std::move(token)) {}
    // The optional string argument is ignored: the answer depends only on the configuration and
    // the token.
    std::expected<quor::voice::AsrEngineConfig, std::string> resolve_cloud_voice_runtime(
        const std::optional<std::string>&) override {
        // One copy serves the whole resolution, so a settings change made meanwhile cannot mix old
        // and new values.
        const CloudVoiceConfig copy = config_->get();
        return resolve_orvane_cloud_asr_runtime(copy, token_);
    }

private:
    std::shared_ptr<CloudVoiceConfigState> config_;
    TokenFn token_;
};

}  // namespace

// A stored entry is returned as it is, even with a blank endpoint or no models; the resolver fills
// those gaps itself. The built entry applies only when nothing is stored.
GenericCloudVoiceProviderConfig orvane_cloud_voice_provider_entry(const CloudVoiceConfig& config) {
    if (auto it = config.providers.find(std::string(kOrvaneCloudProviderId)); it != config.providers.end())
        return it->second;
    GenericCloudVoiceProviderConfig entry;
    entry.enabled = true;
    entry.endpoint = server_addresses::normalize_openai_compatible_base_url(server_addresses::voice_http_base_url());
    entry.models.emplace(kAsrStreamCapability, kOrvaneCloudAsrModel);
    return entry;
}

std::string resolve_orvane_cloud_model(const GenericCloudVoiceProviderConfig& entry, std::string_view capability,
                                       std::string_view default_model) {
    std::string model(default_model);
    // A model that is missing or only white space leaves the default in place.
    if (auto it = entry.models.find(std::string(capability));
        it != entry.models.end() && !utf8::trim_white_space(it->second).empty())
        model = it->second;
    return delivery::resolve_upstream_model_id(kOrvaneCloudProviderId, capability, model);
}

// The entry's own proxy field wins over a "proxy" credential. Blank values count as unset in both
// places, so nullopt means neither holds one.
std::optional<std::string> cloud_voice_provider_proxy(const GenericCloudVoiceProviderConfig& entry) {
    if (auto proxy = trimmed(entry.proxy); !proxy.empty()) return proxy;
    if (auto it = entry.credentials.find("proxy"); it != entry.credentials.end()) {
        if (auto proxy = trimmed(it->second); !proxy.empty()) return proxy;
    }
    return std::nullopt;
}

std::string encode_query_value(std::string_view value) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // The byte must be unsigned: a negative char would give a negative index into kHex after the
    // shift. Multi-byte UTF-8 characters are escaped byte by byte. For example, '/' is 0x2F, so
    // "volcengine/seed-asr" becomes "volcengine%2Fseed-asr".
    for (unsigned char c : value) {
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
        }
    }
    return out;
}

std::expected<quor::voice::AsrEngineConfig, std::string> resolve_orvane_cloud_asr_runtime(
    const CloudVoiceConfig& config, const TokenFn& access_token) {
    // An empty function counts as signed out, since calling an empty std::function would throw.
    std::optional<std::string> token = access_token ? access_token() : std::nullopt;
    const GenericCloudVoiceProviderConfig entry = orvane_cloud_voice_provider_entry(config);
    if (!token) return std::unexpected(std::string(kSignInRequired));
    const std::string model = resolve_orvane_cloud_model(entry, kAsrStreamCapability, kFallbackAsrModel);
    std::string base = trimmed(entry.endpoint);
    if (base.empty()) base = server_addresses::voice_http_base_url();
    auto checked = server_addresses::validate_orvane_endpoint_url(base, "https");
    if (!checked) return std::unexpected(checked.error().message());
    std::string_view rest = *checked;
    while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    if (rest.ends_with("/v1")) rest.remove_suffix(3);
    // The scheme only: an "https://" further inside the address is left as it is.
    std::string ws_base;
    if (starts_with_ci(rest, "https://"))
        ws_base = "wss://" + std::string(rest.substr(8));
    else if (starts_with_ci(rest, "http://"))
        ws_base = "ws://" + std::string(rest.substr(7));
    else
        ws_base = std::string(rest);
    // The path already ends in "model=", so the encoded model follows it directly. The finished
    // address is checked again because its scheme and path have changed since the first check.
    auto url = server_addresses::validate_orvane_endpoint_url(
        ws_base + std::string(kProxyPath) + encode_query_value(model), "wss");
    if (!url) return std::unexpected(url.error().message());
    quor::voice::VolcengineAsrConfig out;
    out.endpoint = std::move(*url);
    out.language = std::string(kRecognitionLanguage);
    out.proxy = cloud_voice_provider_proxy(entry);
    out.bearer_token = std::move(token);
    return quor::voice::AsrEngineConfig(std::move(out));
}

std::shared_ptr<voice_input::CloudVoiceRuntime> make_cloud_voice_runtime(std::shared_ptr<CloudVoiceConfigState> config,
                                                                         TokenFn access_token) {
    return std::make_shared<ConfiguredRuntime>(std::move(config), std::move(access_token));
}

}  // namespace orvane::cloud_voice
