#pragma once

// One value, sent once. The receiver sees `closed` if the sender goes away without sending; the
// sender gets its value back if the receiver is already gone. A receive cancelled after it was
// woken leaves the value in place for the next one (see channel.hpp).

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>

#include "base/async/errors.hpp"
#include "base/async/wait_queue.hpp"

namespace orvane::async {

namespace detail {
template <class T>
struct OneshotState {
    std::mutex mutex;
    std::optional<T> value;
    bool sender_gone = false;
    bool receiver_gone = false;
    WaitQueue waiting;
};
}  // namespace detail

template <class T>
class OneshotSender {
public:
    explicit OneshotSender(std::shared_ptr<detail::OneshotState<T>> state) : state_(std::move(state)) {}
    OneshotSender(OneshotSender&&) noexcept = default;
    OneshotSender& operator=(OneshotSender&& other) noexcept {
        if (this != &other) {
            release();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~OneshotSender() { release(); }

    // Consumes the sender. Fails, returning the value, when the receiver is gone.
    std::expected<void, T> send(T value) && {
        auto state = std::move(state_);
        WaitQueue::Wakeups wakeups;
        std::lock_guard lock(state->mutex);
        state->sender_gone = true;
        if (state->receiver_gone) return std::unexpected(std::move(value));
        state->value.emplace(std::move(value));
        state->waiting.notify_all(wakeups);
        return {};
    }

    bool is_closed() const {
        std::lock_guard lock(state_->mutex);
        return state_->receiver_gone;
    }

private:
    void release() {
        if (!state_) return;
        // The lock goes first, then the wake-ups, then the state (never while its mutex is held).
        auto state = std::move(state_);
        WaitQueue::Wakeups wakeups;
        std::lock_guard lock(state->mutex);
        state->sender_gone = true;
        state->waiting.notify_all(wakeups);
    }

    std::shared_ptr<detail::OneshotState<T>> state_;
};

template <class T>
class OneshotReceiver {
public:
    explicit OneshotReceiver(std::shared_ptr<detail::OneshotState<T>> state) : state_(std::move(state)) {}
    OneshotReceiver(OneshotReceiver&&) noexcept = default;
    OneshotReceiver& operator=(OneshotReceiver&&) = delete;
    ~OneshotReceiver() {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        state_->receiver_gone = true;
    }

    asio::awaitable<std::expected<T, AsyncError>> recv() {
        const asio::cancellation_state cancellation = co_await asio::this_coro::cancellation_state;
        auto state = state_;
        auto [ec] = co_await state->waiting.async_wait(
            state->mutex, [&state] { return state->sender_gone; }, asio::as_tuple(asio::use_awaitable));
        if (ec) co_return std::unexpected(AsyncError{AsyncErrc::cancelled});
        co_return take(&cancellation);
    }

    std::expected<T, AsyncError> try_recv() {
        {
            std::lock_guard lock(state_->mutex);
            if (!state_->sender_gone) return std::unexpected(AsyncError{AsyncErrc::empty});
        }
        return take(nullptr);
    }

private:
    // The value, unless the receive waiting with `cancellation` was cancelled meanwhile.
    std::expected<T, AsyncError> take(const asio::cancellation_state* cancellation) {
        std::lock_guard lock(state_->mutex);
        if (cancellation && was_cancelled(*cancellation)) {
            return std::unexpected(AsyncError{AsyncErrc::cancelled});
        }
        if (!state_->value) return std::unexpected(AsyncError{AsyncErrc::closed});
        T value = std::move(*state_->value);
        state_->value.reset();
        return value;
    }

    std::shared_ptr<detail::OneshotState<T>> state_;
};

template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> make_oneshot() {
    auto state = std::make_shared<detail::OneshotState<T>>();
    return {OneshotSender<T>(state), OneshotReceiver<T>(state)};
}

}  // namespace orvane::async
