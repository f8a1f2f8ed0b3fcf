#pragma once

// The local API's "appSettings" domain: the application settings and the preferred audio input,
// in the catalogue's order. Each input is decoded before its work runs; the three values the
// program keeps in memory answer on the spot, the others read or write the settings file on the
// blocking pool.

#include <memory>
#include <string_view>
#include <vector>

#include "app_settings/app_settings.hpp"
#include "app_settings/preferred_audio_input.hpp"
#include "base/runtime.hpp"
#include "surfaces/procedures.hpp"

namespace orvane::app_settings {

inline constexpr std::string_view kAppSettingsDomain = "appSettings";

std::vector<surfaces::ProcedureSpec> app_settings_domain(Runtime& runtime, std::shared_ptr<AppSettings> settings,
                                                         std::shared_ptr<PreferredAudioInputService> audio_input);
// The descriptions of the domain's declared types (the primitives describe themselves).
std::vector<surfaces::ProcedureTypesSpec> app_settings_types();

}  // namespace orvane::app_settings
