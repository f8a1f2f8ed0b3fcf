#pragma once

// The desktop program's logging: formats each record as one line and writes it to standard output
// and to a size-rotated log file. Libraries log through base/log.hpp; this part installs the sink.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <fmt/format.h>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/log.hpp"

namespace orvane::logging {

// Logger targets whose info records are too chatty to keep: the key and mouse synthesis layer and
// the local agent's runner. Their warnings and errors still pass.
inline constexpr std::string_view kInputSynthesisTarget = "platform::input_synthesis";
inline constexpr std::string_view kAgentRunnerTarget = "local_agent::runner";

inline constexpr std::size_t kMaxLogFileBytes = 5'242'880;
inline constexpr std::size_t kKeptLogFiles = 5;
inline constexpr std::string_view kLogFileName = "Orvane.log";

// Local time as "[%Y-%m-%d][%H:%M:%S][%:z]" by default; "%:z" is the UTC offset as +HH:MM.
std::string local_timestamp_text(std::chrono::system_clock::time_point when,
                                 std::string_view pattern = "[%Y-%m-%d][%H:%M:%S][%:z]");

// "[2025-01-31][14:03:07][+08:00][INFO][app_lib] message"
std::string format_log_line(std::chrono::system_clock::time_point when, log::Level level, std::string_view target,
                            std::string_view message);

// False for records that are dropped whatever the level.
bool filter_noisy_log_records(log::Level level, std::string_view target) noexcept;

struct LoggingConfig {
    log::Level level = log::Level::info;
    std::filesystem::path log_dir;  // empty: standard output only
    bool to_stdout = true;
    // The most that standard output shows; unset, all the level lets through.
    std::optional<log::Level> stdout_level;
};

// Installs the program's sink into the log facade. Fails when the log file cannot be opened;
// standard output is installed even then.
Result<void> install_logging(const LoggingConfig& config);

}  // namespace orvane::logging

#define ORVANE_LOG_AT(level, target, ...)                                                                   \
    do {                                                                                                    \
        if (::orvane::log::enabled(level)) ::orvane::log::write(level, target, ::fmt::format(__VA_ARGS__)); \
    } while (false)

#define ORVANE_LOG_ERROR(target, ...) ORVANE_LOG_AT(::orvane::log::Level::error, target, __VA_ARGS__)
#define ORVANE_LOG_WARN(target, ...) ORVANE_LOG_AT(::orvane::log::Level::warn, target, __VA_ARGS__)
#define ORVANE_LOG_INFO(target, ...) ORVANE_LOG_AT(::orvane::log::Level::info, target, __VA_ARGS__)
#define ORVANE_LOG_DEBUG(target, ...) ORVANE_LOG_AT(::orvane::log::Level::debug, target, __VA_ARGS__)
#define ORVANE_LOG_TRACE(target, ...) ORVANE_LOG_AT(::orvane::log::Level::trace, target, __VA_ARGS__)
