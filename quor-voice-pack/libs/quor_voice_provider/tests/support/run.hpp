#pragma once

// Runs one coroutine to completion on a fresh two-thread io_context (two threads, so missing
// strands show up); a hang fails the test instead of blocking the suite.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <thread>

namespace quor::voice::testing {

template <class F>
auto run_coroutine(F make, std::chrono::seconds limit = std::chrono::seconds(30)) {
    boost::asio::io_context context;
    auto work = boost::asio::make_work_guard(context);
    auto future = boost::asio::co_spawn(context, make(), boost::asio::use_future);
    std::thread a([&] { context.run(); });
    std::thread b([&] { context.run(); });
    const bool ready = future.wait_for(limit) == std::future_status::ready;
    work.reset();
    if (!ready) context.stop();
    a.join();
    b.join();
    if (!ready) throw std::runtime_error("coroutine did not finish in time");
    return future.get();
}

}  // namespace quor::voice::testing
