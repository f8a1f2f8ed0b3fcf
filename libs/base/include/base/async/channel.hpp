#pragma once

// Bounded multi-producer, single-consumer channel. Senders are copyable; when the last sender goes
// away the channel closes, and the receiver still drains what was already queued before it sees
// `closed`. When the receiver goes away, senders see `closed` and get their value back.
//
// A cancelled receive or send has no effect, even when the cancellation comes after its wake-up
// (a receive losing `rx.recv() || timer` in the same turn): the receive leaves the value first in
// the queue, the send hands its value back and passes the room on to the next waiting sender.
// `a.recv() || b.recv()` can still take from both when both are ready at once: both complete, and
// `||` keeps only the first result.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "base/async/errors.hpp"
#include "base/async/wait_queue.hpp"

namespace orvane::async {

namespace detail {
template <class T>
struct ChannelState {
    explicit ChannelState(std::size_t cap) : capacity(cap == 0 ? 1 : cap) {}
    std::mutex mutex;
    std::deque<T> queue;
    std::size_t capacity;
    std::size_t senders = 0;
    bool receiver_closed = false;
    WaitQueue receivers;  // at most the one receiver
    WaitQueue senders_waiting;

    bool closed_for_receiver() const { return senders == 0 || receiver_closed; }
    // Call with `mutex` held, from a woken sender that has queued its value or declined: any room
    // left goes to the oldest waiting sender.
    void pass_room_on(WaitQueue::Wakeups& wakeups) {
        if (queue.size() < capacity) senders_waiting.notify_one(wakeups);
    }
};
}  // namespace detail

template <class T>
struct SendFailure {
    AsyncError error;
    T value;  // handed back so nothing is lost
};

template <class T>
class Sender {
public:
    explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {
        std::lock_guard lock(state_->mutex);
        ++state_->senders;
    }
    Sender(const Sender& other) : Sender(other.state_) {}
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender other) noexcept {
        std::swap(state_, other.state_);
        return *this;
    }
    ~Sender() { release(); }

    // Queues `value`, waiting for room while the channel is full.
    asio::awaitable<std::expected<void, SendFailure<T>>> send(T value) {
        const asio::cancellation_state cancellation = co_await asio::this_coro::cancellation_state;
        for (bool woken = false;; woken = true) {
            {
                WaitQueue::Wakeups wakeups;
                std::lock_guard lock(state_->mutex);
                if (woken && was_cancelled(cancellation)) {
                    // Cancelled after its wake-up was sent: the value goes back, and the room
                    // it was woken for goes to the next waiting sender.
                    state_->pass_room_on(wakeups);
                    co_return std::unexpected(SendFailure<T>{{AsyncErrc::cancelled}, std::move(value)});
                }
                if (state_->receiver_closed) {
                    co_return std::unexpected(SendFailure<T>{{AsyncErrc::closed}, std::move(value)});
                }
                // Waiting senders keep their turn: a newcomer does not jump the queue.
                if (state_->queue.size() < state_->capacity && (woken || state_->senders_waiting.empty())) {
                    state_->queue.push_back(std::move(value));
                    state_->receivers.notify_one(wakeups);
                    // Room may remain for the next waiting sender.
                    if (woken) state_->pass_room_on(wakeups);
                    co_return std::expected<void, SendFailure<T>>{};
                }
            }
            auto state = state_;
            auto [ec] = co_await state->senders_waiting.async_wait(
                state->mutex, [&state] { return state->receiver_closed || state->queue.size() < state->capacity; },
                asio::as_tuple(asio::use_awaitable));
            if (ec) {
                co_return std::unexpected(SendFailure<T>{{AsyncErrc::cancelled}, std::move(value)});
            }
        }
    }

    // Queues `value` only if there is room now.
    std::expected<void, SendFailure<T>> try_send(T value) {
        WaitQueue::Wakeups wakeups;
        std::lock_guard lock(state_->mutex);
        if (state_->receiver_closed) {
            return std::unexpected(SendFailure<T>{{AsyncErrc::closed}, std::move(value)});
        }
        if (state_->queue.size() >= state_->capacity || !state_->senders_waiting.empty()) {
            return std::unexpected(SendFailure<T>{{AsyncErrc::full}, std::move(value)});
        }
        state_->queue.push_back(std::move(value));
        state_->receivers.notify_one(wakeups);
        return {};
    }

