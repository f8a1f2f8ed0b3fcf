#include "app_core/active_models.hpp"

#include <nlohmann/json.hpp>

#include "base/json/record.hpp"
#include "base/json/schema.hpp"

namespace orvane::config {

// Snake-case members, the three texts written as null when absent, the per-model voices always.
BOOST_DESCRIBE_STRUCT(ActiveModels, (), (asr, tts, tts_voice, tts_voice_by_model))
json::RecordSpec json_spec(const ActiveModels*) { return json::RecordSpec("ActiveModels"); }

nlohmann::ordered_json describe_active_models(json::SchemaRegistry& schemas) {
    return schemas.schema_of<ActiveModels>();
}

}  // namespace orvane::config

namespace orvane::settings_store {

std::optional<config::ActiveModels> SettingCodec<config::ActiveModels>::decode(const nlohmann::json& value) {
    // A choice stored without per-model voices, or with them null, is still the user's choice:
    // it has no per-model voices. Every other member keeps its own rule.
    constexpr std::string_view kVoices = "tts_voice_by_model";
    nlohmann::json filled;
    const nlohmann::json* source = &value;
    if (value.is_object()) {
        const auto voices = value.find(kVoices);
        if (voices == value.end() || voices->is_null()) {
            filled = value;
            filled[std::string(kVoices)] = nlohmann::json::object();
            source = &filled;
        }
    } else if (value.is_array() && value.size() == 3) {
        // The positional form may leave the per-model voices off its end.
        filled = value;
        filled.push_back(nlohmann::json::object());
        source = &filled;
    } else if (value.is_array() && value.size() == 4 && value[3].is_null()) {
        filled = value;
        filled[3] = nlohmann::json::object();
        source = &filled;
    }
    auto read = json::from_value<config::ActiveModels>(*source);
    if (!read) return std::nullopt;
    return std::move(*read);
}

Result<void> SettingCodec<config::ActiveModels>::encode(const config::ActiveModels& value, nlohmann::json& out) {
    out = json::to_value(value);
    return {};
}

}  // namespace orvane::settings_store
