/*
 * Formats log records and hands them to an spdlog logger that writes to stdout, a rotating file or
 * both. install_logging builds the logger, publishes it under a mutex and then registers sink with
 * the log module. From then on each record that passes the level check goes through the noise
 * filter, gets its timestamp and is written by whichever logger is current.
 */
#include "base/logging.hpp"

#include <spdlog/logger.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <system_error>
#include <memory>
#include <mutex>
#include <vector>

namespace orvane::logging {
namespace {

std::mutex g_logger_mutex;
std::shared_ptr<spdlog::logger> g_logger;

// strftime returns 0 both when the buffer is too small and when the text is empty, so the loop
// cannot tell them apart. It doubles the buffer and gives up with an empty string once a buffer
// above 4096 bytes has failed.
std::string strftime_text(const std::tm& tm, const std::string& pattern) {
    if (pattern.empty()) return {};
    std::string out(64 + pattern.size() * 4, '\0');
    for (;;) {
        const std::size_t n = std::strftime(out.data(), out.size(), pattern.c_str(), &tm);
        if (n > 0) {
            out.resize(n);
            return out;
        }
        if (out.size() > 4096) return {};
        out.resize(out.size() * 2);
    }
}

spdlog::level::level_enum spdlog_level(log::Level level) {
    switch (level) {
        case log::Level::off: return spdlog::level::off;
        case log::Level::error: return spdlog::level::err;
        case log::Level::warn: return spdlog::level::warn;
        case log::Level::info: return spdlog::level::info;
        case log::Level::debug: return spdlog::level::debug;
        case log::Level::trace: return spdlog::level::trace;
    }
    return spdlog::level::info;
}

void sink(log::Level level, std::string_view target, std::string_view message) {
    if (!filter_noisy_log_records(level, target)) return;
    const std::string line = format_log_line(std::chrono::system_clock::now(), level, target, message);
    // Only the pointer is copied under the lock. The write happens outside it, and the copy keeps
    // the logger alive if install_logging swaps in another meanwhile. The _mt sinks do their own
    // locking.
    std::shared_ptr<spdlog::logger> logger;
    {
        std::lock_guard lock(g_logger_mutex);
        logger = g_logger;
    }
    if (logger) logger->log(spdlog_level(level), std::string_view(line));
}

}  // namespace

std::string local_timestamp_text(std::chrono::system_clock::time_point when, std::string_view pattern) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm tm{};
    localtime_r(&seconds, &tm);
    // strftime has no "%:z"; write the offset ourselves and hand the rest to strftime.
    std::string offset = strftime_text(tm, "%z");  // "+0800"
    // Turns "+0800" into "+08:00"; an offset of any other length is left as it is.
    if (offset.size() == 5) offset.insert(3, ":");
    std::string expanded;
    expanded.reserve(pattern.size());
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern.substr(i, 3) == "%:z") {
            for (char c : offset) {
                expanded.push_back(c);
                // The result goes through strftime once more, where a literal percent sign must be
                // doubled.
                if (c == '%') expanded.push_back('%');
            }
            i += 2;
        } else {
            expanded.push_back(pattern[i]);
        }
    }
    return strftime_text(tm, expanded);
}

// Gives the timestamp followed directly by, for example, "[INFO][runtime] message". No newline is
// added here, as spdlog ends each line itself.
std::string format_log_line(std::chrono::system_clock::time_point when, log::Level level, std::string_view target,
                            std::string_view message) {
    std::string line = local_timestamp_text(when);
    line.append("[").append(log::level_name_upper(level)).append("][");
    line.append(target).append("] ").append(message);
    return line;
}

// Returns true to keep a record. Only info records are dropped, and the target is matched by
// prefix, so targets below the two named ones are covered too.
bool filter_noisy_log_records(log::Level level, std::string_view target) noexcept {
    if (level != log::Level::info) return true;
    return !target.starts_with(kInputSynthesisTarget) && !target.starts_with(kAgentRunnerTarget);
}

// A log file that cannot be opened does not stop the setup: the logger is installed with the sinks
// that remain and the error is returned afterwards. A failed result therefore still leaves stdout
// logging active. Calling it again replaces the earlier logger.
Result<void> install_logging(const LoggingConfig& config) {
    std::vector<spdlog::sink_ptr> sinks;
    if (config.to_stdout) {
        auto out = std::make_shared<spdlog::sinks::stdout_sink_mt>();
        // The terminal may be told less than the file keeps.
        if (config.stdout_level) out->set_level(spdlog_level(*config.stdout_level));
        sinks.push_back(std::move(out));
    }
    std::optional<Error> file_error;
    if (!config.log_dir.empty()) {
        try {
            const auto path = config.log_dir / kLogFileName;
            // Each log file, the first and every one a rotation opens, is the user's alone.
            spdlog::file_event_handlers private_files;
            private_files.after_open = [](const spdlog::filename_t& name, std::FILE*) {
                // An error in setting the mode is dropped, so logging goes on without it.
                std::error_code ignored;
                std::filesystem::permissions(
                    name, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, ignored);
            };
            // The false turns off rotation on open, so a new run appends to the current file until
            // it reaches the size limit.
            sinks.push_back(std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
                path.string(), kMaxLogFileBytes, kKeptLogFiles, false, private_files));
        } catch (const std::exception& e) {
            file_error = Error("open log file in " + config.log_dir.string() + ": " + e.what());
        }
    }
    auto logger = std::make_shared<spdlog::logger>("orvane", sinks.begin(), sinks.end());
    // The line arrives fully formatted, so spdlog adds nothing but the line end.
    logger->set_pattern("%v");
    // The level was already checked before sink was called, so the logger lets everything through
    // and flushes after each record. Only stdout may have a stricter level of its own.
    logger->set_level(spdlog::level::trace);
    logger->flush_on(spdlog::level::trace);
    {
        std::lock_guard lock(g_logger_mutex);
        g_logger = std::move(logger);
    }
    // Comes after the logger is published, so the first record routed here finds it.
    log::install(&sink, config.level);
    if (file_error) return std::unexpected(*file_error);
    return {};
}

}  // namespace orvane::logging
