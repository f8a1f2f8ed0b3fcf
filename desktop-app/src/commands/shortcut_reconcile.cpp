#include "commands/shortcut_reconcile.hpp"

#include "shortcut/service.hpp"

namespace orvane::commands {

std::function<void()> global_shortcut_reconciler(StateRegistry& registry) {
    return [&registry] {
        if (auto shortcuts = registry.try_get<shortcut::ShortcutService>()) shortcuts->post_reconcile();
    };
}

}  // namespace orvane::commands
