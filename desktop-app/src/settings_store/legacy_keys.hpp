#pragma once

#include "settings_store/settings_store.hpp"

namespace orvane::settings_store {

// Removes the "agent_bindings" value of an earlier version, logging what happened. Start-up goes
// on whatever the outcome.
void remove_legacy_agent_bindings(SettingsStore& store);

}  // namespace orvane::settings_store
