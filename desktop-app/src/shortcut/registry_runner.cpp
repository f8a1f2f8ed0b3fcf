#include "shortcut/registry_runner.hpp"

#include <cstdio>
#include <cstdlib>

namespace orvane::shortcut {
namespace {

// The parts are the program's to give (tests give doubles); a missing one is an assembly fault.
ShortcutRegistryRunner::Parts checked(ShortcutRegistryRunner::Parts parts) {
    if (!parts.main_thread || !parts.gestures || !parts.process || !parts.targets || !parts.agent_delivery ||
        !parts.actions) {
        std::fprintf(stderr, "shortcut registry: a required part is missing\n");
        std::abort();
    }
    return parts;
}

}  // namespace

ShortcutRegistryRunner::ShortcutRegistryRunner(Parts parts)
    : parts_(checked(std::move(parts))),
      runtime_{registry_, facility_, *parts_.gestures, *parts_.process, *parts_.agent_delivery, parts_.actions} {}

ShortcutRegistryRunner::~ShortcutRegistryRunner() {
    std::lock_guard lock(liveness_->mutex);
    liveness_->alive = false;
}

void ShortcutRegistryRunner::on_main_thread(std::function<void(ShortcutRegistryRunner&)> work) {
    // Work posted before the runner went away finds it gone and does nothing.
    parts_.main_thread->post([this, liveness = liveness_, work = std::move(work)] {
        std::lock_guard lock(liveness->mutex);
        if (liveness->alive) work(*this);
    });
}

}  // namespace orvane::shortcut
