#pragma once

// Running a coroutine to its end from a test's own thread.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>

namespace orvane::testing_support {

// Runs `work` on an event loop of its own on this thread until it ends; answers its value, or
// throws what it threw.
template <class T>
T run_awaitable(boost::asio::awaitable<T> work) {
    boost::asio::io_context io;
    auto done = boost::asio::co_spawn(io, std::move(work), boost::asio::use_future);
    io.run();
    return done.get();
}

// Runs `work` on `executor` and waits for its end on this thread. `bound` only catches a hang:
// work that is still running holds references into the test, so the program stops there.
template <class T, class Executor>
T run_awaitable_on(const Executor& executor, boost::asio::awaitable<T> work,
                   std::chrono::milliseconds bound = std::chrono::seconds(60)) {
    auto done = boost::asio::co_spawn(executor, std::move(work), boost::asio::use_future);
    if (done.wait_for(bound) != std::future_status::ready) {
        std::fprintf(stderr, "a coroutine under test did not finish within %lld ms\n",
                     static_cast<long long>(bound.count()));
        std::abort();
    }
    return done.get();
}

}  // namespace orvane::testing_support
