#pragma once

// The pet's companion window in the program: the pages' commands over the companion (its
// presentation, anchor, window and monitors, the content size) and the user's sprite-sheet packs.

#include <memory>

namespace orvane::surfaces {
struct Surfaces;
}

namespace orvane::pet_floating {

class PetCompanion;

struct PetFloatingNeeds {
    std::shared_ptr<PetCompanion> companion;
};

class PetFloatingModule {
public:
    explicit PetFloatingModule(PetFloatingNeeds needs);

    void install(surfaces::Surfaces& surfaces);

private:
    PetFloatingNeeds needs_;
};

}  // namespace orvane::pet_floating
