/*
 * Keeps the handles it is given and, on install, hands copies of them to the local API's domain
 * and to the microphone listing command.
 */
#include "app_settings/module.hpp"

#include "app_settings/app_settings_domain.hpp"
#include "app_settings/audio_input_devices.hpp"
#include "surfaces/surfaces.hpp"

namespace orvane::app_settings {

AppSettingsModule::AppSettingsModule(AppSettingsNeeds needs) : needs_(std::move(needs)) {}

void AppSettingsModule::install(surfaces::Surfaces& surfaces) {
    surfaces.local_api.provide(kAppSettingsDomain,
                               app_settings_domain(needs_.runtime, needs_.settings, needs_.audio_input));
    surfaces.local_api.describe(kAppSettingsDomain, app_settings_types());
    // Without a source list the command is not registered, since its handler dereferences the
    // pointer unchecked.
    if (needs_.audio_sources)
        install_audio_input_device_commands(surfaces.page_commands, needs_.audio_sources, needs_.runtime);
}

}  // namespace orvane::app_settings
