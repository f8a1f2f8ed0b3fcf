#include "app_core/active_models.hpp"

#include <nlohmann/json.hpp>

#include "base/json/record.hpp"
#include "base/json/schema.hpp"

namespace orvane::config {

// Snake-case members, the three texts written as null when absent.
BOOST_DESCRIBE_STRUCT(ActiveModels, (), (asr, tts, tts_voice, tts_voice_by_model))
json::RecordSpec json_spec(const ActiveModels*) { return json::RecordSpec("ActiveModels"); }

nlohmann::ordered_json describe_active_models(json::SchemaRegistry& schemas) {
    return schemas.schema_of<ActiveModels>();
}

}  // namespace orvane::config

namespace orvane::settings_store {

std::optional<config::ActiveModels> SettingCodec<config::ActiveModels>::decode(const nlohmann::json& value) {
    auto read = json::from_value<config::ActiveModels>(value);
    if (!read) return std::nullopt;
    return std::move(*read);
}

Result<void> SettingCodec<config::ActiveModels>::encode(const config::ActiveModels& value, nlohmann::json& out) {
    out = json::to_value(value);
    return {};
}

}  // namespace orvane::settings_store
