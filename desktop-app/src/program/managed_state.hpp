#pragma once

#include <memory>

#include "base/state_registry.hpp"
#include "platform/directories.hpp"

namespace orvane::app {

// Registers the application's shared objects, in start-up order.
void register_managed_state(StateRegistry& registry, std::shared_ptr<const platform::AppDirectories> directories);
// The same over the user's own folders.
void register_managed_state(StateRegistry& registry);

}  // namespace orvane::app
