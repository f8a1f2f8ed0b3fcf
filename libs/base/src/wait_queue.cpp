/*
 * Keeps a first-in, first-out list of waiters, either completion handlers or watchers, and takes
 * them out when they are notified, cancelled or unwatched. The notify calls move entries under the
 * mutex into a Wakeups batch owned by the caller, and the waiters are woken when that batch is
 * destroyed, after the queue's lock is released. Cancellation and notification compete for an
 * entry; whichever removes it from the list first decides its result.
 */
#include "base/async/wait_queue.hpp"

#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <vector>

namespace orvane::async {

WaitQueue::WaitQueue() : core_(std::make_shared<Core>()) {}

WaitQueue::~WaitQueue() {
    // A primitive going away releases whoever still waits on it.
    Wakeups wakeups;
    notify_all(wakeups, asio::error::operation_aborted);
}

WaitQueue::Wakeups::~Wakeups() {
    // Taken out one at a time: posting may destroy a completion at once, and what that destroys
    // may wake further waiters into batches of its own, never into this one.
    while (!pending_.empty()) {
        Pending next = std::move(pending_.front());
        pending_.pop_front();
        // A watcher entry is stored without a handler or executor, so this test decides which part
        // of the entry may be used.
        if (next.entry.watcher) {
            next.entry.watcher->wake();
        } else {
            complete(std::move(next.entry.handler), next.entry.executor, next.ec);
        }
    }
}

void WaitQueue::complete(Handler handler, const asio::any_io_executor& executor, error_code ec) {
    // Posting means the handler never runs inside this call. The slot is cleared first, so the
    // lambda installed by push is gone before the handler runs and can use the slot for its next
    // operation.
    asio::post(executor, [handler = std::move(handler), ec]() mutable {
        asio::get_associated_cancellation_slot(handler).clear();
        std::move(handler)(ec);
    });
}

void WaitQueue::push(Handler handler, asio::any_io_executor executor) {
    auto slot = asio::get_associated_cancellation_slot(handler);
    std::lock_guard lock(core_->mutex);
    const std::uint64_t id = core_->next_id++;
    if (slot.is_connected()) {
        // Holds the core weakly, so a connected slot does not keep the state of a destroyed queue
        // alive. The entry is looked up by id because a notify may already have taken it; then
        // nothing matches and the notify's result stands.
        slot.assign([weak = std::weak_ptr<Core>(core_), id](asio::cancellation_type type) {
            if (type == asio::cancellation_type::none) return;
            auto core = weak.lock();
            if (!core) return;
            std::unique_lock lock(core->mutex);
            for (auto it = core->entries.begin(); it != core->entries.end(); ++it) {
                if (it->id != id) continue;
                // The entry (and the work it holds) outlives the posting of the completion.
                Entry cancelled = std::move(*it);
                core->entries.erase(it);
                // Unlocked before posting, because a completion destroyed on the spot may release
                // objects that call back into this queue.
                lock.unlock();
                complete(std::move(cancelled.handler), cancelled.executor, asio::error::operation_aborted);
                return;
            }
        });
    }
    auto work = asio::prefer(std::move(executor), asio::execution::outstanding_work.tracked);
    core_->entries.push_back(Entry{id, std::move(handler), std::move(work)});
}

std::uint64_t WaitQueue::watch(std::shared_ptr<WaitWatcher> watcher) {
    std::lock_guard lock(core_->mutex);
    const std::uint64_t id = core_->next_id++;
    core_->entries.push_back(Entry{id, {}, {}, std::move(watcher)});
    return id;
}

void WaitQueue::unwatch(std::uint64_t ticket) {
    std::list<Entry> taken;  // released once the lock is let go
    std::lock_guard lock(core_->mutex);
    for (auto it = core_->entries.begin(); it != core_->entries.end(); ++it) {
        if (it->id != ticket) continue;
        // Splicing moves the list node without copying the entry. A ticket that has already been
        // notified matches nothing, and the call has no effect.
        taken.splice(taken.end(), core_->entries, it);
        return;
    }
}

bool WaitQueue::notify_one(Wakeups& wakeups, error_code ec) {
    std::lock_guard lock(core_->mutex);
    if (core_->entries.empty()) return false;
    wakeups.pending_.push_back(Wakeups::Pending{std::move(core_->entries.front()), ec});
    core_->entries.pop_front();
    return true;
}

std::size_t WaitQueue::notify_all(Wakeups& wakeups, error_code ec) {
    std::lock_guard lock(core_->mutex);
    const std::size_t woken = core_->entries.size();
    for (auto& entry : core_->entries) wakeups.pending_.push_back(Wakeups::Pending{std::move(entry), ec});
    core_->entries.clear();
    return woken;
}

bool WaitQueue::empty() const {
    std::lock_guard lock(core_->mutex);
    return core_->entries.empty();
}

std::size_t WaitQueue::size() const {
    std::lock_guard lock(core_->mutex);
    return core_->entries.size();
}

}  // namespace orvane::async
