#pragma once

// The keyflow procedures of the local API over the keyflow store. Without a store the five
// procedures keep the router's "not available yet" answer: a page never sees a keyflow that
// nothing keeps.

#include <memory>

namespace orvane::local_api {
class KeyflowStore;
}

namespace orvane::app {

class LocalApiSetup;

void install_keyflow_procedures(LocalApiSetup& local_api, std::shared_ptr<local_api::KeyflowStore> store);

}  // namespace orvane::app
