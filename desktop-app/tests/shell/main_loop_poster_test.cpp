#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/main_thread.hpp"

namespace {

TEST(MainLoopPoster, ClosuresPostedFromOtherThreadsRunOnTheLoopThreadInOrder) {
    auto poster = orvane::platform::make_main_loop_poster();
    const auto loop_thread = std::this_thread::get_id();
    std::vector<int> seen;
    std::atomic<int> wrong_thread{0};
    std::thread worker([&] {
        for (int i = 0; i < 100; ++i) {
            poster->post([&, i] {
                if (std::this_thread::get_id() != loop_thread) ++wrong_thread;
                seen.push_back(i);
            });
        }
    });
    worker.join();
    EXPECT_TRUE(seen.empty()) << "nothing runs until the loop does";
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (seen.size() < 100 && std::chrono::steady_clock::now() < limit) {
        g_main_context_iteration(nullptr, FALSE);
    }
    ASSERT_EQ(seen.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(seen[static_cast<std::size_t>(i)], i);
    EXPECT_EQ(wrong_thread, 0);
}

}  // namespace
