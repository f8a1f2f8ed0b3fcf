#pragma once

// The local API's domains whose work other modules own, provided on the router once:
//
//     install_api_domains(*surface.local_api, registry, runtime, {...});

#include <functional>
#include <memory>

#include "base/runtime.hpp"
#include "base/state_registry.hpp"
#include "settings_store/settings_store.hpp"

namespace orvane::voice_data {
class VoiceInboxStore;
class VoicePersonalizationRuntime;
}  // namespace orvane::voice_data

namespace orvane::app {

class LocalApiSetup;

struct ApiDomainNeighbours {
    std::shared_ptr<settings_store::SettingsStore> settings;
    // The user's voice data.
    std::shared_ptr<voice_data::VoiceInboxStore> inbox;
    std::shared_ptr<voice_data::VoicePersonalizationRuntime> personalization;
};

void install_api_domains(LocalApiSetup& local_api, const StateRegistry& registry, Runtime& runtime,
                         ApiDomainNeighbours neighbours);

}  // namespace orvane::app
