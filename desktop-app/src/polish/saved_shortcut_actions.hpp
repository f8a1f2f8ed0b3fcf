#pragma once

// The saved shortcut actions as polishing prunes them when their template is deleted: the managed
// list in its stored (wire) form, its settings entry, and the registration of the global shortcuts.

#include <functional>
#include <memory>

#include "polish/polish_store.hpp"
#include "settings_store/settings_store.hpp"

namespace orvane::config {
class ShortcutActionsState;
}

namespace orvane::polish {

// `reconcile_shortcuts` registers the global shortcuts again after polishing removed actions.
std::shared_ptr<ShortcutActionsPort> make_saved_shortcut_actions_port(
    std::shared_ptr<config::ShortcutActionsState> state, std::shared_ptr<settings_store::SettingsStore> settings,
    std::function<void()> reconcile_shortcuts);

}  // namespace orvane::polish
