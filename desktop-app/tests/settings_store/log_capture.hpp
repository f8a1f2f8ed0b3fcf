#pragma once

// Collects log records for the duration of one test.

#include <mutex>
#include <string>
#include <vector>

#include "base/log.hpp"

namespace orvane::testing_support {

class LogCapture {
public:
    struct Record {
        log::Level level;
        std::string message;
    };

    LogCapture() {
        std::lock_guard lock(mutex());
        records().clear();
        log::install(&sink, log::Level::trace);
    }
    ~LogCapture() { log::install(nullptr, log::Level::off); }

    std::vector<Record> take() const {
        std::lock_guard lock(mutex());
        return records();
    }
    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        for (auto& record : take()) out.push_back(record.message);
        return out;
    }

private:
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::vector<Record>& records() {
        static std::vector<Record> r;
        return r;
    }
    static void sink(log::Level level, std::string_view, std::string_view message) {
        std::lock_guard lock(mutex());
        records().push_back({level, std::string(message)});
    }
};

}  // namespace orvane::testing_support
