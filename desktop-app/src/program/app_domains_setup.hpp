#pragma once

// The local API's domains over the program's own records, registered on its router: polishing's procedures (over the program's one
// polish configuration and its shortcut actions), the models, and the desktop pet.

#include <functional>
#include <memory>

#include "base/runtime.hpp"
#include "base/state_registry.hpp"
#include "settings_store/settings_store.hpp"

namespace orvane::surfaces {
class ProcedureRouter;
}
namespace orvane::platform {
class MainThreadPoster;
}

namespace orvane::app {

struct PetParts;

struct AppDomainNeighbours {
    std::shared_ptr<settings_store::SettingsStore> settings;
    std::shared_ptr<PetParts> pet;
    std::shared_ptr<platform::MainThreadPoster> main_thread;
    // Registers the global shortcuts again (after polishing removed actions of deleted templates).
    std::function<void()> reconcile_shortcuts;
};

void install_app_domains(surfaces::ProcedureRouter& router, StateRegistry& registry, Runtime& runtime,
                         AppDomainNeighbours neighbours);

}  // namespace orvane::app
