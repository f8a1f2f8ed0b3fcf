#pragma once

// The program's one session location map with its terminal drivers: made on first use, kept in
// the registry, and handed to delivery (the session routes' terminal targets) and to the pages.
// The agent composer's last probe before Enter is registered beside it.

#include <memory>

#include "base/state_registry.hpp"

namespace orvane::delivery {
class TerminalTargets;
}
namespace orvane::settings_store {
class SettingsStore;
}
namespace orvane::session_location {
class SessionLocations;
}

namespace orvane::app {

// A terminal integration is on when the stored agent integration choice lists it enabled; with
// nothing stored, none is (typing into a terminal is something the user switches on).
std::shared_ptr<session_location::SessionLocations> session_locations_of(
    StateRegistry& registry, std::shared_ptr<settings_store::SettingsStore> settings);

std::shared_ptr<delivery::TerminalTargets> terminal_targets_for_delivery(
    StateRegistry& registry, std::shared_ptr<settings_store::SettingsStore> settings);

}  // namespace orvane::app
