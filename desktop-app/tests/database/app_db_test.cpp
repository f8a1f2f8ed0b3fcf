/*
 * Exercises the app database pool end to end against real SQLite files in a temporary directory. A
 * registry holds the pool state, and opening goes through that state, so repeated or concurrent
 * opens get one shared pool and a failed open is remembered too. Closing ends that sharing: old
 * handles then report an error and the next open builds a new pool. The database file list is
 * worked out from the config directory alone and needs no open pool.
 */
#include "database/app_db.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "../settings_store/log_capture.hpp"
#include "test_runtime.hpp"

namespace orvane::database {
namespace {

namespace fs = std::filesystem;
using platform::fakes::TempDir;
using testing_support::DbFixtureRuntime;
using testing_support::manage_app_db;

class AppDbTest : public ::testing::Test {
protected:
    Result<std::shared_ptr<DbPool>> open() { return rt.wait(open_app_db_pool(registry, rt.runtime)); }
    fs::path db_file() const { return dir.path() / "config" / "dorvik.db"; }

    TempDir dir;
    StateRegistry registry;
    DbFixtureRuntime rt;
};

TEST_F(AppDbTest, WithoutTheHolderEveryCallFailsTheSameWay) {
    // The second pass shows that a missing state gives the same error again rather than a
    // different one after the first failure.
    for (int i = 0; i < 2; ++i) {
        auto pool = open();
        ASSERT_FALSE(pool.has_value());
        EXPECT_EQ(pool.error().message(), "app sqlite pool state is not managed");
    }
}

TEST_F(AppDbTest, FirstOpenCreatesTheDirectoryAndFileBesideTheSettings) {
    manage_app_db(registry, dir.path());
    auto pool = open();
    ASSERT_TRUE(pool.has_value()) << pool.error().message();
    EXPECT_EQ((*pool)->file(), db_file());
    EXPECT_TRUE(fs::exists(db_file()));
    // SQLite keeps the -wal file while a WAL-mode connection is open and normally deletes it when
    // the last one closes, so this check has to run while the pool is alive.
    EXPECT_TRUE(fs::exists(dir.path() / "config" / "dorvik.db-wal"));
    auto again = open();
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->get(), pool->get());
}

TEST_F(AppDbTest, ConcurrentFirstOpensShareOnePool) {
    manage_app_db(registry, dir.path());
    std::vector<std::future<Result<std::shared_ptr<DbPool>>>> callers;
    // All eight opens are spawned before any result is awaited, so they can overlap; equal
    // pointers then collapse to one set entry.
    for (int i = 0; i < 8; ++i) {
        callers.push_back(
            asio::co_spawn(rt.runtime.executor(), open_app_db_pool(registry, rt.runtime), asio::use_future));
    }
    std::set<DbPool*> pools;
    for (auto& caller : callers) {
        auto pool = caller.get();
        ASSERT_TRUE(pool.has_value()) << pool.error().message();
        pools.insert(pool->get());
    }
    EXPECT_EQ(pools.size(), 1u);
}

TEST_F(AppDbTest, AFailedOpenIsCachedAndLoggedOnce) {
    // Must exist before the first open, or the warning would go uncaptured.
    testing_support::LogCapture log;
    manage_app_db(registry, dir.path());
    fs::create_directories(db_file().parent_path());
    // The content matters: SQLite accepts an empty file as a new database, so only non-database
    // bytes make the open fail.
    std::ofstream(db_file()) << "not a database, but long enough to have a header of sorts.........";
    auto first = open();
    ASSERT_FALSE(first.has_value());
    EXPECT_EQ(first.error().message(), "connect sqlite db: file is not a database");
    // With the bad file gone a new attempt would succeed; the cached failure answers instead.
    fs::remove(db_file());
    auto second = open();
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().message(), first.error().message());
    // A real second attempt would have recreated the file, so its absence shows the answer came
    // from the cache.
    EXPECT_FALSE(fs::exists(db_file()));
    int warnings = 0;
    // Each comparison adds 0 or 1, so two failed opens must still total one warning.
    for (const auto& record : log.take()) warnings += record.level == log::Level::warn;
    EXPECT_EQ(warnings, 1);
}

