#pragma once

// The application settings' entry into the program: the local API's "appSettings" domain over the
// program's settings and its preferred audio input, and the page command that lists the
// microphones the Settings page offers.

#include <memory>

#include "base/runtime.hpp"
#include "platform/audio_sources.hpp"

namespace orvane::surfaces {
struct Surfaces;
}

namespace orvane::app_settings {

class AppSettings;
class PreferredAudioInputService;

struct AppSettingsNeeds {
    // Outlives the local API's requests: the runtime stops before the program goes.
    Runtime& runtime;
    std::shared_ptr<AppSettings> settings;
    std::shared_ptr<PreferredAudioInputService> audio_input;
    // The sound server's sources, listed afresh at each ask.
    std::shared_ptr<platform::audio::AudioSourceList> audio_sources;
};

class AppSettingsModule {
public:
    explicit AppSettingsModule(AppSettingsNeeds needs);

    void install(surfaces::Surfaces& surfaces);

private:
    AppSettingsNeeds needs_;
};

}  // namespace orvane::app_settings
