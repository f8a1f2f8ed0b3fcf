#pragma once

// The program's one polish store, as the polish domain answers over it: the polish configuration
// and the template hydration the program keeps, the settings file, the application database, and
// the saved shortcut actions that polishing prunes when their template is deleted.

#include <functional>
#include <memory>

#include "base/runtime.hpp"
#include "base/state_registry.hpp"
#include "polish/polish_store.hpp"
#include "settings_store/settings_store.hpp"

namespace orvane::app {

// `reconcile_shortcuts` registers the global shortcuts again after polishing removed actions.
std::shared_ptr<polish::PolishStore> make_program_polish_store(StateRegistry& registry, Runtime& runtime,
                                                               std::shared_ptr<settings_store::SettingsStore> settings,
                                                               std::function<void()> reconcile_shortcuts);

}  // namespace orvane::app
