/*
 * Lends SQLite connections out as handles and takes them back when the handles die, within a fixed
 * limit. Waiters queue by ticket under one mutex, and changes that may let a waiter proceed wake
 * them all through changed_. open_ counts idle, lent and still opening connections, so it is what
 * both the limit and close() go by. Connection ages follow the injectable clock, while acquire
 * deadlines follow the real steady clock.
 */
#include "database/pool.hpp"

#include <algorithm>
#include <vector>

#include "base/logging.hpp"

namespace orvane::database {

namespace {
constexpr std::string_view kPoolLog = "app_lib::db";
}

PooledConnection::~PooledConnection() {
    // A moved-from handle holds null pointers, so only the last owner gives the connection back.
    if (pool_ && connection_) pool_->give_back(std::move(connection_), born_);
}

Result<std::shared_ptr<DbPool>> DbPool::connect(std::filesystem::path file, PoolSettings settings, Clock clock) {
    auto pool = std::make_shared<DbPool>(std::move(file), std::move(settings), std::move(clock));
    auto first = pool->acquire();
    if (!first) return std::unexpected(first.error());
    return pool;  // `first` goes back to the pool and stays idle there
}

std::chrono::steady_clock::time_point DbPool::now() const {
    return clock_ ? clock_() : std::chrono::steady_clock::now();
}

// The caller must hold mutex_. With the default settings, a connection born at minute 0 and idle
// since minute 25 is dropped by an acquire at minute 30: only 5 idle minutes, but its lifetime is
// used up.
void DbPool::reap_locked(std::chrono::steady_clock::time_point now) {
    std::erase_if(idle_, [&](const Idle& idle) {
        const bool stale = now - idle.idle_since >= settings_.idle_timeout || now - idle.born >= settings_.max_lifetime;
        if (stale) --open_;
        return stale;
    });
}

Result<PooledConnection> DbPool::acquire() {
    const auto started = std::chrono::steady_clock::now();
    const auto deadline = started + settings_.acquire_timeout;
    std::unique_lock lock(mutex_);
    if (closed_) return fail("pool closed");
    const std::uint64_t ticket = next_ticket_++;
    waiting_.push_back(ticket);
    auto leave = [&] {
        // The ticket may stand anywhere in the queue, because a waiter can time out before it
        // reaches the front.
        waiting_.erase(std::find(waiting_.begin(), waiting_.end(), ticket));
        // Wakes everyone, since a single notification could reach a waiter that is not the new
        // front.
        changed_.notify_all();
    };
    bool warned = false;
    while (true) {
        if (closed_) {
            leave();
            return fail("pool closed");
        }
        if (waiting_.front() == ticket) {
            const auto at = now();
            reap_locked(at);
            while (!idle_.empty()) {
                // Takes the connection returned last, so surplus ones stay idle long enough to be
                // reaped.
                Idle idle = std::move(idle_.back());
                idle_.pop_back();
                if (idle.connection->healthy()) {
                    leave();
                    return PooledConnection(shared_from_this(), std::move(idle.connection), idle.born);
                }
                --open_;
            }
            if (open_ < settings_.max_connections) {
                // The slot is counted before the lock is released; otherwise several callers could
                // open past max_connections at once. A failed open returns the slot and wakes the
                // waiters.
                ++open_;
                leave();
                lock.unlock();
                auto opened = Connection::open(file_, settings_.connection);
                if (!opened) {
                    lock.lock();
                    --open_;
                    changed_.notify_all();
                    return std::unexpected(opened.error());
                }
                return PooledConnection(shared_from_this(), std::move(*opened), now());
            }
        }
        const auto real_now = std::chrono::steady_clock::now();
        // Checked after the attempt above, so even a zero time-out gives the front waiter one try.
        if (real_now >= deadline) {
            leave();
            return fail("pool timed out while waiting for an open connection");
        }
        auto wake = deadline;
        // By default the first sleep ends after 2 seconds for the warning, and later ones last
        // until the 30-second deadline.
        if (!warned) wake = std::min(wake, started + settings_.slow_acquire);
        changed_.wait_until(lock, wake);
        if (!warned && std::chrono::steady_clock::now() - started >= settings_.slow_acquire) {
            warned = true;
            ORVANE_LOG_WARN(kPoolLog, "[Db] slow connection acquire: waiting for more than {} ms",
                            settings_.slow_acquire.count());
        }
    }
}

void DbPool::give_back(std::unique_ptr<Connection> connection, std::chrono::steady_clock::time_point born) {
    std::unique_lock lock(mutex_);
    const auto at = now();
    if (closed_ || at - born >= settings_.max_lifetime) {
        --open_;
        changed_.notify_all();
        lock.unlock();
        connection.reset();
        return;
    }
    idle_.push_back(Idle{std::move(connection), born, at});
    changed_.notify_all();
}

void DbPool::close() {
    std::deque<Idle> idle;
    {
        std::unique_lock lock(mutex_);
        closed_ = true;
        idle.swap(idle_);
        open_ -= idle.size();
        changed_.notify_all();
    }
    // Idle connections close outside the lock. The wait below needs every handle back, so a thread
    // still holding one must not call this.
    idle.clear();
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return open_ == 0; });
}

bool DbPool::closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

std::size_t DbPool::open_connections() const {
    std::lock_guard lock(mutex_);
    return open_;
}

}  // namespace orvane::database
