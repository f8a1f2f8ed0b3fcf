#include "cloud_voice/cloud_voice_config.hpp"

#include <nlohmann/json.hpp>
#include <set>

#include "base/logging.hpp"
#include "server_addresses/server_addresses.hpp"
#include "settings_store/record_codec.hpp"
#include "settings_store/settings_store.hpp"

namespace orvane::cloud_voice {

void for_each_credential(CloudVoiceConfig& config,
                         const std::function<void(const std::string& key, std::string& value)>& visit) {
    const std::string p(kSecretKeyPrefix);
    visit(p + "volcano.accessKey", config.volcano.access_key);
    visit(p + "volcano.asrAppKey", config.volcano.asr_app_key);
    visit(p + "volcano.ttsAppKey", config.volcano.tts_app_key);
    visit(p + "xiaomi.apiKey", config.xiaomi.api_key);
    visit(p + "openai.apiKey", config.openai.api_key);
    visit(p + "xai.apiKey", config.xai.api_key);
    for (auto& [id, entry] : config.providers)
        for (auto& [name, value] : entry.credentials) visit(p + "providers." + id + ".credentials." + name, value);
}

void refresh_orvane_cloud_entry(CloudVoiceConfig& config) {
    GenericCloudVoiceProviderConfig entry;
    if (auto it = config.providers.find(std::string(kOrvaneCloudProviderId)); it != config.providers.end())
        entry = it->second;
    entry.credentials.erase("api_key");
    entry.credentials.erase("access_token");
    entry.models[std::string(kAsrStreamCapability)] = std::string(kOrvaneCloudAsrModel);
    entry.models.erase("tts.stream");
    entry.voices.erase("tts.stream");
    entry.endpoint = server_addresses::normalize_openai_compatible_base_url(server_addresses::voice_http_base_url());
    entry.enabled = true;
    config.providers[std::string(kOrvaneCloudProviderId)] = std::move(entry);
}

namespace {

// Fills blank credential fields from the secret store; a clear-text value of an older file stays
// in memory and moves to the store on the next write.
Result<void> fill_credentials(CloudVoiceConfig& config, platform::SecretStore& secrets) {
    Result<void> outcome;
    for_each_credential(config, [&](const std::string& key, std::string& value) {
        if (!outcome || !value.empty()) return;
        auto stored = secrets.read_secret(key);
        if (!stored) {
            outcome = std::unexpected(stored.error());
            return;
        }
        if (*stored) value = std::move(**stored);
    });
    return outcome;
}

// The secret store keys of the credentials the stored value names (settings.json keeps their
// names with blank values); none when nothing readable is stored.
std::set<std::string> stored_credential_keys(settings_store::SettingsStore& settings) {
    std::set<std::string> keys;
    auto raw = settings.read_setting<nlohmann::json>(kCloudVoiceConfigKey);
    if (!raw) return keys;
    auto stored = read_cloud_voice_config(*raw);
    if (!stored) return keys;
    for_each_credential(*stored, [&](const std::string& key, std::string&) { keys.insert(key); });
    return keys;
}

}  // namespace

Result<void> save_cloud_voice_config(settings_store::SettingsStore& settings, platform::SecretStore& secrets,
                                     const CloudVoiceConfig& config) {
    CloudVoiceConfig for_file = config;
    // A credential the stored value names and `config` no longer has (its provider entry or the
    // credential itself removed) would otherwise stay in the secret store with nothing to find it.
    std::set<std::string> orphaned = stored_credential_keys(settings);
    Result<void> outcome;
    for_each_credential(for_file, [&](const std::string& key, std::string& value) {
        orphaned.erase(key);
        if (!outcome) return;
        if (value.empty()) {
            if (auto deleted = secrets.delete_secret(key); !deleted) outcome = std::unexpected(deleted.error());
        } else if (auto saved = secrets.save_secret(key, value); !saved) {
            outcome = std::unexpected(saved.error());
        }
        value.clear();
    });
    if (!outcome) return outcome;
    ORVANE_TRY(settings.write_setting(kCloudVoiceConfigKey, write_cloud_voice_config(for_file)));
    // Only once the file no longer names them: a failed write leaves the old value whole.
    for (const auto& key : orphaned) {
        if (auto deleted = secrets.delete_secret(key); !deleted) {
            ORVANE_LOG_WARN("cloud_voice", "[OrvaneAccount] Removed cloud voice key {} stays in the secret store: {}",
                            key, deleted.error().message());
        }
    }
    return {};
}

Result<void> load_cloud_voice_config_at_startup(settings_store::SettingsStore& settings, platform::SecretStore& secrets,
                                                CloudVoiceConfigState& state) {
    auto raw = settings.read_setting<nlohmann::json>(kCloudVoiceConfigKey);
    bool keep_stored = false;
    if (raw) {
        if (auto read = read_cloud_voice_config(*raw)) {
            state.set(std::move(*read));
        } else {
            // Left in the file as it is: writing the defaults over it would lose the user's value.
            keep_stored = true;
            ORVANE_LOG_WARN("cloud_voice",
                            "[OrvaneAccount] Stored cloud voice configuration is unreadable ({}); using the "
                            "defaults until it is saved again",
                            read.error().message());
        }
    }
    CloudVoiceConfig copy = state.get();
    CloudVoiceConfig with_keys = copy;
    if (auto filled = fill_credentials(with_keys, secrets)) {
        copy = std::move(with_keys);
    } else {
        // The voice runs as for a user with no stored keys (none of them, not those read before
        // the store failed), and without the store its keys would be written back blank: the file
        // stays as it is.
        keep_stored = true;
        // A secret store out of reach is told once, by the account's read at start, with what
        // it leaves out (these keys among it).
        if (filled.error().message().starts_with(platform::kSecretStoreUnavailable)) {
            ORVANE_LOG_DEBUG("cloud_voice", "[OrvaneAccount] Cloud voice keys could not be read: {}",
                             filled.error().message());
        } else {
            ORVANE_LOG_WARN("cloud_voice", "[OrvaneAccount] Cloud voice keys could not be read: {}",
                            filled.error().message());
        }
    }
    refresh_orvane_cloud_entry(copy);
    if (keep_stored) {
        state.set(std::move(copy));
        return {};
    }
    ORVANE_TRY(save_cloud_voice_config(settings, secrets, copy));
    state.set(std::move(copy));
    return {};
}

}  // namespace orvane::cloud_voice

template <>
struct orvane::settings_store::SettingCodec<orvane::cloud_voice::CloudVoiceConfig>
    : orvane::settings_store::RecordCodec<orvane::cloud_voice::CloudVoiceConfig> {};
