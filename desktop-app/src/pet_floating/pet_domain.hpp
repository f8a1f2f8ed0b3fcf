#pragma once

// The local API's pet domain: read and replace the desktop pet's window configuration. Replacing
// it goes through the companion (normalise, store under "pet_floating_config", apply to the
// window, announce to the pages and the event bus), on the main thread where the window lives.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "surfaces/procedure_forms.hpp"
#include "base/runtime.hpp"

namespace orvane::pet_floating {
class PetCompanion;
struct PetFloatingConfig;
}  // namespace orvane::pet_floating

namespace orvane::pet_floating {

using surfaces::ProcedureSpec;

struct PetDomainParts {
    std::shared_ptr<pet_floating::PetCompanion> companion;
    // Runs a task on the main thread (the window event loop).
    std::function<void(std::function<void()>)> post_main;
    // How long a replacement waits for the main thread before it gives up (it then never runs).
    std::chrono::milliseconds main_thread_limit{5000};
};

std::vector<ProcedureSpec> pet_procedures(Runtime& runtime, PetDomainParts parts);
// The descriptions of its declared types (the pet's configuration, in and out).
std::vector<surfaces::ProcedureTypesSpec> pet_procedure_types();

// The companions a window loads files by are names, never paths: the text of the first of
// `spritesheetCompanion` and `videoCompanion` that holds "/", "\", ".." or starts with ".".
std::optional<std::string> pet_companion_path_problem(const pet_floating::PetFloatingConfig& config);

}  // namespace orvane::pet_floating
