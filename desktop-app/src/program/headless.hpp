#pragma once

namespace orvane::app {

// Runs everything but the window and tray until SIGINT, SIGTERM or SIGHUP; returns the exit code.
int run_headless();

}  // namespace orvane::app
