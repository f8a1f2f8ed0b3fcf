#pragma once

// What the coding agents do as the pet shows it, to the pages: the in-app procedures
// "pet.companion_feed" ({"items": [...]}, oldest first) and "pet.activity_context" (the session
// the pet follows, or null).

#include <memory>

namespace orvane::surfaces {
struct Surfaces;
}

namespace orvane::pet_activity {

class PetActivityTracker;

struct PetActivityNeeds {
    std::shared_ptr<PetActivityTracker> tracker;
};

class PetActivityModule {
public:
    explicit PetActivityModule(PetActivityNeeds needs);

    void install(surfaces::Surfaces& surfaces);

private:
    PetActivityNeeds needs_;
};

}  // namespace orvane::pet_activity
