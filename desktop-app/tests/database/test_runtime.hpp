#pragma once

// A small runtime for one test, and a way to wait for a coroutine's result from the test thread.

#include <memory>

#include "base/runtime.hpp"
#include "base/state_registry.hpp"
#include "database/app_db.hpp"
#include "platform/testing/fakes.hpp"
#include "platform/testing/run_awaitable.hpp"

namespace orvane::testing_support {

struct DbFixtureRuntime {
    Runtime runtime{Runtime::Options{.workers = 2, .blocking_threads = 4}};

    template <class T>
    T wait(asio::awaitable<T> work) {
        return run_awaitable_on(runtime.executor(), std::move(work));
    }
};

// A registry holding an empty database holder whose configuration directory lies under `root`.
inline void manage_app_db(StateRegistry& registry, const std::filesystem::path& root,
                          database::PoolSettings settings = {}) {
    registry.manage_new<database::AppDbPoolState>(std::make_shared<platform::fakes::FakeAppDirectories>(root),
                                                  std::move(settings));
}

}  // namespace orvane::testing_support
