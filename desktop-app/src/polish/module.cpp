#include "polish/module.hpp"

#include "polish/polish_config.hpp"
#include "polish/polish_domain.hpp"
#include "polish/saved_shortcut_actions.hpp"
#include "surfaces/declared_types.hpp"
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
    using surfaces::declared_list_of;
    using surfaces::declared_type;
    surfaces.local_api.describe("polish",
                                {{"getConfig", nullptr, declared_type<PolishConfigDto>()},
                                 {"setConfig", declared_type<PolishConfigDto>(), declared_type<PolishConfigDto>()},
                                 {"getDefaultTemplates", nullptr, declared_list_of<PolishTemplateDto>()}});
    surfaces.setup.start_polish_template_hydration = [start = needs_.start_template_hydration]() -> Result<void> {
        start();
        return {};
    };
}

}  // namespace orvane::polish
