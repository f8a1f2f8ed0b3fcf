#pragma once

// A value behind a blocking mutex, held only while the value is copied in or out.

#include <mutex>
#include <utility>

namespace orvane::app_settings {

template <class T>
class BlockingValue {
public:
    explicit BlockingValue(T initial) : value_(std::move(initial)) {}

    T get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    void set(T value) {
        std::lock_guard lock(mutex_);
        value_ = std::move(value);
    }

    // Runs `visit` on the value with the lock held, for a change that must not interleave with
    // another.
    template <class F>
    decltype(auto) update(F&& visit) {
        std::lock_guard lock(mutex_);
        return std::forward<F>(visit)(value_);
    }

private:
    mutable std::mutex mutex_;
    T value_;
};

}  // namespace orvane::app_settings
