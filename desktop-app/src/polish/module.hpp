#pragma once

// Polishing's entry into the program: the program's one polish store (the polish configuration and
// the template hydration the program keeps, the settings file, the application database, and the
// saved shortcut actions that polishing prunes when their template is deleted), the local API's
// "polish" domain over it, and the setup step that fills the template table in the background.

#include <functional>
#include <memory>

#include "base/runtime.hpp"
#include "polish/polish_store.hpp"

namespace orvane::surfaces {
struct Surfaces;
}
namespace orvane::config {
class ShortcutActionsState;
}

namespace orvane::polish {

struct PolishNeeds {
    // Outlives the local API's requests: the runtime stops before the program goes.
    Runtime& runtime;
    std::shared_ptr<PolishConfigState> config;
    std::shared_ptr<PolishTemplateHydration> hydration;
    std::shared_ptr<settings_store::SettingsStore> settings;
    // Opens the application database from a blocking thread.
    PoolSource pool;
    std::shared_ptr<config::ShortcutActionsState> shortcut_actions;
    // Registers the global shortcuts again after polishing removed actions.
    std::function<void()> reconcile_shortcuts;
    // Starts the template hydration; returns at once.
    std::function<void()> start_template_hydration;
};

class PolishModule {
public:
    explicit PolishModule(PolishNeeds needs);

    void install(surfaces::Surfaces& surfaces);

private:
    PolishNeeds needs_;
    std::shared_ptr<PolishStore> store_;
};

}  // namespace orvane::polish
