/*
 * Installs a static function as the log sink and keeps its lines in function-local statics, which
 * a mutex guards because other threads may log too.
 */
#pragma once

// Captures the log lines written while it lives (a process-wide sink: one capture at a time).

#include <mutex>
#include <string>
#include <vector>

#include "base/log.hpp"

namespace orvane::voice_input::testing {

class LogCapture {
  public:
    explicit LogCapture(log::Level level = log::Level::debug) {
        log::install(&LogCapture::sink, level);
    }
    // Leaves logging off with no sink, rather than putting back one that was installed before.
    ~LogCapture() { log::install(nullptr, log::Level::off); }
    // Returns a copy made under the lock, so a test can walk it while lines still arrive.
    static std::vector<std::pair<log::Level, std::string>> lines() {
        std::lock_guard lock(mutex());
        return store();
    }
    static void clear() {
        std::lock_guard lock(mutex());
        store().clear();
    }

  private:
    static void sink(log::Level level, std::string_view, std::string_view message) {
        std::lock_guard lock(mutex());
        store().emplace_back(level, std::string(message));
    }
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::vector<std::pair<log::Level, std::string>>& store() {
        static std::vector<std::pair<log::Level, std::string>> s;
        return s;
    }
};

}  // namespace orvane::voice_input::testing
