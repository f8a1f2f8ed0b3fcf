#pragma once

#include "shell/shell_hooks.hpp"

namespace orvane::shell {

// Set to a file path, the program checks its own window and writes what it saw there (and a
// screenshot beside it). For the window tests and the start-up benchmark.
inline constexpr std::string_view kProbeVariable = "ORVANE_SHELL_PROBE";
inline constexpr std::string_view kProbeScriptVariable = "ORVANE_SHELL_PROBE_SCRIPT";

// Assembles the desktop application (window, pages, commands, menu, tray) and runs its event loop
// on the calling (main) thread until the application exits; returns the exit code.
int run_desktop(const ShellHooks& hooks = {});

}  // namespace orvane::shell
