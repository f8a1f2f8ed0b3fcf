#pragma once

namespace orvane::app {

// Runs everything but the window and tray until SIGINT or SIGTERM; returns the exit code.
int run_headless();

}  // namespace orvane::app
