#pragma once

namespace orvane::app {

// Installs the program's logging: the configured level, standard output and the rotated log file
// in the application's log directory. A log file that cannot be opened is reported as a warning.
void install_app_logging();

}  // namespace orvane::app
