#include <gtest/gtest.h>

#include <thread>

#include "platform/thread.hpp"

namespace {
using namespace orvane::platform;

TEST(ThreadName, LongNamesAreCutToFifteenCharacters) {
    EXPECT_EQ(fit_thread_name("orvane-rt-worker"), "orvane-rt-worke");
    EXPECT_EQ(fit_thread_name("short"), "short");
    std::string seen;
    std::thread([&] {
        set_current_thread_name("orvane-rt-worker");
        seen = current_thread_name();
    }).join();
    EXPECT_EQ(seen, "orvane-rt-worke");
}

}  // namespace
