#include <boost/asio/as_tuple.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <random>

#include "base/async/async_mutex.hpp"
#include "base/async/cancellation.hpp"
#include "base/async/errors.hpp"
#include "base/async/select.hpp"

namespace orvane::async {

namespace detail {
std::size_t random_start(std::size_t n) {
    thread_local std::minstd_rand engine{std::random_device{}()};
    return n <= 1 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(engine);
}

void SelectWaiter::arm(Handler handler, asio::any_io_executor executor) {
    auto slot = asio::get_associated_cancellation_slot(handler);
    std::unique_lock lock(mutex_);
    if (done_) {
        // Woken between the watches and the wait.
        lock.unlock();
        WaitQueue::complete(std::move(handler), executor, {});
        return;
    }
    // In place before the handler is, so no wake-up can complete it and clear the slot meanwhile.
    if (slot.is_connected()) {
        slot.assign([weak = weak_from_this()](asio::cancellation_type type) {
            if (type == asio::cancellation_type::none) return;
            if (auto self = weak.lock()) self->finish(asio::error::operation_aborted);
        });
    }
    executor_ = asio::prefer(std::move(executor), asio::execution::outstanding_work.tracked);
    handler_.emplace(std::move(handler));
}

void SelectWaiter::finish(error_code ec) noexcept {
    std::optional<Handler> handler;
    asio::any_io_executor executor;
    {
        std::lock_guard lock(mutex_);
        if (done_) return;
        done_ = true;
        handler.swap(handler_);
        executor = std::move(executor_);
    }
    // One post, to the selecting coroutine's own executor; a wake-up before the wait began
    // leaves the wait to complete at once.
    if (handler) WaitQueue::complete(std::move(*handler), executor, ec);
}
}  // namespace detail

std::string to_string(const AsyncError& error) {
    switch (error.code) {
        case AsyncErrc::closed: return "channel closed";
        case AsyncErrc::cancelled: return "operation cancelled";
        case AsyncErrc::lagged: return "receiver lagged by " + std::to_string(error.skipped);
        case AsyncErrc::full: return "channel full";
        case AsyncErrc::empty: return "channel empty";
    }
    return "async error";
}

asio::awaitable<std::expected<AsyncMutex::Guard, AsyncError>> AsyncMutex::lock() {
    const asio::cancellation_state cancellation = co_await asio::this_coro::cancellation_state;
    bool taken_at_once = false;
    auto [ec] = co_await waiting_.async_wait(
        mutex_,
        [this, &taken_at_once] {
            if (locked_ || !waiting_.empty()) return false;
            locked_ = true;
            taken_at_once = true;
            return true;
        },
        asio::as_tuple(asio::use_awaitable));
    if (ec) co_return std::unexpected(AsyncError{AsyncErrc::cancelled});
    if (!taken_at_once && was_cancelled(cancellation)) {
        // Handed the lock and cancelled before it ran: it passes the lock on untouched.
        unlock();
        co_return std::unexpected(AsyncError{AsyncErrc::cancelled});
    }
    co_return Guard(this);
}

std::expected<AsyncMutex::Guard, AsyncError> AsyncMutex::try_lock() {
    std::lock_guard lock(mutex_);
    if (locked_ || !waiting_.empty()) return std::unexpected(AsyncError{AsyncErrc::empty});
    locked_ = true;
    return Guard(this);
}

void AsyncMutex::unlock() {
    WaitQueue::Wakeups wakeups;
    std::lock_guard lock(mutex_);
    // Hand the lock to the oldest waiter; it stays locked across the hand-over.
    if (!waiting_.notify_one(wakeups)) locked_ = false;
}

CancellationToken::CancellationToken() : state_(std::make_shared<State>()) {}

void CancellationToken::cancel_state(const std::shared_ptr<State>& state) {
    std::vector<std::weak_ptr<State>> children;
    {
        WaitQueue::Wakeups wakeups;
        std::lock_guard lock(state->mutex);
        if (state->cancelled) return;
        state->cancelled = true;
        children.swap(state->children);
        state->waiting.notify_all(wakeups);
    }
    for (auto& weak : children) {
        if (auto child = weak.lock()) cancel_state(child);
    }
}

void CancellationToken::cancel() const { cancel_state(state_); }

bool CancellationToken::is_cancelled() const {
    std::lock_guard lock(state_->mutex);
    return state_->cancelled;
}

CancellationToken CancellationToken::child() const {
    CancellationToken child;
    std::lock_guard lock(state_->mutex);
    if (state_->cancelled) {
        child.state_->cancelled = true;
    } else {
        std::erase_if(state_->children, [](const auto& weak) { return weak.expired(); });
        state_->children.push_back(child.state_);
    }
    return child;
}

asio::awaitable<void> CancellationToken::cancelled() const {
    auto state = state_;
    co_await state->waiting.async_wait(
        state->mutex, [&state] { return state->cancelled; }, asio::as_tuple(asio::use_awaitable));
}

}  // namespace orvane::async
