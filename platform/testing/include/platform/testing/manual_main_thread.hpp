#pragma once

// A main-thread poster for tests: posted closures wait until the test runs them.

#include <deque>
#include <functional>
#include <mutex>

#include "platform/main_thread.hpp"

namespace orvane::platform::fakes {

class ManualMainThread final : public MainThreadPoster {
public:
    void post(std::function<void()> task) override {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }

    // Runs every closure posted so far (and those they post), in order; returns how many ran.
    std::size_t run_pending() {
        std::size_t ran = 0;
        for (;;) {
            std::function<void()> task;
            {
                std::lock_guard lock(mutex_);
                if (tasks_.empty()) return ran;
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            task();
            ++ran;
        }
    }

private:
    std::mutex mutex_;
    std::deque<std::function<void()>> tasks_;
};

}  // namespace orvane::platform::fakes
