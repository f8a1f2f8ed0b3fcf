#include "app_core/bounded_stop.hpp"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <future>

#include "base/runtime.hpp"

namespace orvane::app {
namespace {

using namespace std::chrono_literals;

// A runtime whose blocking pool runs a job that never ends: stopping it would wait for ever, so
// the process ends at the bound with the code it was given.
TEST(BoundedStopDeathTest, AJobThatNeverEndsDoesNotHoldTheQuit) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            Runtime runtime(Runtime::Options{.workers = 1, .blocking_threads = 1});
            std::promise<void> started;
            boost::asio::post(runtime.blocking_executor(), [&started] {
                started.set_value();
                std::promise<void> never;
                never.get_future().wait();
            });
            started.get_future().wait();
            stop_or_end_process([&runtime] { runtime.stop(); }, 200ms, 7);
            std::exit(0);  // not reached: the stop never returns
        },
        ::testing::ExitedWithCode(7), "");
}

// A stop that ends in time returns, and the process goes on.
TEST(BoundedStop, AStopThatEndsInTimeReturns) {
    Runtime runtime(Runtime::Options{.workers = 1, .blocking_threads = 1});
    std::promise<int> ran;
    boost::asio::post(runtime.blocking_executor(), [&ran] { ran.set_value(1); });
    EXPECT_EQ(ran.get_future().get(), 1);
    bool stopped = false;
    stop_or_end_process(
        [&] {
            runtime.stop();
            stopped = true;
        },
        kRuntimeStopBound, 7);
    EXPECT_TRUE(stopped);
}

}  // namespace
}  // namespace orvane::app
