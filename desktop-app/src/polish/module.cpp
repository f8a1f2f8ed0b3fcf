#include "polish/module.hpp"

#include "polish/polish_domain.hpp"
#include "polish/saved_shortcut_actions.hpp"
#include "surfaces/procedures.hpp"
#include "surfaces/setup_steps.hpp"
#include "surfaces/surfaces.hpp"

namespace orvane::polish {

PolishModule::PolishModule(PolishNeeds needs)
    : needs_(std::move(needs)),
      store_(std::make_shared<PolishStore>(
          needs_.config, needs_.hydration, needs_.settings, needs_.pool,
          make_saved_shortcut_actions_port(needs_.shortcut_actions, needs_.settings, needs_.reconcile_shortcuts))) {}

void PolishModule::install(surfaces::Surfaces& surfaces) {
    surfaces.local_api.provide("polish", polish_domain(needs_.runtime, store_));
    surfaces.setup.start_polish_template_hydration = [start = needs_.start_template_hydration]() -> Result<void> {
        start();
        return {};
    };
}

}  // namespace orvane::polish
