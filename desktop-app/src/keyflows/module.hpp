#pragma once

// The keyflows module: the user's keyflows behind the keyflow store, served as the local API's
// "keyflows" domain (list, create, update, delete, validate), and the page command
// `list_keyflow_input_methods` (always the empty list).
//
//     keyflows::KeyflowsModule keyflows({.store = store});
//     keyflows.install(tables);

#include <memory>

namespace orvane::surfaces {
struct Surfaces;
}

namespace orvane::keyflows {

class KeyflowStore;

struct KeyflowsNeeds {
    std::shared_ptr<KeyflowStore> store;
};

class KeyflowsModule {
public:
    explicit KeyflowsModule(KeyflowsNeeds needs);

    void install(surfaces::Surfaces& tables);

private:
    KeyflowsNeeds needs_;
};

}  // namespace orvane::keyflows