    // Queues `value` without waiting, for a sender that must neither wait nor lose some of its
    // values. At the bound (or behind waiting senders), `overflow(queue, value)` runs first, under
    // the channel's lock: it may shorten the queue or merge `value` into it, and answers whether
    // `value` is still to be queued; it then is, bound or not. Fails only once the receiver is gone.
    template <class Overflow>
    std::expected<void, SendFailure<T>> try_send_or_merge(T value, Overflow&& overflow) {
        WaitQueue::Wakeups wakeups;
        std::lock_guard lock(state_->mutex);
        if (state_->receiver_closed) {
            return std::unexpected(SendFailure<T>{{AsyncErrc::closed}, std::move(value)});
        }
        const bool room = state_->queue.size() < state_->capacity && state_->senders_waiting.empty();
        if (room || std::forward<Overflow>(overflow)(state_->queue, value)) state_->queue.push_back(std::move(value));
        state_->receivers.notify_one(wakeups);
        return {};
    }

    bool is_closed() const {
        std::lock_guard lock(state_->mutex);
        return state_->receiver_closed;
    }

private:
    void release() {
        if (!state_) return;
        // Released in this order: the lock, then the wake-ups, then the state (perhaps the last
        // reference, so never while its mutex is held).
        auto state = std::move(state_);
        WaitQueue::Wakeups wakeups;
        std::lock_guard lock(state->mutex);
        if (--state->senders == 0) state->receivers.notify_all(wakeups);
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
public:
    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            close();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~Receiver() { close(); }

    // The next value; `closed` once every sender is gone and the queue is drained.
    asio::awaitable<std::expected<T, AsyncError>> recv() {
        const asio::cancellation_state cancellation = co_await asio::this_coro::cancellation_state;
        for (bool woken = false;; woken = true) {
            if (auto value = take(woken ? &cancellation : nullptr); value || value.error().code != AsyncErrc::empty) {
                co_return value;
            }
            auto state = state_;
            auto [ec] = co_await state->receivers.async_wait(
                state->mutex, [&state] { return !state->queue.empty() || state->closed_for_receiver(); },
                asio::as_tuple(asio::use_awaitable));
            if (ec) co_return std::unexpected(AsyncError{AsyncErrc::cancelled});
        }
    }

    std::expected<T, AsyncError> try_recv() { return take(nullptr); }

    // For a selection over several channels: registers `watcher` to be woken once a value or the
    // channel's end is there to take, and answers its ticket; answers nothing, registering
    // nothing, when one already is. Waking takes nothing from the channel. Like a receive, at
    // most one watch waits at a time, and never beside a receive.
    std::optional<std::uint64_t> watch(std::shared_ptr<WaitWatcher> watcher) {
        std::lock_guard lock(state_->mutex);
        if (!state_->queue.empty() || state_->closed_for_receiver()) return std::nullopt;
        return state_->receivers.watch(std::move(watcher));
    }
    void unwatch(std::uint64_t ticket) { state_->receivers.unwatch(ticket); }

    // Refuses further sends; what is queued can still be received.
    void close() {
        if (!state_) return;
        WaitQueue::Wakeups wakeups;
        std::lock_guard lock(state_->mutex);
        state_->receiver_closed = true;
        state_->senders_waiting.notify_all(wakeups);
    }

private:
    // The next value, unless the receive waiting with `cancellation` was cancelled meanwhile: then
    // the value stays first in the queue.
    std::expected<T, AsyncError> take(const asio::cancellation_state* cancellation) {
        WaitQueue::Wakeups wakeups;
        std::lock_guard lock(state_->mutex);
        if (cancellation && was_cancelled(*cancellation)) {
            return std::unexpected(AsyncError{AsyncErrc::cancelled});
        }
        if (!state_->queue.empty()) {
            T value = std::move(state_->queue.front());
            state_->queue.pop_front();
            state_->senders_waiting.notify_one(wakeups);
            return value;
        }
        if (state_->closed_for_receiver()) return std::unexpected(AsyncError{AsyncErrc::closed});
        return std::unexpected(AsyncError{AsyncErrc::empty});
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t capacity) {
    auto state = std::make_shared<detail::ChannelState<T>>(capacity);
    return {Sender<T>(state), Receiver<T>(state)};
}

// A channel without a bound: sending never waits.
template <class T>
std::pair<Sender<T>, Receiver<T>> make_unbounded_channel() {
    return make_channel<T>(static_cast<std::size_t>(-1));
}

}  // namespace orvane::async
