/*
 * Reconciles the global shortcuts through the service looked up in the state registry, either
 * posted to the main thread or run before returning, and does nothing while no service is there.
 */
#include "shortcut/shortcut_reconcile.hpp"

#include "shortcut/service.hpp"

namespace orvane::shortcut {

std::function<void()> global_shortcut_reconciler(StateRegistry& registry) {
    // The lookup happens at each call, so this can be made before the service exists; the captured
    // registry must outlive it.
    return [&registry] {
        if (auto shortcuts = registry.try_get<ShortcutService>()) shortcuts->post_reconcile();
    };
}

std::vector<std::pair<std::string, std::string>> register_global_shortcuts_now(StateRegistry& registry) {
    std::vector<std::pair<std::string, std::string>> refused;
    auto shortcuts = registry.try_get<ShortcutService>();
    if (!shortcuts) return refused;
    shortcuts->runtime().reconcile();
    for (const auto& [accelerator, failure] : shortcuts->registry().failed()) {
        // Failures of temporary layers are left out, as they belong to no saved shortcut.
        if (failure.layer == TemporaryShortcutLayer::Persistent) refused.emplace_back(failure.id, failure.error);
    }
    return refused;
}

}  // namespace orvane::shortcut
