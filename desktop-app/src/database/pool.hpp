#pragma once

// A small pool of SQLite connections to one file. Callers take a connection, run their statements
// and give it back by dropping the handle. Waiting callers are served first come, first served.
// Every call blocks: use it from the runtime's blocking pool.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>

#include "base/error.hpp"
#include "database/sqlite.hpp"

namespace orvane::database {

struct PoolSettings {
    std::size_t max_connections = 4;
    std::chrono::milliseconds acquire_timeout{30'000};
    std::chrono::milliseconds idle_timeout{10 * 60'000};
    std::chrono::milliseconds max_lifetime{30 * 60'000};
    std::chrono::milliseconds slow_acquire{2'000};
    ConnectionSettings connection;
};

class DbPool;

// A connection on loan from the pool; it goes back when the handle goes.
class PooledConnection {
public:
    PooledConnection(std::shared_ptr<DbPool> pool, std::unique_ptr<Connection> connection,
                     std::chrono::steady_clock::time_point born)
        : pool_(std::move(pool)), connection_(std::move(connection)), born_(born) {}
    PooledConnection(PooledConnection&&) noexcept = default;
    PooledConnection& operator=(PooledConnection&&) noexcept = delete;
    ~PooledConnection();

    Connection& operator*() const { return *connection_; }
    Connection* operator->() const { return connection_.get(); }

private:
    std::shared_ptr<DbPool> pool_;
    std::unique_ptr<Connection> connection_;
    std::chrono::steady_clock::time_point born_;
};

class DbPool : public std::enable_shared_from_this<DbPool> {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // Creates the pool and opens its first connection at once (creating the file when allowed);
    // that connection stays idle in the pool.
    static Result<std::shared_ptr<DbPool>> connect(std::filesystem::path file, PoolSettings settings = {},
                                                   Clock clock = {});

    // Waits up to the acquire time-out for a connection. Fails once the pool is closed.
    Result<PooledConnection> acquire();

    // No connection is handed out any more, idle ones close, and the call returns once every
    // connection on loan has come back and been closed.
    void close();
    bool closed() const;

    const std::filesystem::path& file() const { return file_; }
    std::size_t open_connections() const;

    DbPool(std::filesystem::path file, PoolSettings settings, Clock clock)
        : file_(std::move(file)), settings_(std::move(settings)), clock_(std::move(clock)) {}

private:
    friend class PooledConnection;
    struct Idle {
        std::unique_ptr<Connection> connection;
        std::chrono::steady_clock::time_point born;
        std::chrono::steady_clock::time_point idle_since;
    };
    void give_back(std::unique_ptr<Connection> connection, std::chrono::steady_clock::time_point born);
    void reap_locked(std::chrono::steady_clock::time_point now);
    std::chrono::steady_clock::time_point now() const;

    std::filesystem::path file_;
    PoolSettings settings_;
    Clock clock_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Idle> idle_;
    std::deque<std::uint64_t> waiting_;  // tickets, oldest first
    std::uint64_t next_ticket_ = 0;
    std::size_t open_ = 0;  // idle, on loan and being opened
    bool closed_ = false;
};

}  // namespace orvane::database
