#pragma once

// Captures what the code under test logs while it lives. The log has one process-wide sink, so one
// capture at a time; each starts empty.

#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/log.hpp"

namespace orvane::testing_support {

struct LogRecord {
    log::Level level;
    std::string target;
    std::string message;
};

class LogCapture {
public:
    using Record = LogRecord;

    explicit LogCapture(log::Level level = log::Level::trace) {
        clear();
        log::install(&sink, level);
    }
    ~LogCapture() { log::install(nullptr, log::Level::off); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Everything captured so far, in order.
    static std::vector<LogRecord> all() {
        std::lock_guard lock(mutex());
        return records();
    }
    static std::vector<LogRecord> take() { return all(); }
    static std::vector<std::string> messages() {
        std::vector<std::string> out;
        for (auto& record : all()) out.push_back(std::move(record.message));
        return out;
    }
    // The level and message of each record.
    static std::vector<std::pair<log::Level, std::string>> lines() {
        std::vector<std::pair<log::Level, std::string>> out;
        for (auto& record : all()) out.emplace_back(record.level, std::move(record.message));
        return out;
    }
    // Messages that begin with `prefix`.
    static std::vector<std::string> starting_with(std::string_view prefix) {
        std::vector<std::string> out;
        for (auto& record : all())
            if (record.message.starts_with(prefix)) out.push_back(std::move(record.message));
        return out;
    }
    static void clear() {
        std::lock_guard lock(mutex());
        records().clear();
    }

private:
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::vector<LogRecord>& records() {
        static std::vector<LogRecord> r;
        return r;
    }
    static void sink(log::Level level, std::string_view target, std::string_view message) {
        std::lock_guard lock(mutex());
        records().push_back({level, std::string(target), std::string(message)});
    }
};

}  // namespace orvane::testing_support