TEST_F(AppDbTest, AnUnresolvableDirectoryAndAnUncreatableOneFailWithTheirPrefix) {
    struct NoDirs final : platform::AppDirectories {
        Result<fs::path> config_dir() const override { return fail("unknown path"); }
        Result<fs::path> data_dir() const override { return fail("unknown path"); }
        Result<fs::path> cache_dir() const override { return fail("unknown path"); }
        Result<fs::path> log_dir() const override { return fail("unknown path"); }
        Result<fs::path> runtime_dir() const override { return fail("unknown path"); }
    };
    registry.manage_new<AppDbPoolState>(std::make_shared<NoDirs>());
    auto pool = open();
    ASSERT_FALSE(pool.has_value());
    EXPECT_EQ(pool.error().message(), "app db config dir: unknown path");
    EXPECT_EQ(app_database_files(registry).error().message(), "app db config dir: unknown path");

    // A second registry is needed because the first already holds a state with a failed open.
    StateRegistry blocked;
    // A regular file stands where the parent of the config directory should be, so creating
    // file/config fails. The system's wording varies, hence the prefix-only check.
    std::ofstream(dir.path() / "file") << "x";
    manage_app_db(blocked, dir.path() / "file");
    auto refused = rt.wait(open_app_db_pool(blocked, rt.runtime));
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().message().starts_with("create app db dir: ")) << refused.error().message();
}

TEST_F(AppDbTest, CloseThenUnlinkGivesAFreshDatabaseAndOldHandlesFail) {
    manage_app_db(registry, dir.path());
    auto old = open().value();
    {
        // The inner scope releases the connection before the close, while old keeps the pool
        // object alive.
        auto db = old->acquire().value();
        ASSERT_TRUE(db->exec("CREATE TABLE kept (v TEXT)").has_value());
    }
    rt.wait(close_app_database(registry, rt.runtime));
    auto files = app_database_files(registry).value();
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[0].label, "dorvik.db");
    EXPECT_EQ(files[1].label, "dorvik.db-wal");
    EXPECT_EQ(files[2].label, "dorvik.db-shm");
    EXPECT_EQ(files[1].path, dir.path() / "config" / "dorvik.db-wal");
    // fs::remove returns false for a missing path instead of throwing, so side files SQLite has
    // already deleted do no harm.
    for (const auto& file : files) fs::remove(file.path);

    auto stale = old->acquire();
    ASSERT_FALSE(stale.has_value());
    EXPECT_EQ(stale.error().message(), "pool closed");

    auto fresh = open().value();
    // Because old is still held, its address cannot be reused, which makes this pointer comparison
    // meaningful.
    EXPECT_NE(fresh.get(), old.get());
    auto db = fresh->acquire().value();
    auto tables = db->prepare("SELECT COUNT(*) FROM sqlite_master WHERE name = 'kept'").value();
    // COUNT(*) yields a row even when nothing matches, so step succeeds and the 0 in the column
    // shows the table is gone.
    ASSERT_TRUE(tables->step().value());
    EXPECT_EQ(tables->column_int(0), 0);
}

TEST(AppDatabaseFiles, ListsThreeEntriesWhetherOrNotTheyExist) {
    // Nothing is opened here; the paths come purely from the directory, in the order main file,
    // -wal, -shm.
    platform::fakes::FakeAppDirectories dirs("/nowhere");
    auto files = app_database_files(dirs).value();
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[0].path, fs::path("/nowhere/config/dorvik.db"));
    EXPECT_EQ(files[2].path, fs::path("/nowhere/config/dorvik.db-shm"));
}

}  // namespace
}  // namespace orvane::database
