#pragma once

// The one waiting mechanism behind the async primitives (channels, one-shot, mutex, cancellation
// token): a FIFO list of suspended operations, woken in arrival order. Each primitive guards its
// own state with a std::mutex and registers waiters while holding it, so a wake-up can never slip
// between "not ready" and "suspended". A waiter whose operation is cancelled (asio per-operation
// cancellation, as used by `||` of awaitable operators or a bound cancellation slot) leaves the
// queue at once and completes with operation_aborted. One already woken cannot be taken back: its
// cancellation can still arrive before it runs (it lost an `||` race in the same turn), so a
// primitive checks `was_cancelled` under its own mutex before it takes or queues anything for a
// woken waiter, and declines when it says so. A cancelled operation thus never has an effect.
//
// Completions never run inline: they are posted to the waiter's own executor. Nor are they posted
// under the primitive's lock: a wake-up is collected into a `Wakeups` batch while the lock is held
// and posted once it is let go. Posting can destroy a completion on the spot (an io_context being
// destroyed drops whatever reaches its shut-down strands), and the coroutine frame the completion
// owns may hold a sender or receiver of the very primitive whose lock would still be held.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/system_executor.hpp>
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/error.hpp>
#include <boost/system/error_code.hpp>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>

namespace orvane::async {

namespace asio = boost::asio;
using error_code = boost::system::error_code;

// Whether the coroutine owning `state` (from `asio::this_coro::cancellation_state`) has been
// cancelled. The state is written on the coroutine's own executor (a strand when it is cancelled
// from another thread), so after a wake-up it shows every cancellation that came first.
inline bool was_cancelled(const asio::cancellation_state& state) {
    return state.cancelled() != asio::cancellation_type::none;
}

// A waiter that is told rather than resumed, for a selection over several primitives: it
// registers one of these on each and waits on none of them. `wake` runs on the notifying thread,
// once the owner's lock is let go (never under it); it must be quick and must not wait.
class WaitWatcher {
public:
    virtual void wake() noexcept = 0;

protected:
    virtual ~WaitWatcher() = default;
};

class WaitQueue {
public:
    using Handler = asio::any_completion_handler<void(error_code)>;

private:
    struct Entry {
        std::uint64_t id;
        Handler handler;
        // Tracks work, so the waiter's executor does not run out of work while it is suspended
        // here, as with any asio operation in progress.
        asio::any_io_executor executor;
        // Set instead of the two above for a watcher.
        std::shared_ptr<WaitWatcher> watcher;
    };

public:
    // Wake-ups taken from queues under their owner's lock, posted when the batch goes away.
    // Declare it before the lock is taken, so that it is destroyed, and posts, after the unlock.
    class Wakeups {
    public:
        Wakeups() = default;
        Wakeups(const Wakeups&) = delete;
        Wakeups& operator=(const Wakeups&) = delete;
        ~Wakeups();

    private:
        friend class WaitQueue;
        struct Pending {
            Entry entry;
            error_code ec;
        };
        std::list<Pending> pending_;
    };

    WaitQueue();
    ~WaitQueue();
    WaitQueue(const WaitQueue&) = delete;
    WaitQueue& operator=(const WaitQueue&) = delete;

    // Waits until `ready()` returns true. `ready` is called with `owner` locked, once at the start;
    // if it says not ready, the operation waits until a notify_one/notify_all wakes it. `ready`
    // may take what it waits for (a lock, a slot) when it answers true.
    template <class Ready, class CompletionToken>
    auto async_wait(std::mutex& owner, Ready ready, CompletionToken&& token) {
        return asio::async_initiate<CompletionToken, void(error_code)>(
            [this, &owner, ready = std::move(ready)](auto handler) mutable {
                asio::any_io_executor executor = asio::get_associated_executor(handler, asio::system_executor());
                std::unique_lock lock(owner);
                if (ready()) {
                    lock.unlock();
                    complete(Handler(std::move(handler)), executor, {});
                    return;
                }
                push(Handler(std::move(handler)), std::move(executor));
            },
            token);
    }

    // Call with the owner's mutex held. Takes the oldest waiter into `wakeups`, to be woken with
    // `ec` once the owner's mutex is let go; false when none waits.
    bool notify_one(Wakeups& wakeups, error_code ec = {});
    // Call with the owner's mutex held. Takes every waiter into `wakeups`; returns how many.
    std::size_t notify_all(Wakeups& wakeups, error_code ec = {});
    // Call with the owner's mutex held. Queues `watcher` like a waiter: the notify that takes it
    // wakes it instead of completing an operation. Returns the ticket that takes it back.
    std::uint64_t watch(std::shared_ptr<WaitWatcher> watcher);
    // Takes a watcher back if it is still queued; one already taken by a notify is woken anyway.
    void unwatch(std::uint64_t ticket);
    bool empty() const;
    std::size_t size() const;

    // Posts `handler(ec)` to the handler's executor, after detaching its cancellation slot.
    static void complete(Handler handler, const asio::any_io_executor& executor, error_code ec);

private:
    struct Core {
        mutable std::mutex mutex;
        std::list<Entry> entries;
        std::uint64_t next_id = 0;
    };

    void push(Handler handler, asio::any_io_executor executor);

    std::shared_ptr<Core> core_;
};

}  // namespace orvane::async
