#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace quor::bridge {

using StartInstant = std::chrono::steady_clock::time_point;

// Help, version or executable information; true when one was printed.
bool print_usage(const std::vector<std::string>& args);
// Installs the standard-error logger filtered by RUST_LOG (errors only when unset).
void install_logger();
// One run: a hook event or a status-line refresh. Errors end the run quietly.
orvane::Result<void> bridge_app_run(StartInstant start, const std::vector<std::string>& argv);

}  // namespace quor::bridge
