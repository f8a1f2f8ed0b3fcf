#include "app_core/main_thread_job.hpp"

#include <gtest/gtest.h>

#include <latch>
#include <thread>
#include <vector>

namespace orvane::app {
namespace {

using namespace std::chrono_literals;

// A main thread that holds what is posted until the test runs it.
struct HeldMainThread {
    std::vector<std::function<void()>> held;
    std::function<void(std::function<void()>)> post() {
        return [this](std::function<void()> job) { held.push_back(std::move(job)); };
    }
};

TEST(MainThreadJob, AJobStillQueuedWhenTheWaitGivesUpNeverRuns) {
    HeldMainThread main;
    int runs = 0;
    auto answer = run_main_thread_job_within<int>(main.post(), 10ms, [&runs] { return ++runs; });
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), MainThreadJobFailure::timed_out);
    // The main thread gets to it only now: the abandoned job does nothing.
    ASSERT_EQ(main.held.size(), 1u);
    main.held.front()();
    EXPECT_EQ(runs, 0);
}

TEST(MainThreadJob, AJobDroppedUnrunIsToldApartFromATimeOut) {
    auto answer = run_main_thread_job_within<int>([](std::function<void()>) {}, 5s, [] { return 1; });
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), MainThreadJobFailure::dropped);
}

TEST(MainThreadJob, AJobThatStartedBeforeTheLimitIsWaitedFor) {
    std::jthread worker;
    std::latch started(1);
    auto answer = run_main_thread_job_within<int>(
        [&](std::function<void()> job) {
            worker = std::jthread([job = std::move(job)] { job(); });
            started.wait();  // the wait begins with the job already running
        },
        20ms,
        [&started] {
            started.count_down();
            std::this_thread::sleep_for(100ms);  // still running when the limit passes
            return 7;
        });
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, 7);
}

}  // namespace
}  // namespace orvane::app
