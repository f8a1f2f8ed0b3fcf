#pragma once

// The "appSettings" domain on the router: the settings module's procedures, each run on the
// blocking pool (they read and write the settings file), their input checked first.

#include <memory>
#include <vector>

#include "base/runtime.hpp"
#include "surfaces/procedures.hpp"

namespace orvane::app_settings {
class AppSettings;
class PreferredAudioInputService;
}  // namespace orvane::app_settings

namespace orvane::local_api {

using surfaces::ProcedureSpec;

std::vector<ProcedureSpec> app_settings_domain(Runtime& runtime, std::shared_ptr<app_settings::AppSettings> settings,
                                               std::shared_ptr<app_settings::PreferredAudioInputService> audio_input);

}  // namespace orvane::local_api
