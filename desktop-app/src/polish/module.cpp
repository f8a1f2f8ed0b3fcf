#include "polish/module.hpp"

#include "polish/polish_domain.hpp"
#include "surfaces/procedures.hpp"
#include "surfaces/setup_steps.hpp"
#include "surfaces/surfaces.hpp"

namespace orvane::polish {

PolishModule::PolishModule(PolishNeeds needs) : needs_(std::move(needs)) {}

void PolishModule::install(surfaces::Surfaces& surfaces) {
    surfaces.local_api.provide("polish", polish_domain(needs_.runtime, needs_.store));
    surfaces.setup.start_polish_template_hydration = [start = needs_.start_template_hydration]() -> Result<void> {
        start();
        return {};
    };
}

}  // namespace orvane::polish
