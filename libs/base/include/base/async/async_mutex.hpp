#pragma once

// Awaitable mutual exclusion, granted strictly in arrival order: unlocking hands the lock straight
// to the oldest waiter, so nobody can overtake. A waiter that is cancelled leaves the queue and
// never receives the lock; one cancelled after the lock was handed to it, but before it ran,
// passes the lock on to the next waiter and reports itself cancelled.

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <mutex>

#include "base/async/errors.hpp"
#include "base/async/wait_queue.hpp"
#include "base/error.hpp"

namespace orvane::async {

class AsyncMutex {
public:
    class Guard {
    public:
        Guard() = default;
        explicit Guard(AsyncMutex* mutex) : mutex_(mutex) {}
        Guard(Guard&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
        Guard& operator=(Guard&& other) noexcept {
            if (this != &other) {
                unlock();
                mutex_ = std::exchange(other.mutex_, nullptr);
            }
            return *this;
        }
        ~Guard() { unlock(); }
        void unlock() {
            if (mutex_) std::exchange(mutex_, nullptr)->unlock();
        }
        bool owns_lock() const { return mutex_ != nullptr; }

    private:
        AsyncMutex* mutex_ = nullptr;
    };

    AsyncMutex() = default;
    AsyncMutex(const AsyncMutex&) = delete;
    AsyncMutex& operator=(const AsyncMutex&) = delete;

    asio::awaitable<std::expected<Guard, AsyncError>> lock();
    std::expected<Guard, AsyncError> try_lock();

private:
    void unlock();

    std::mutex mutex_;
    bool locked_ = false;
    WaitQueue waiting_;
};

// A value behind an AsyncMutex.
template <class T>
class AsyncLocked {
public:
    class Guard {
    public:
        Guard(AsyncMutex::Guard guard, T* value) : guard_(std::move(guard)), value_(value) {}
        T& operator*() const { return *value_; }
        T* operator->() const { return value_; }

    private:
        AsyncMutex::Guard guard_;
        T* value_;
    };

    template <class... Args>
    explicit AsyncLocked(Args&&... args) : value_(std::forward<Args>(args)...) {}

    asio::awaitable<std::expected<Guard, AsyncError>> lock() {
        ORVANE_CO_TRY(auto guard, co_await mutex_.lock());
        co_return Guard(std::move(guard), &value_);
    }

private:
    AsyncMutex mutex_;
    T value_;
};

}  // namespace orvane::async
