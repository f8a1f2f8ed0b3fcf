#pragma once

#include "base/state_registry.hpp"

namespace orvane::app {

// Registers the application's shared objects, in start-up order.
void register_managed_state(StateRegistry& registry);

}  // namespace orvane::app
