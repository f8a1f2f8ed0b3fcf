#include "database/app_db.hpp"

#include <system_error>

#include "base/logging.hpp"
#include "platform/files.hpp"

namespace orvane::database {

namespace {
constexpr std::string_view kAppDbLog = "app_lib::db";

// Steps 4 to 8 of an open: directory, file, settings, first connection.
asio::awaitable<Result<std::shared_ptr<DbPool>>> open_pool(const AppDbPoolState& state, Runtime& runtime) {
    auto dir = state.directories->config_dir();
    if (!dir) co_return fail("app db config dir: " + dir.error().message());
    const std::filesystem::path directory = *dir;
    // Jobs handed to a co_await are named: GCC 12 destroys a temporary there twice.
    const std::filesystem::path file = directory / kDatabaseFileName;
    // The database is the user's alone: created private before SQLite opens it (its -wal and
    // -shm files take the database's mode), and a file left wider by an earlier version narrowed.
    auto create_job = [directory, file]() -> Result<void> {
        if (auto made = platform::create_private_directory(directory); !made) return made;
        if (auto made = platform::create_private_file(file); !made) return made;
        for (const char* suffix : {"-wal", "-shm"}) {
            auto side = file;
            side += suffix;
            if (auto narrowed = platform::narrow_file_to_owner(side); !narrowed) return narrowed;
        }
        return {};
    };
    auto created = co_await runtime.spawn_blocking(std::move(create_job));
    if (!created) co_return fail("create app db dir: " + created.error().message());
    PoolSettings settings = state.settings;
    auto connect_job = [file, settings]() { return DbPool::connect(file, settings); };
    auto pool = co_await runtime.spawn_blocking(std::move(connect_job));
    if (!pool) co_return fail("connect sqlite db: " + pool.error().message());
    co_return std::move(*pool);
}
}  // namespace

asio::awaitable<Result<std::shared_ptr<DbPool>>> open_app_db_pool(const StateRegistry& registry, Runtime& runtime) {
    auto state = registry.try_get<AppDbPoolState>();
    if (!state) co_return fail("app sqlite pool state is not managed");
    auto held = co_await state->value.lock();
    if (!held) co_return fail("app sqlite pool state: " + async::to_string(held.error()));
    AppDbPoolState::Value& value = **held;
    if (auto* pool = std::get_if<std::shared_ptr<DbPool>>(&value)) co_return *pool;
    if (auto* failed = std::get_if<AppDbPoolState::Failed>(&value)) co_return fail(failed->text);

    auto opened = co_await open_pool(*state, runtime);
    if (opened) {
        value = *opened;
    } else {
        // Kept for every later caller, so said once here.
        ORVANE_LOG_WARN(kAppDbLog, "[Db] application database unavailable until reset: {}", opened.error().message());
        value = AppDbPoolState::Failed{opened.error().message()};
    }
    co_return opened;
}

Result<std::vector<DatabaseFile>> app_database_files(const platform::AppDirectories& directories) {
    auto dir = directories.config_dir();
    if (!dir) return fail("app db config dir: " + dir.error().message());
    const std::string name(kDatabaseFileName);
    return std::vector<DatabaseFile>{
        {*dir / name, "dorvik.db"},
        {*dir / (name + "-wal"), "dorvik.db-wal"},
        {*dir / (name + "-shm"), "dorvik.db-shm"},
    };
}

Result<std::vector<DatabaseFile>> app_database_files(const StateRegistry& registry) {
    if (auto state = registry.try_get<AppDbPoolState>()) return app_database_files(*state->directories);
    return fail("app sqlite pool state is not managed");
}

asio::awaitable<void> close_app_database(const StateRegistry& registry, Runtime& runtime) {
    auto state = registry.try_get<AppDbPoolState>();
    if (!state) co_return;
    AppDbPoolState::Value taken;
    {
        auto held = co_await state->value.lock();
        if (!held) co_return;
        taken = std::exchange(**held, AppDbPoolState::Value{});
    }
    if (auto* pool = std::get_if<std::shared_ptr<DbPool>>(&taken)) {
        auto closing = *pool;
        auto close_job = [closing] {
            closing->close();
            return 0;
        };
        co_await runtime.spawn_blocking(std::move(close_job));
    }
}

}  // namespace orvane::database
