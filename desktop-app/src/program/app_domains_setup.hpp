#pragma once

// The local API's domains over the program's own records, registered on its router: the models and
// the desktop pet.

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
    std::shared_ptr<PetParts> pet;
    std::shared_ptr<platform::MainThreadPoster> main_thread;
};

void install_app_domains(surfaces::ProcedureRouter& router, Runtime& runtime, AppDomainNeighbours neighbours);

}  // namespace orvane::app
