#pragma once

// The shortcut actions' part of the application's setup. Nothing is written back: a stored value
// that does not decode leaves its default in memory and waits in the file for the next explicit
// write of its key.

#include "base/state_registry.hpp"
#include "config/config.hpp"
#include "settings_store/settings_store.hpp"

namespace orvane::config {

// The saved shortcut actions (defaults built with `polish`) into the managed list, replacing it
// whole; an action that reads but would not register is reported.
void load_startup_shortcut_actions(const settings_store::SettingsStore& store, const StateRegistry& registry,
                                   const PolishShortcutSettings& polish);

}  // namespace orvane::config
