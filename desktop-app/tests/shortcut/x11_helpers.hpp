#pragma once

// What the shortcut tests on a private X display share: lines seen on other threads, and xdotool
// run on the display.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/process.hpp"

namespace orvane::shortcut {

// What was seen, in order, as lines.
struct Seen {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> lines;

    void add(const std::string& line) {
        std::lock_guard lock(mutex);
        lines.push_back(line);
        changed.notify_all();
    }
    // The first `count` lines, waiting (with a bound that only catches a hang) for them.
    std::vector<std::string> take(std::size_t count) {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(30), [&] { return lines.size() >= count; });
        return std::exchange(lines, {});
    }
    // The same, sorted: tasks run in no set order.
    std::vector<std::string> take_sorted(std::size_t count) {
        auto taken = take(count);
        std::sort(taken.begin(), taken.end());
        return taken;
    }
};

inline void run_xdotool(platform::ProcessSpawner& spawner, const std::string& display, std::vector<std::string> args) {
    auto done = spawner.run({.program = "xdotool",
                             .args = std::move(args),
                             .env_overrides = {{"DISPLAY", display}},
                             .deadline = std::chrono::seconds(30)});
    ASSERT_TRUE(done && done->succeeded()) << (done ? done->stderr_text : done.error().message());
}

}  // namespace orvane::shortcut
