#include "keyflows/module.hpp"

#include "keyflows/keyflow_procedures.hpp"
#include "keyflows/keyflow_records.hpp"
#include "keyflows/keyflow_store.hpp"
#include "surfaces/page_commands.hpp"
#include "surfaces/procedures.hpp"
#include "surfaces/surfaces.hpp"

namespace orvane::keyflows {

KeyflowsModule::KeyflowsModule(KeyflowsNeeds needs) : needs_(std::move(needs)) {}

void KeyflowsModule::install(surfaces::Surfaces& tables) {
    tables.local_api.describe("keyflows", api::keyflow_procedure_types());
    // No input method is offered to an "ensure_input_method" step: switching one is not available.
    tables.page_commands.provide_now("list_keyflow_input_methods", [](const surfaces::CommandInvocation&) {
        return surfaces::CommandResult(surfaces::Json::array());
    });
    tables.local_api.provide("keyflows", keyflow_procedures(needs_.store));
}

}  // namespace orvane::keyflows
