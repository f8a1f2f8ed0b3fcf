#pragma once

#include <optional>
#include <string_view>

#include "base/log.hpp"

namespace orvane::app {

inline constexpr std::string_view kLogLevelVariable = "ORVANE_LOG_LEVEL";
// The most that standard output shows (the log file keeps what ORVANE_LOG_LEVEL lets through);
// `scripts/run` sets it to warn, so the terminal shows warnings and errors.
inline constexpr std::string_view kTerminalLogLevelVariable = "ORVANE_TERMINAL_LOG_LEVEL";
// The filter variable that the usual command-line logging libraries read. The program never reads
// it itself; it sets a default so the processes it starts inherit the same verbosity.
inline constexpr std::string_view kLogFilterVariable = "RUST_LOG";
inline constexpr std::string_view kWorkerThreadsVariable = "ORVANE_ASYNC_WORKER_THREADS";

// The process-wide log level, read from ORVANE_LOG_LEVEL on first use (printing the warning line
// to standard error when the value is not a level name) and fixed from then on.
log::Level configured_log_level();
// ORVANE_TERMINAL_LOG_LEVEL read the same way; unset (or empty), standard output shows what the
// log level lets through.
std::optional<log::Level> configured_terminal_log_level();

// Sets the log-filter variable to the configured level's name when it is absent. A present value,
// even an empty one, is kept.
void ensure_default_log_filter();
void apply_default_log_filter(log::Level level);

}  // namespace orvane::app
