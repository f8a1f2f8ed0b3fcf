#pragma once

#include <memory>

#include "base/state_registry.hpp"
#include "platform/directories.hpp"

namespace orvane::orvane_account {
class OrvaneAccountState;
}

namespace orvane::app {

// Registers the application's shared objects, in start-up order, with the account as the start-up
// restored it.
void register_managed_state(StateRegistry& registry, std::shared_ptr<const platform::AppDirectories> directories,
                            std::shared_ptr<orvane_account::OrvaneAccountState> account);
// The same signed out (no restore ran), on the desktop's secret store.
void register_managed_state(StateRegistry& registry, std::shared_ptr<const platform::AppDirectories> directories);
// The same over the user's own folders.
void register_managed_state(StateRegistry& registry);

}  // namespace orvane::app
