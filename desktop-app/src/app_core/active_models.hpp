#pragma once

// The active recognition model and speech-synthesis provider, voice and per-model voices.

#include <map>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "app_settings/blocking_value.hpp"
#include "settings_store/setting_codec.hpp"

namespace orvane::json {
class SchemaRegistry;
}

namespace orvane::config {

struct ActiveModels {
    std::optional<std::string> asr;
    std::optional<std::string> tts;
    std::optional<std::string> tts_voice;
    std::map<std::string, std::string> tts_voice_by_model;
    friend bool operator==(const ActiveModels&, const ActiveModels&) = default;
};

// Registers the record in `schemas` and answers its reference.
nlohmann::ordered_json describe_active_models(json::SchemaRegistry& schemas);

// The managed selection the pages are shown ("active-models-changed").
class ActiveModelsState final : public app_settings::BlockingValue<ActiveModels> {
public:
    ActiveModelsState() : BlockingValue(ActiveModels{}) {}
};

}  // namespace orvane::config

namespace orvane::settings_store {
// Snake-case members, all four always written; absent texts as null. Per-model voices that are
// absent or null read as none.
template <>
struct SettingCodec<config::ActiveModels> {
    static std::optional<config::ActiveModels> decode(const nlohmann::json& value);
    static Result<void> encode(const config::ActiveModels& value, nlohmann::json& out);
};
}  // namespace orvane::settings_store
