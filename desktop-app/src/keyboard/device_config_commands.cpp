#include "keyboard/device_config_commands.hpp"

#include "keyboard/device_config.hpp"
#include "settings_store/settings_store.hpp"
#include "surfaces/page_commands.hpp"

namespace orvane::voice_keyboard {

void install_device_config_page_commands(surfaces::PageCommandDispatcher& dispatcher,
                                         std::shared_ptr<settings_store::SettingsStore> settings) {
    dispatcher.provide_now("get_orvane_device_config",
                           [settings](const surfaces::CommandInvocation&) -> surfaces::CommandResult {
                               // An unreadable stored value is answered as the default and left
                               // in the file: only a "set" replaces it.
                               auto stored = load_orvane_device_config(*settings);
                               if (!stored) return json::to_value(default_orvane_device_config());
                               return json::to_value(normalize_orvane_device_config(std::move(*stored)));
                           });
    dispatcher.provide_now("set_orvane_device_config",
                           [settings](const surfaces::CommandInvocation& call) -> surfaces::CommandResult {
                               auto given = surfaces::read_argument<OrvaneDeviceConfig>(call, "config");
                               if (!given) return std::unexpected(std::move(given).error());
                               OrvaneDeviceConfig normalized = normalize_orvane_device_config(std::move(*given));
                               auto saved = save_orvane_device_config_setting(*settings, normalized);
                               if (!saved) return std::unexpected(surfaces::Json(saved.error().message()));
                               return json::to_value(normalized);
                           });
}

std::expected<OrvaneBacklightSettings, surfaces::Json> read_backlight_settings_argument(
    const surfaces::CommandInvocation& call) {
    return surfaces::read_argument<OrvaneBacklightSettings>(call, "settings");
}

}  // namespace orvane::voice_keyboard
