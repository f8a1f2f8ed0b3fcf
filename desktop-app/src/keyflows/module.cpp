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
    // The editor is offered no list of input methods to pick from (the answer is always empty): an
    // "ensure_input_method" step names its input source id itself, and a run switches to it through
    // the desktop's framework (IBus or Fcitx 5).
    tables.page_commands.provide_now("list_keyflow_input_methods", [](const surfaces::CommandInvocation&) {
        return surfaces::CommandResult(surfaces::Json::array());
    });
    tables.local_api.provide("keyflows", keyflow_procedures(needs_.store));
}

}  // namespace orvane::keyflows
