#include "keyflows/module.hpp"

#include "keyflows/keyflow_procedures.hpp"
#include "keyflows/keyflow_store.hpp"
#include "surfaces/procedures.hpp"
#include "surfaces/surfaces.hpp"

namespace orvane::keyflows {

KeyflowsModule::KeyflowsModule(KeyflowsNeeds needs) : needs_(std::move(needs)) {}

void KeyflowsModule::install(surfaces::Surfaces& tables) {
    if (!needs_.store->keeps_keyflows()) return;
    tables.local_api.provide("keyflows", keyflow_procedures(needs_.store));
}

}  // namespace orvane::keyflows
