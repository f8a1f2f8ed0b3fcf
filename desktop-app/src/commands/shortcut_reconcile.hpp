#pragma once

// Registers the global shortcuts anew through the program's shortcut service, when it runs.

#include <functional>

#include "base/state_registry.hpp"

namespace orvane::commands {

std::function<void()> global_shortcut_reconciler(StateRegistry& registry);

}  // namespace orvane::commands
