#pragma once

// Captures what the code under test logs, for the length of one test.

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.hpp"

namespace orvane::delivery::testing {

struct LoggedLine {
    log::Level level;
    std::string target;
    std::string message;
};

class LogCapture {
public:
    explicit LogCapture(log::Level level = log::Level::debug) {
        std::lock_guard lock(mutex());
        lines().clear();
        log::install(&sink, level);
    }
    ~LogCapture() { log::install(nullptr, log::Level::off); }

    std::vector<LoggedLine> all() const {
        std::lock_guard lock(mutex());
        return lines();
    }
    // Lines whose message begins with `prefix`.
    std::vector<std::string> starting_with(std::string_view prefix) const {
        std::vector<std::string> out;
        for (const auto& line : all())
            if (line.message.starts_with(prefix)) out.push_back(line.message);
        return out;
    }

private:
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::vector<LoggedLine>& lines() {
        static std::vector<LoggedLine> v;
        return v;
    }
    static void sink(log::Level level, std::string_view target, std::string_view message) {
        std::lock_guard lock(mutex());
        lines().push_back({level, std::string(target), std::string(message)});
    }
};

}  // namespace orvane::delivery::testing
