#pragma once

// Broadcast channel: every receiver sees every value sent after it subscribed. Sending never
// waits; the channel keeps the last `capacity` values, and a receiver that falls further behind
// is told how many it missed (`lagged`, with the count) and continues from the oldest value still
// kept. The channel closes for receivers when the last sender goes away, after they drain it.
// A receive cancelled after it was woken takes nothing: the receiver's place stays where it was
// (see channel.hpp).

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>

#include "base/async/errors.hpp"
#include "base/async/wait_queue.hpp"

namespace orvane::async {

namespace detail {
template <class T>
struct BroadcastState {
    explicit BroadcastState(std::size_t cap) : capacity(cap == 0 ? 1 : cap) {}
    std::mutex mutex;
    std::deque<T> ring;
    std::uint64_t first_seq = 0;  // sequence number of ring.front()
    std::size_t capacity;
    std::size_t senders = 0;
    std::size_t receivers = 0;
    WaitQueue waiting;

    std::uint64_t next_seq() const { return first_seq + ring.size(); }
};
}  // namespace detail

template <class T>
class BroadcastReceiver {
public:
    BroadcastReceiver(std::shared_ptr<detail::BroadcastState<T>> state, std::uint64_t next)
        : state_(std::move(state)), next_(next) {
        std::lock_guard lock(state_->mutex);
        ++state_->receivers;
    }
    BroadcastReceiver(const BroadcastReceiver& other) : BroadcastReceiver(other.state_, other.next_) {}
    BroadcastReceiver(BroadcastReceiver&& other) noexcept : state_(std::move(other.state_)), next_(other.next_) {}
    BroadcastReceiver& operator=(BroadcastReceiver other) noexcept {
        std::swap(state_, other.state_);
        std::swap(next_, other.next_);
        return *this;
    }
    ~BroadcastReceiver() {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        --state_->receivers;
    }

    asio::awaitable<std::expected<T, AsyncError>> recv() {
        const asio::cancellation_state cancellation = co_await asio::this_coro::cancellation_state;
        for (bool woken = false;; woken = true) {
            if (auto value = take(woken ? &cancellation : nullptr); value || value.error().code != AsyncErrc::empty) {
                co_return value;
            }
            auto state = state_;
            const std::uint64_t next = next_;
            auto [ec] = co_await state->waiting.async_wait(
                state->mutex, [&state, next] { return next < state->next_seq() || state->senders == 0; },
                asio::as_tuple(asio::use_awaitable));
            if (ec) co_return std::unexpected(AsyncError{AsyncErrc::cancelled});
        }
    }

    std::expected<T, AsyncError> try_recv() { return take(nullptr); }

private:
    // The next value, unless the receive waiting with `cancellation` was cancelled meanwhile.
    std::expected<T, AsyncError> take(const asio::cancellation_state* cancellation) {
        std::lock_guard lock(state_->mutex);
        if (cancellation && was_cancelled(*cancellation)) {
            return std::unexpected(AsyncError{AsyncErrc::cancelled});
        }
        if (next_ < state_->first_seq) {
            const std::uint64_t skipped = state_->first_seq - next_;
            next_ = state_->first_seq;
            return std::unexpected(AsyncError{AsyncErrc::lagged, skipped});
        }
        if (next_ < state_->next_seq()) {
            return state_->ring[static_cast<std::size_t>(next_++ - state_->first_seq)];
        }
        if (state_->senders == 0) return std::unexpected(AsyncError{AsyncErrc::closed});
        return std::unexpected(AsyncError{AsyncErrc::empty});
    }

    std::shared_ptr<detail::BroadcastState<T>> state_;
    std::uint64_t next_;
};

template <class T>
class BroadcastSender {
public:
    explicit BroadcastSender(std::size_t capacity)
        : BroadcastSender(std::make_shared<detail::BroadcastState<T>>(capacity)) {}
    BroadcastSender(const BroadcastSender& other) : BroadcastSender(other.state_) {}
    BroadcastSender(BroadcastSender&&) noexcept = default;
    BroadcastSender& operator=(BroadcastSender other) noexcept {
        std::swap(state_, other.state_);
        return *this;
    }
    ~BroadcastSender() {
        if (!state_) return;
        WaitQueue::Wakeups wakeups;
        std::lock_guard lock(state_->mutex);
        if (--state_->senders == 0) state_->waiting.notify_all(wakeups);
    }

    // Sends to every current receiver; returns how many there were. With none, the value is
    // dropped and 0 is returned.
    std::size_t send(T value) {
        WaitQueue::Wakeups wakeups;
        std::lock_guard lock(state_->mutex);
        if (state_->receivers == 0) return 0;
        state_->ring.push_back(std::move(value));
        if (state_->ring.size() > state_->capacity) {
            state_->ring.pop_front();
            ++state_->first_seq;
        }
        state_->waiting.notify_all(wakeups);
        return state_->receivers;
    }

    BroadcastReceiver<T> subscribe() const {
        std::uint64_t next;
        {
            std::lock_guard lock(state_->mutex);
            next = state_->next_seq();
        }
        return BroadcastReceiver<T>(state_, next);
    }

    std::size_t receiver_count() const {
        std::lock_guard lock(state_->mutex);
        return state_->receivers;
    }

private:
    explicit BroadcastSender(std::shared_ptr<detail::BroadcastState<T>> state) : state_(std::move(state)) {
        std::lock_guard lock(state_->mutex);
        ++state_->senders;
    }

    std::shared_ptr<detail::BroadcastState<T>> state_;
};

}  // namespace orvane::async
