#include "program/keyflows_setup.hpp"

#include "local_api/domains/keyflows/keyflow_procedures.hpp"
#include "program/local_api_setup.hpp"

namespace orvane::app {

void install_keyflow_procedures(LocalApiSetup& local_api, std::shared_ptr<local_api::KeyflowStore> store) {
    if (!store) return;
    local_api.router->provide("keyflows", local_api::keyflow_procedures(std::move(store)));
}

}  // namespace orvane::app
