#pragma once

// A small runtime for one test, and a way to wait for a coroutine's result from the test thread.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <memory>

#include "base/runtime.hpp"
#include "base/state_registry.hpp"
#include "database/app_db.hpp"
#include "platform/testing/fakes.hpp"

namespace orvane::testing_support {

struct DbFixtureRuntime {
    Runtime runtime{Runtime::Options{.workers = 2, .blocking_threads = 4}};

    template <class T>
    T wait(asio::awaitable<T> work) {
        return asio::co_spawn(runtime.executor(), std::move(work), asio::use_future).get();
    }
    void wait(asio::awaitable<void> work) {
        asio::co_spawn(runtime.executor(), std::move(work), asio::use_future).get();
    }
};

// A registry holding an empty database holder whose configuration directory lies under `root`.
inline void manage_app_db(StateRegistry& registry, const std::filesystem::path& root,
                          database::PoolSettings settings = {}) {
    registry.manage_new<database::AppDbPoolState>(
        std::make_shared<platform::fakes::FakeAppDirectories>(root), std::move(settings));
}

}  // namespace orvane::testing_support
