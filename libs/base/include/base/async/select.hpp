#pragma once

// Waiting on several channels at once, without losing a value. A task that waits on a command
// queue and an output queue (and sometimes a third) together uses this; which one is looked at
// first is chosen at random each time so neither starves the other.
//
// A plain `a.recv() || b.recv()` can take a value from both channels when both are ready and then
// drop the loser's. Here nothing is lost. A branch made from a channel (`branch_of`) is waited on
// by watching it: the selector registers one watcher on each such channel and is woken, with one
// post to its own executor, by the first that has a value or has ended; it then takes from the
// channels itself, so a value is only ever taken by the call that returns it. A branch with only
// a `wait` of its own is waited on by running those waits side by side: every branch's result is
// inspected, and a value taken by a losing branch is kept and delivered by the next call.
//
// Cancelling `next()` while it waits takes nothing: the call then returns an item that is ready at
// that moment, if any, and otherwise ends with `operation_aborted` like any cancelled awaitable.

#include <array>
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <tuple>
#include <utility>

#include "base/async/channel.hpp"

namespace orvane::async {

namespace detail {
std::size_t random_start(std::size_t n);

// One wait of a selector on the channels it watches: the first wake-up (or the caller's
// cancellation) completes it, later ones find it done.
class SelectWaiter final : public WaitWatcher, public std::enable_shared_from_this<SelectWaiter> {
public:
    using Handler = asio::any_completion_handler<void(error_code)>;

    void wake() noexcept override { finish({}); }

    // Completes once a watched channel has woken this waiter (at once when one already has).
    template <class CompletionToken>
    auto async_wait(CompletionToken&& token) {
        return asio::async_initiate<CompletionToken, void(error_code)>(
            [this](auto handler) {
                asio::any_io_executor executor = asio::get_associated_executor(handler, asio::system_executor());
                arm(Handler(std::move(handler)), std::move(executor));
            },
            token);
    }

private:
    void arm(Handler handler, asio::any_io_executor executor);
    void finish(error_code ec) noexcept;

    std::mutex mutex_;
    bool done_ = false;
    std::optional<Handler> handler_;
    asio::any_io_executor executor_;
};
}  // namespace detail

// One branch of a selection. `Item` is the loop's item type: every branch turns its channel's
// outcome (a value, or the channel's end) into an `Item`.
template <class Item>
struct SelectBranch {
    std::function<std::optional<Item>()> try_next;               // nothing when empty now
    std::function<asio::awaitable<std::optional<Item>>()> wait;  // nothing when cancelled
    bool enabled = true;
    // Optional, and both or neither: `watch` registers a watcher to be woken once `try_next` may
    // have an item, and answers nothing (registering nothing) when it may have one now; `unwatch`
    // takes a registration back. A selector whose enabled branches can all be watched never runs
    // their `wait`.
    std::function<std::optional<std::uint64_t>(const std::shared_ptr<WaitWatcher>&)> watch;
    std::function<void(std::uint64_t)> unwatch;
};

// Makes a branch from a receiver: values become `on_value(v)`, the channel's end `on_closed()`.
template <class Item, class T, class OnValue, class OnClosed>
SelectBranch<Item> branch_of(Receiver<T>& rx, OnValue on_value, OnClosed on_closed) {
    SelectBranch<Item> b;
    b.try_next = [&rx, on_value, on_closed]() -> std::optional<Item> {
        auto r = rx.try_recv();
        if (r) return on_value(std::move(*r));
        if (r.error().code == AsyncErrc::closed) return on_closed();
        return std::nullopt;
    };
    b.wait = [&rx, on_value, on_closed]() -> asio::awaitable<std::optional<Item>> {
        auto r = co_await rx.recv();
        if (r) co_return on_value(std::move(*r));
        if (r.error().code == AsyncErrc::closed) co_return on_closed();
        co_return std::nullopt;
    };
    b.watch = [&rx](const std::shared_ptr<WaitWatcher>& watcher) { return rx.watch(watcher); };
    b.unwatch = [&rx](std::uint64_t ticket) { rx.unwatch(ticket); };
    return b;
}

template <class Item, std::size_t N>
class Selector {
public:
    explicit Selector(std::array<SelectBranch<Item>, N> branches) : branches_(std::move(branches)) {}

