#pragma once

// Polishing's entry into the program: the local API's "polish" domain over the program's one
// polish store, and the setup step that fills the template table in the background.

#include <functional>
#include <memory>

#include "base/runtime.hpp"

namespace orvane::surfaces {
struct Surfaces;
}

namespace orvane::polish {

class PolishStore;

struct PolishNeeds {
    // Outlives the local API's requests: the runtime stops before the program goes.
    Runtime& runtime;
    std::shared_ptr<PolishStore> store;
    // Starts the template hydration; returns at once.
    std::function<void()> start_template_hydration;
};

class PolishModule {
public:
    explicit PolishModule(PolishNeeds needs);

    void install(surfaces::Surfaces& surfaces);

private:
    PolishNeeds needs_;
};

}  // namespace orvane::polish
