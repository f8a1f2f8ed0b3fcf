/*
 * Describes the cloud voice configuration to the JSON layer and supplies its default values.
 * Boost.Describe lists the fields of each record, the json_spec overloads give each record its
 * mapping options, and the read and write functions at the end convert whole configurations. The
 * defaults are plain functions returning fresh strings; two voice defaults come from the model
 * registry and are held in static locals, the only state kept here.
 */
#include <nlohmann/json.hpp>

#include "base/json/record.hpp"
#include "cloud_voice/cloud_voice_config.hpp"
#include "quor_voice_engine/model_registry.hpp"
#include "quor_voice_provider/volcengine/ws_asr.hpp"

// The records of the cloud voice configuration: defaults, reading (object and array forms) and
// writing. Kept apart from the start-up and secret handling so the readers stand alone.
namespace orvane::cloud_voice {

// The empty second argument declares no base classes. A member left out of its list is invisible
// to code that walks the description, so a new field has to be added here as well as in the
// struct. The macros stand in the structs' own namespace, where argument-dependent lookup finds
// the descriptions.
BOOST_DESCRIBE_STRUCT(VolcanoVoiceConfig, (),
                      (enabled, access_key, asr_app_key, tts_app_key, asr_endpoint, tts_endpoint, asr_resource_id,
                       tts_resource_id, language, tts_voice))
BOOST_DESCRIBE_STRUCT(XiaomiVoiceConfig, (),
                      (enabled, api_key, endpoint, model, voice, sample_rate, format, instruction))
BOOST_DESCRIBE_STRUCT(EdgeVoiceConfig, (), (enabled, tts_voice, sample_rate))
BOOST_DESCRIBE_STRUCT(OpenAiCloudVoiceConfig, (), (enabled, api_key, api_base, model, proxy))
BOOST_DESCRIBE_STRUCT(XaiCloudVoiceConfig, (), (enabled, api_key, api_base))
BOOST_DESCRIBE_STRUCT(CustomProviderVoiceConfig, (), (id, display_name))
BOOST_DESCRIBE_STRUCT(CustomProviderModelConfig, (), (id, display_name, capability, voices))
BOOST_DESCRIBE_STRUCT(GenericCloudVoiceProviderConfig, (),
                      (enabled, endpoint, proxy, credentials, models, voices, custom_models))
BOOST_DESCRIBE_STRUCT(CloudVoiceConfig, (), (volcano, xiaomi, edge, openai, xai, providers))

namespace {
// All nine records share these options, so a change here affects the JSON form of the whole
// configuration, nested records included.
json::RecordSpec spec(std::string_view name) { return json::RecordSpec(name).camel_case().all_defaulted(); }
}  // namespace

// The pointer parameter is unnamed and never read: it only selects the overload for a record type,
// so a spec can be asked for without an object.
json::RecordSpec json_spec(const VolcanoVoiceConfig*) { return spec("VolcanoVoiceConfig"); }
json::RecordSpec json_spec(const XiaomiVoiceConfig*) { return spec("XiaomiVoiceConfig"); }
json::RecordSpec json_spec(const EdgeVoiceConfig*) { return spec("EdgeVoiceConfig"); }
json::RecordSpec json_spec(const OpenAiCloudVoiceConfig*) { return spec("OpenAiCloudVoiceConfig"); }
json::RecordSpec json_spec(const XaiCloudVoiceConfig*) { return spec("XaiCloudVoiceConfig"); }
json::RecordSpec json_spec(const CustomProviderVoiceConfig*) { return spec("CustomProviderVoiceConfig"); }
json::RecordSpec json_spec(const CustomProviderModelConfig*) { return spec("CustomProviderModelConfig"); }
json::RecordSpec json_spec(const GenericCloudVoiceProviderConfig*) { return spec("GenericCloudVoiceProviderConfig"); }
json::RecordSpec json_spec(const CloudVoiceConfig*) { return spec("CloudVoiceConfig"); }

namespace {
// The Volcengine speech service and the Xiaomi MiMo API, one setting each.
std::string volcano_ws_base() { return "wss://" + std::string(quor::voice::kVolcengineDefaultHost); }
constexpr std::string_view kXiaomiApiBase = "https://api.xiaomimimo.com";

// The fallback is used only when the registry names no default voice for the provider.
std::string registry_voice(std::string_view provider, std::string_view fallback) {
    auto voice = quor::voice::default_tts_voice_id(provider);
    return voice ? *voice : std::string(fallback);
}
}  // namespace

// The base ends with the host and no slash, so the path must begin with one.
std::string default_volcano_asr_endpoint() { return volcano_ws_base() + "/api/v3/sauc/bigmodel"; }
std::string default_volcano_tts_endpoint() { return volcano_ws_base() + "/api/v3/tts/bidirection"; }
std::string default_volcano_asr_resource_id() { return "volcengine/seed-asr"; }
std::string default_volcano_tts_resource_id() { return "volcengine/seed-tts"; }
std::string default_volcano_language() { return "zh-CN"; }
// The registry answers from the catalog built into the program, which parses it whole on every
// question; every configuration value constructed asks, so each voice is asked for once.
std::string default_volcano_tts_voice() {
    // Initialised on the first call, and only once even if several threads arrive together;
    // callers get their own copy.
    static const std::string voice = registry_voice("volcano", "zh_female_shuangkuaisisi_moon_bigtts");
    return voice;
}
std::string default_xiaomi_endpoint() { return std::string(kXiaomiApiBase) + "/v1"; }
std::string default_xiaomi_tts_model() { return "xiaomi/mimo-v2.5-tts"; }
std::string default_xiaomi_voice() { return "mimo_default"; }
std::string default_xiaomi_audio_format() { return "pcm16"; }
std::string default_edge_tts_voice() {
    static const std::string voice = registry_voice("msedge", "zh-CN-XiaoxiaoNeural");
    return voice;
}

// Value-initialised, so the defaults come from the record types themselves and are not repeated
// here.
CloudVoiceConfig default_cloud_voice_config() { return CloudVoiceConfig{}; }

Result<CloudVoiceConfig> read_cloud_voice_config(const nlohmann::json& value) {
    return json::from_value<CloudVoiceConfig>(value);
}

Result<CloudVoiceConfig> read_cloud_voice_config_text(std::string_view text) {
    return json::from_text<CloudVoiceConfig>(text);
}

nlohmann::json write_cloud_voice_config(const CloudVoiceConfig& config) { return json::to_value(config); }

}  // namespace orvane::cloud_voice
