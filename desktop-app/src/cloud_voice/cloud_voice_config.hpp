#pragma once

// The user's cloud speech settings ("cloud_voice_config"): five provider blocks and an open map of
// generic provider entries, among them the maker's own "orvane-cloud". Every field may be absent
// on reading and then takes its default; each record is also read from an array of its fields in
// declaration order. The keys live in the secret store, never in settings.json.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app_settings/blocking_value.hpp"
#include "base/error.hpp"
#include "platform/secret_store.hpp"

namespace orvane::settings_store {
class SettingsStore;
}

namespace orvane::cloud_voice {

inline constexpr std::string_view kOrvaneCloudProviderId = "orvane-cloud";
inline constexpr std::string_view kAsrStreamCapability = "asr.stream";
inline constexpr std::string_view kOrvaneCloudAsrModel = "orvane-cloud/seed-asr";
inline constexpr std::string_view kCloudVoiceConfigKey = "cloud_voice_config";
// The prefix of the secret store keys of the configuration's credentials.
inline constexpr std::string_view kSecretKeyPrefix = "cloud-voice:";

std::string default_volcano_asr_endpoint();
std::string default_volcano_tts_endpoint();
std::string default_volcano_asr_resource_id();
std::string default_volcano_tts_resource_id();
std::string default_volcano_language();
std::string default_volcano_tts_voice();  // asks the model registry for "volcano"
std::string default_xiaomi_endpoint();
std::string default_xiaomi_tts_model();
std::string default_xiaomi_voice();
std::string default_xiaomi_audio_format();
std::string default_edge_tts_voice();  // asks the model registry for "msedge"

struct VolcanoVoiceConfig {
    bool enabled = false;
    std::string access_key;
    std::string asr_app_key;
    std::string tts_app_key;
    std::string asr_endpoint = default_volcano_asr_endpoint();
    std::string tts_endpoint = default_volcano_tts_endpoint();
    std::string asr_resource_id = default_volcano_asr_resource_id();
    std::string tts_resource_id = default_volcano_tts_resource_id();
    std::string language = default_volcano_language();
    std::string tts_voice = default_volcano_tts_voice();
    friend bool operator==(const VolcanoVoiceConfig&, const VolcanoVoiceConfig&) = default;
};

struct XiaomiVoiceConfig {
    bool enabled = false;
    std::string api_key;
    std::string endpoint = default_xiaomi_endpoint();
    std::string model = default_xiaomi_tts_model();
    std::string voice = default_xiaomi_voice();
    std::uint32_t sample_rate = 24000;
    std::string format = default_xiaomi_audio_format();
    std::string instruction;
    friend bool operator==(const XiaomiVoiceConfig&, const XiaomiVoiceConfig&) = default;
};

struct EdgeVoiceConfig {
    bool enabled = true;
    std::string tts_voice = default_edge_tts_voice();
    std::uint32_t sample_rate = 24000;
    friend bool operator==(const EdgeVoiceConfig&, const EdgeVoiceConfig&) = default;
};

struct OpenAiCloudVoiceConfig {
    bool enabled = false;
    std::string api_key;
    std::string api_base;
    std::string model = "openai/gpt-4o-mini-transcribe";
    std::string proxy;
    friend bool operator==(const OpenAiCloudVoiceConfig&, const OpenAiCloudVoiceConfig&) = default;
};

struct XaiCloudVoiceConfig {
    bool enabled = false;
    std::string api_key;
    std::string api_base;
    friend bool operator==(const XaiCloudVoiceConfig&, const XaiCloudVoiceConfig&) = default;
};

struct CustomProviderVoiceConfig {
    std::string id;
    std::string display_name;
    friend bool operator==(const CustomProviderVoiceConfig&, const CustomProviderVoiceConfig&) = default;
};

struct CustomProviderModelConfig {
    std::string id;
    std::string display_name;
    std::string capability;
    std::vector<CustomProviderVoiceConfig> voices;
    friend bool operator==(const CustomProviderModelConfig&, const CustomProviderModelConfig&) = default;
};

struct GenericCloudVoiceProviderConfig {
    bool enabled = false;
    std::string endpoint;
    std::string proxy;
    std::map<std::string, std::string> credentials;
    std::map<std::string, std::string> models;
    std::map<std::string, std::string> voices;
    std::vector<CustomProviderModelConfig> custom_models;
    friend bool operator==(const GenericCloudVoiceProviderConfig&, const GenericCloudVoiceProviderConfig&) = default;
};

struct CloudVoiceConfig {
    VolcanoVoiceConfig volcano;
    XiaomiVoiceConfig xiaomi;
    EdgeVoiceConfig edge;
    OpenAiCloudVoiceConfig openai;
    XaiCloudVoiceConfig xai;
    std::map<std::string, GenericCloudVoiceProviderConfig> providers;
    friend bool operator==(const CloudVoiceConfig&, const CloudVoiceConfig&) = default;
};

CloudVoiceConfig default_cloud_voice_config();

// The object or array form; the first error fails the whole value.
Result<CloudVoiceConfig> read_cloud_voice_config(const nlohmann::json& value);
Result<CloudVoiceConfig> read_cloud_voice_config_text(std::string_view text);
// Every field, as an object.
nlohmann::json write_cloud_voice_config(const CloudVoiceConfig& config);

// Calls `visit(secret store key, field)` for every credential field of `config`.
void for_each_credential(CloudVoiceConfig& config,
                         const std::function<void(const std::string& key, std::string& value)>& visit);

// The maker's entry as every start refreshes it: no "api_key"/"access_token" credential, the
// "asr.stream" model set, no "tts.stream", the resolved voice base as endpoint, enabled.
void refresh_orvane_cloud_entry(CloudVoiceConfig& config);

// The shared value (managed state row 25).
class CloudVoiceConfigState final : public app_settings::BlockingValue<CloudVoiceConfig> {
public:
    CloudVoiceConfigState() : BlockingValue(default_cloud_voice_config()) {}
};

// Product start-up's step: the stored value (keys from the secret store; clear-text keys of an
// older file are taken and moved to the store), refreshed, written back and swapped in. A stored
// value that does not read is never overwritten: the defaults run in memory until the user saves.
// Fails when the refreshed value cannot be written; the shared value then stays as it was.
Result<void> load_cloud_voice_config_at_startup(settings_store::SettingsStore& settings, platform::SecretStore& secrets,
                                                CloudVoiceConfigState& state);

// Writes `config` under "cloud_voice_config": keys into the secret store, blanked in the file.
Result<void> save_cloud_voice_config(settings_store::SettingsStore& settings, platform::SecretStore& secrets,
                                     const CloudVoiceConfig& config);

}  // namespace orvane::cloud_voice
