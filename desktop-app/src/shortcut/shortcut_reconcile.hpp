#pragma once

// Registers the global shortcuts anew through the program's shortcut service, when it runs.

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/state_registry.hpp"

namespace orvane::shortcut {

std::function<void()> global_shortcut_reconciler(StateRegistry& registry);

// Registers the global shortcuts anew before it returns (main thread only, where the shortcut
// service lives) and answers the shortcut actions whose combination could not be registered, as
// (action id, reason); none when the service does not run.
std::vector<std::pair<std::string, std::string>> register_global_shortcuts_now(StateRegistry& registry);

}  // namespace orvane::shortcut
