#pragma once

// The application database "dorvik.db", beside settings.json in the configuration directory. It is
// opened on first use into one shared pool; every part of the program that keeps tables takes the
// pool from here, per operation. A failed open is kept, so later callers get the same text without
// touching the disk, until the local data reset empties the holder.

#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/async/async_mutex.hpp"
#include "base/error.hpp"
#include "base/runtime.hpp"
#include "base/state_registry.hpp"
#include "database/pool.hpp"
#include "platform/directories.hpp"

namespace orvane::database {

inline constexpr std::string_view kDatabaseFileName = "dorvik.db";

// The holder of the shared pool: empty, open, or the text of the failed open.
struct AppDbPoolState {
    struct Failed {
        std::string text;
    };
    using Value = std::variant<std::monostate, std::shared_ptr<DbPool>, Failed>;

    explicit AppDbPoolState(std::shared_ptr<const platform::AppDirectories> dirs, PoolSettings pool_settings = {})
        : directories(std::move(dirs)), settings(std::move(pool_settings)) {}

    async::AsyncLocked<Value> value;
    std::shared_ptr<const platform::AppDirectories> directories;
    PoolSettings settings;
};

// The shared pool, opening it on the first call. Error texts: "app sqlite pool state is not
// managed", "app db config dir: …", "create app db dir: …", "connect sqlite db: …", or the cached
// text of an earlier failed open.
asio::awaitable<Result<std::shared_ptr<DbPool>>> open_app_db_pool(const StateRegistry& registry, Runtime& runtime);

// The database file and its two companions, whether or not they exist.
struct DatabaseFile {
    std::filesystem::path path;
    std::string_view label;
};
Result<std::vector<DatabaseFile>> app_database_files(const platform::AppDirectories& directories);
Result<std::vector<DatabaseFile>> app_database_files(const StateRegistry& registry);

// For the local data reset: empties the holder and, when it held an open pool, closes the pool and
// waits until every connection on loan has come back and been closed. Handles taken before fail
// from then on. Only after this may the files of `app_database_files` be deleted.
asio::awaitable<void> close_app_database(const StateRegistry& registry, Runtime& runtime);

}  // namespace orvane::database