    void disable(std::size_t index) { branches_[index].enabled = false; }
    bool enabled(std::size_t index) const { return branches_[index].enabled; }

    // The next item of any enabled branch. Requires at least one enabled branch.
    asio::awaitable<Item> next() {
        for (;;) {
            const std::size_t start = detail::random_start(N);
            for (std::size_t k = 0; k < N; ++k) {
                const std::size_t i = (start + k) % N;
                if (!branches_[i].enabled) continue;
                std::optional<Item> got = stash_[i] ? std::exchange(stash_[i], std::nullopt) : branches_[i].try_next();
                if (got) co_return std::move(*got);
            }
            if (all_watched()) {
                co_await wait_watched();
                continue;
            }
            co_await wait_all(std::make_index_sequence<N>{});
            const std::size_t s = detail::random_start(N);
            for (std::size_t k = 0; k < N; ++k) {
                const std::size_t i = (s + k) % N;
                if (stash_[i]) co_return std::move(*std::exchange(stash_[i], std::nullopt));
            }
        }
    }

private:
    bool all_watched() const {
        for (const auto& b : branches_)
            if (b.enabled && !(b.watch && b.unwatch)) return false;
        return true;
    }

    // The watchers registered for one wait, taken back however the wait ends.
    struct Watches {
        std::array<SelectBranch<Item>, N>& branches;
        std::array<std::optional<std::uint64_t>, N> tickets{};
        explicit Watches(std::array<SelectBranch<Item>, N>& of) : branches(of) {}
        Watches(const Watches&) = delete;
        Watches& operator=(const Watches&) = delete;
        ~Watches() {
            for (std::size_t i = 0; i < N; ++i)
                if (tickets[i]) branches[i].unwatch(*tickets[i]);
        }
    };

    // Waits until a watched branch may have an item (or the caller is cancelled). Takes nothing:
    // the caller looks at every branch again afterwards.
    asio::awaitable<void> wait_watched() {
        auto waiter = std::make_shared<detail::SelectWaiter>();
        Watches watches(branches_);
        for (std::size_t i = 0; i < N; ++i) {
            if (!branches_[i].enabled) continue;
            auto ticket = branches_[i].watch(waiter);
            if (!ticket) co_return;  // ready meanwhile
            watches.tickets[i] = ticket;
        }
        (void)co_await waiter->async_wait(asio::as_tuple(asio::use_awaitable));
    }

    asio::awaitable<std::optional<Item>> wait_branch(std::size_t i) {
        if (!branches_[i].enabled) {
            // A disabled branch never completes on its own; it is cancelled with the rest.
            auto [tx, rx] = make_channel<int>(1);
            (void)co_await rx.recv();
            co_return std::nullopt;
        }
        co_return co_await branches_[i].wait();
    }

    // Waits until at least one branch has an item. The branches and the group that joins them
    // run on a strand of the selector's own, whatever the caller's executor: a branch that
    // completes cancels the others through asio's cancellation signals, which are not
    // thread-safe, so on a pool of threads a branch finishing on one thread would otherwise race
    // the cancellation sent to it from another (a handler run after it was destroyed). The
    // caller's own cancellation reaches the group through the strand as well.
    template <std::size_t... I>
    asio::awaitable<void> wait_all(std::index_sequence<I...> branches) {
        if (!strand_) strand_.emplace(asio::make_strand(co_await asio::this_coro::executor));
        auto joined = asio::co_spawn(*strand_, join_branches(branches), asio::use_awaitable);
        co_await std::move(joined);
    }

    // Runs on the strand.
    template <std::size_t... I>
    asio::awaitable<void> join_branches(std::index_sequence<I...>) {
        auto results = co_await asio::experimental::make_parallel_group(
                           asio::co_spawn(*strand_, wait_branch(I), asio::deferred)...)
                           .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
        // results: (order, ex0, r0, ex1, r1, ...). Keep every value any branch took.
        ((keep(I, std::get<2 + 2 * I>(results))), ...);
    }

    void keep(std::size_t i, std::optional<Item>& value) {
        if (value) stash_[i] = std::move(value);
    }

    std::array<SelectBranch<Item>, N> branches_;
    std::array<std::optional<Item>, N> stash_{};
    std::optional<asio::strand<asio::any_io_executor>> strand_;
};

}  // namespace orvane::async
