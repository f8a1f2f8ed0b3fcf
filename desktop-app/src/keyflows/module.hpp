#pragma once

// The keyflows module: the user's keyflows behind the keyflow store, served as the local API's
// "keyflows" domain (list, create, update, delete, validate), and the page command
// `list_keyflow_input_methods` (always the empty list).
//
//     keyflows::KeyflowsModule keyflows({.store = store});
//     keyflows.install(tables);
//
// A store that keeps nothing (the program's stand-in while none is built) leaves the five
// procedures to the router's "not available yet": a page never sees a keyflow that nothing keeps.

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
