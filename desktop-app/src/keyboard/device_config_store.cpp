#include <nlohmann/json.hpp>

#include "keyboard/device_config.hpp"
#include "settings_store/settings_keys.hpp"
#include "settings_store/settings_store.hpp"

namespace orvane::voice_keyboard {

std::optional<OrvaneDeviceConfig> load_orvane_device_config(const settings_store::SettingsStore& settings) {
    return settings.read_setting<OrvaneDeviceConfig>(settings_store::keys::kOrvaneDeviceConfig);
}

Result<void> save_orvane_device_config_setting(settings_store::SettingsStore& settings,
                                               const OrvaneDeviceConfig& config) {
    return settings.write_setting(settings_store::keys::kOrvaneDeviceConfig, config);
}

}  // namespace orvane::voice_keyboard

namespace orvane::settings_store {

std::optional<voice_keyboard::OrvaneDeviceConfig> SettingCodec<voice_keyboard::OrvaneDeviceConfig>::decode(
    const nlohmann::json& value) {
    auto config = json::from_value<voice_keyboard::OrvaneDeviceConfig>(value);
    if (!config) return std::nullopt;
    return std::move(*config);
}

Result<void> SettingCodec<voice_keyboard::OrvaneDeviceConfig>::encode(const voice_keyboard::OrvaneDeviceConfig& value,
                                                                      nlohmann::json& out) {
    out = json::to_value(value);
    return {};
}

}  // namespace orvane::settings_store
