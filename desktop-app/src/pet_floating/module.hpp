#pragma once

// The pet's companion window in the program: the pages' commands over the companion (its
// presentation, anchor, window and monitors, the content size) and the user's sprite-sheet packs,
// and the local API's "pet" domain (the pet's configuration, applied on the main thread).

#include <functional>
#include <memory>

namespace orvane {
class Runtime;
}
namespace orvane::surfaces {
struct Surfaces;
struct SetupOwners;
}  // namespace orvane::surfaces

namespace orvane::pet_floating {

class PetCompanion;

struct PetFloatingNeeds {
    std::shared_ptr<PetCompanion> companion;
    // Runs the local API's requests; it outlives them.
    Runtime& runtime;
    // Runs a task on the main thread (the window event loop), where the companion's window is.
    std::function<void(std::function<void()>)> post_main;
};

class PetFloatingModule {
public:
    explicit PetFloatingModule(PetFloatingNeeds needs);

    void install(surfaces::Surfaces& surfaces);

private:
    PetFloatingNeeds needs_;
};

// The window program's own steps of the companion window: the display watcher (which looks at the
// displays twice a second on the main thread for as long as the companion lives, started once) and
// the stored configuration applied to the window.
void install_pet_window_steps(surfaces::SetupOwners& setup, Runtime& runtime,
                              std::function<void(std::function<void()>)> post_main,
                              std::shared_ptr<PetCompanion> companion);

}  // namespace orvane::pet_floating
