#include "cloud_voice/cloud_voice_config.hpp"

#include <nlohmann/json.hpp>

#include "base/json/record.hpp"
#include "base/logging.hpp"
#include "quor_voice_engine/model_registry.hpp"
#include "quor_voice_provider/volcengine/ws_asr.hpp"
#include "server_addresses/server_addresses.hpp"
#include "settings_store/record_codec.hpp"
#include "settings_store/settings_store.hpp"

namespace orvane::cloud_voice {

BOOST_DESCRIBE_STRUCT(VolcanoVoiceConfig, (),
                      (enabled, access_key, asr_app_key, tts_app_key, asr_endpoint, tts_endpoint, asr_resource_id,
                       tts_resource_id, language, tts_voice))
BOOST_DESCRIBE_STRUCT(XiaomiVoiceConfig, (), (enabled, api_key, endpoint, model, voice, sample_rate, format, instruction))
BOOST_DESCRIBE_STRUCT(EdgeVoiceConfig, (), (enabled, tts_voice, sample_rate))
BOOST_DESCRIBE_STRUCT(OpenAiCloudVoiceConfig, (), (enabled, api_key, api_base, model, proxy))
BOOST_DESCRIBE_STRUCT(XaiCloudVoiceConfig, (), (enabled, api_key, api_base))
BOOST_DESCRIBE_STRUCT(CustomProviderVoiceConfig, (), (id, display_name))
BOOST_DESCRIBE_STRUCT(CustomProviderModelConfig, (), (id, display_name, capability, voices))
BOOST_DESCRIBE_STRUCT(GenericCloudVoiceProviderConfig, (),
                      (enabled, endpoint, proxy, credentials, models, voices, custom_models))
BOOST_DESCRIBE_STRUCT(CloudVoiceConfig, (), (volcano, xiaomi, edge, openai, xai, providers))

namespace {
json::RecordSpec spec(std::string_view name) { return json::RecordSpec(name).camel_case().all_defaulted(); }
}  // namespace

json::RecordSpec json_spec(const VolcanoVoiceConfig*) { return spec("VolcanoVoiceConfig"); }
json::RecordSpec json_spec(const XiaomiVoiceConfig*) { return spec("XiaomiVoiceConfig"); }
json::RecordSpec json_spec(const EdgeVoiceConfig*) { return spec("EdgeVoiceConfig"); }
json::RecordSpec json_spec(const OpenAiCloudVoiceConfig*) { return spec("OpenAiCloudVoiceConfig"); }
json::RecordSpec json_spec(const XaiCloudVoiceConfig*) { return spec("XaiCloudVoiceConfig"); }
json::RecordSpec json_spec(const CustomProviderVoiceConfig*) { return spec("CustomProviderVoiceConfig"); }
json::RecordSpec json_spec(const CustomProviderModelConfig*) { return spec("CustomProviderModelConfig"); }
json::RecordSpec json_spec(const GenericCloudVoiceProviderConfig*) {
    return spec("GenericCloudVoiceProviderConfig");
}
json::RecordSpec json_spec(const CloudVoiceConfig*) { return spec("CloudVoiceConfig"); }

namespace {
// The Volcengine speech service and the Xiaomi MiMo API, one setting each.
std::string volcano_ws_base() { return "wss://" + std::string(quor::voice::kVolcengineDefaultHost); }
constexpr std::string_view kXiaomiApiBase = "https://api.xiaomimimo.com";

std::string registry_voice(std::string_view provider, std::string_view fallback) {
    auto voice = quor::voice::default_tts_voice_id(provider);
    return voice ? *voice : std::string(fallback);
}
}  // namespace

std::string default_volcano_asr_endpoint() { return volcano_ws_base() + "/api/v3/sauc/bigmodel"; }
std::string default_volcano_tts_endpoint() { return volcano_ws_base() + "/api/v3/tts/bidirection"; }
std::string default_volcano_asr_resource_id() { return "volcengine/seed-asr"; }
std::string default_volcano_tts_resource_id() { return "volcengine/seed-tts"; }
std::string default_volcano_language() { return "zh-CN"; }
std::string default_volcano_tts_voice() { return registry_voice("volcano", "zh_female_shuangkuaisisi_moon_bigtts"); }
std::string default_xiaomi_endpoint() { return std::string(kXiaomiApiBase) + "/v1"; }
std::string default_xiaomi_tts_model() { return "xiaomi/mimo-v2.5-tts"; }
std::string default_xiaomi_voice() { return "mimo_default"; }
std::string default_xiaomi_audio_format() { return "pcm16"; }
std::string default_edge_tts_voice() { return registry_voice("msedge", "zh-CN-XiaoxiaoNeural"); }

CloudVoiceConfig default_cloud_voice_config() { return CloudVoiceConfig{}; }

Result<CloudVoiceConfig> read_cloud_voice_config(const nlohmann::json& value) {
    return json::from_value<CloudVoiceConfig>(value);
}

Result<CloudVoiceConfig> read_cloud_voice_config_text(std::string_view text) {
    return json::from_text<CloudVoiceConfig>(text);
}

nlohmann::json write_cloud_voice_config(const CloudVoiceConfig& config) { return json::to_value(config); }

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

}  // namespace

Result<void> save_cloud_voice_config(settings_store::SettingsStore& settings, platform::SecretStore& secrets,
                                     const CloudVoiceConfig& config) {
    CloudVoiceConfig for_file = config;
    Result<void> outcome;
    for_each_credential(for_file, [&](const std::string& key, std::string& value) {
        if (!outcome) return;
        if (value.empty()) {
            if (auto deleted = secrets.delete_secret(key); !deleted) outcome = std::unexpected(deleted.error());
        } else if (auto saved = secrets.save_secret(key, value); !saved) {
            outcome = std::unexpected(saved.error());
        }
        value.clear();
    });
    if (!outcome) return outcome;
    return settings.write_setting(kCloudVoiceConfigKey, write_cloud_voice_config(for_file));
}

void load_cloud_voice_config_at_startup(settings_store::SettingsStore& settings, platform::SecretStore& secrets,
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
    auto filled = fill_credentials(copy, secrets);
    if (!filled) {
        // Without the store its keys would be written back blank: keep the file as it is.
        keep_stored = true;
        ORVANE_LOG_WARN("cloud_voice", "[OrvaneAccount] Cloud voice keys could not be read: {}",
                        filled.error().message());
    }
    refresh_orvane_cloud_entry(copy);
    if (keep_stored) {
        state.set(std::move(copy));
        return;
    }
    if (auto saved = save_cloud_voice_config(settings, secrets, copy); !saved) {
        ORVANE_LOG_WARN("cloud_voice", "[OrvaneAccount] Failed to normalize Orvane Cloud config: {}",
                        saved.error().message());
        return;
    }
    state.set(std::move(copy));
}

}  // namespace orvane::cloud_voice

template <>
struct orvane::settings_store::SettingCodec<orvane::cloud_voice::CloudVoiceConfig>
    : orvane::settings_store::RecordCodec<orvane::cloud_voice::CloudVoiceConfig> {};
