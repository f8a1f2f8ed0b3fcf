#include "app_core/serial_thread_poster.hpp"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace orvane::app {
namespace {

TEST(SerialThreadPoster, RunsPostedWorkInOrderOnOneThread) {
    std::mutex mutex;
    std::vector<int> ran;
    std::vector<std::thread::id> threads;
    std::promise<void> done;
    {
        auto poster = make_serial_thread_poster("test-main");
        std::vector<std::thread> posters;
        // Each posting thread's own closures keep their order.
        for (int t = 0; t < 4; ++t) {
            posters.emplace_back([&, t] {
                for (int i = 0; i < 100; ++i) {
                    poster->post([&, t, i] {
                        std::lock_guard lock(mutex);
                        ran.push_back(t * 1000 + i);
                        threads.push_back(std::this_thread::get_id());
                    });
                }
            });
        }
        for (auto& p : posters) p.join();
        poster->post([&] { done.set_value(); });
    }  // the last reference: work already posted still runs
    done.get_future().wait();
    std::lock_guard lock(mutex);
    ASSERT_EQ(ran.size(), 400u);
    std::vector<int> last(4, -1);
    for (int v : ran) {
        EXPECT_GT(v % 1000, last[static_cast<std::size_t>(v / 1000)]);
        last[static_cast<std::size_t>(v / 1000)] = v % 1000;
    }
    for (auto id : threads) EXPECT_EQ(id, threads.front());
    EXPECT_NE(threads.front(), std::this_thread::get_id());
}

}  // namespace
}  // namespace orvane::app
