/*
 * Tests a connection pool against real database files in a temporary directory: opening, lending,
 * waiting, closing, and retiring idle or old connections. Each test declares its directory first,
 * so the pool and its loans are destroyed before it. A loan goes back when its PooledConnection is
 * destroyed, so block ends, pop_back and reset mark the moment of return. Time is the real clock
 * with a set time-out, or a variable the test moves itself.
 */
#include "database/pool.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "platform/testing/fakes.hpp"

namespace orvane::database {
namespace {

namespace fs = std::filesystem;
using platform::fakes::TempDir;

TEST(DbPool, FirstConnectCreatesTheFileInWalModeWithForeignKeys) {
    TempDir dir;
    auto pool = DbPool::connect(dir.path() / "dorvik.db");
    ASSERT_TRUE(pool.has_value()) << pool.error().message();
    EXPECT_TRUE(fs::exists(dir.path() / "dorvik.db"));
    // SQLite keeps these two side files while a WAL database is open, so they show that connect
    // did more than create an empty file.
    EXPECT_TRUE(fs::exists(dir.path() / "dorvik.db-wal"));
    EXPECT_TRUE(fs::exists(dir.path() / "dorvik.db-shm"));
    EXPECT_EQ((*pool)->open_connections(), 1u);

    auto connection = (*pool)->acquire();
    ASSERT_TRUE(connection.has_value());
    auto mode = (**connection).prepare("PRAGMA journal_mode");
    ASSERT_TRUE(mode.has_value());
    ASSERT_TRUE((*mode)->step().value());
    EXPECT_EQ((*mode)->column_text(0), "wal");
    // SQLite holds foreign_keys per connection and does not store it in the file, so it has to be
    // read through a connection lent by the pool.
    auto fk = (**connection).prepare("PRAGMA foreign_keys");
    ASSERT_TRUE(fk.has_value());
    ASSERT_TRUE((*fk)->step().value());
    EXPECT_EQ((*fk)->column_int(0), 1);
}

TEST(DbPool, AFileThatIsNoDatabaseFailsToConnect) {
    TempDir dir;
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // connect reads it.
    std::ofstream(dir.path() / "dorvik.db") << "this is not a database, only some text that is long enough";
    auto pool = DbPool::connect(dir.path() / "dorvik.db");
    ASSERT_FALSE(pool.has_value());
    EXPECT_EQ(pool.error().message(), "file is not a database");
}

TEST(DbPool, AFifthAcquirerWaitsForAReturnedConnectionAndTimesOutWithoutOne) {
    TempDir dir;
    PoolSettings settings;
    settings.acquire_timeout = std::chrono::milliseconds(300);
    auto pool = DbPool::connect(dir.path() / "dorvik.db", settings);
    ASSERT_TRUE(pool.has_value());
    std::vector<PooledConnection> held;
    // Only the time-out was changed, so four is the default limit. The vector keeps the loans out
    // while the fifth call waits its 300 ms.
    for (int i = 0; i < 4; ++i) held.push_back(std::move((*pool)->acquire().value()));
    auto fifth = (*pool)->acquire();
    ASSERT_FALSE(fifth.has_value());
    EXPECT_EQ(fifth.error().message(), "pool timed out while waiting for an open connection");

    // With a long time-out, the waiter gets the connection given back by another thread.
    PoolSettings patient;
    auto waiting_pool = DbPool::connect(dir.path() / "other.db", patient).value();
    std::vector<PooledConnection> all;
    for (int i = 0; i < 4; ++i) all.push_back(std::move(waiting_pool->acquire().value()));
    // Declared after the vector, so it is joined before the vector goes away. The test holds
    // whether the return or the acquire comes first, and the count stays at four because the
    // returned connection is lent again.
    std::jthread giver([&] { all.pop_back(); });
    auto served = waiting_pool->acquire();
    EXPECT_TRUE(served.has_value());
    EXPECT_EQ(waiting_pool->open_connections(), 4u);
}

TEST(DbPool, CloseWaitsForLoansAndRefusesLaterAcquires) {
    TempDir dir;
    auto pool = DbPool::connect(dir.path() / "dorvik.db").value();
    std::optional<PooledConnection> loan(pool->acquire().value());
    std::atomic<bool> closed{false};
    std::jthread closer([&] {
        pool->close();
        closed = true;
    });
    // The loan is still out, so the closer cannot have finished yet.
    EXPECT_FALSE(closed.load());
    // The loan must go back before the join: close waits for it, so joining first would never end.
    loan.reset();
    closer.join();
    EXPECT_TRUE(closed.load());
    EXPECT_EQ(pool->open_connections(), 0u);
    auto late = pool->acquire();
    ASSERT_FALSE(late.has_value());
    EXPECT_EQ(late.error().message(), "pool closed");
}

TEST(DbPool, IdleAndOldConnectionsAreRetired) {
    TempDir dir;
    auto now = std::chrono::steady_clock::time_point{};
    // The clock reads the variable by reference, so moving it forward below is what the pool sees
    // next.
    auto pool = DbPool::connect(dir.path() / "dorvik.db", {}, [&] { return now; }).value();
    EXPECT_EQ(pool->open_connections(), 1u);
    {
        // Two loans held at once force a second connection. Both turn idle at the end of the
        // block.
        auto a = pool->acquire().value();
        auto b = pool->acquire().value();
        EXPECT_EQ(pool->open_connections(), 2u);
    }
    EXPECT_EQ(pool->open_connections(), 2u);
    now += std::chrono::minutes(11);
    { auto c = pool->acquire().value(); }
    // Both idle ones were past ten minutes: one new connection was opened in their place.
    EXPECT_EQ(pool->open_connections(), 1u);
    {
        auto d = pool->acquire().value();
        // The clock jumps while the loan is out, so its age is judged on return, when d is
        // destroyed.
        now += std::chrono::minutes(31);
    }
    // Given back past its thirty minutes, it was closed rather than kept.
    EXPECT_EQ(pool->open_connections(), 0u);
}

TEST(DbPool, StatementsAreCachedPerConnectionAndTransactionsRollBack) {
    TempDir dir;
    auto pool = DbPool::connect(dir.path() / "dorvik.db").value();
    auto db = pool->acquire().value();
    ASSERT_TRUE(db->exec("CREATE TABLE t (v TEXT NOT NULL)").has_value());
    auto first = db->prepare("INSERT INTO t (v) VALUES (?)").value();
    auto again = db->prepare("INSERT INTO t (v) VALUES (?)").value();
    EXPECT_EQ(first, again);
    auto failed = db->transaction([&]() -> Result<void> {
        auto insert = db->prepare("INSERT INTO t (v) VALUES (?)").value();
        if (auto bound = insert->bind(1, std::string("kept?")); !bound) return bound;
        if (auto ran = insert->run(); !ran) return ran;
        // The row is already inserted when this line is reached, so the count of 0 below comes
        // from the rollback.
        return fail("stop");
    });
    EXPECT_FALSE(failed.has_value());
    auto count = db->prepare("SELECT COUNT(*) FROM t").value();
    ASSERT_TRUE(count->step().value());
    EXPECT_EQ(count->column_int(0), 0);
}

}  // namespace
}  // namespace orvane::database
