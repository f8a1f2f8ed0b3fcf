#pragma once

// The window program's assembly: the ShellHooks that `main` hands to `run_desktop`, built from the
// subsystems that have landed. Each subsystem adds its line here.

#include "shell/shell_hooks.hpp"

namespace orvane::app {

shell::ShellHooks make_shell_hooks();

}  // namespace orvane::app
