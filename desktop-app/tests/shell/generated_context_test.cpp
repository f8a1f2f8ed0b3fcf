#include "shell/generated_context.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include "platform/large_stack_thread.hpp"
#include "platform/thread.hpp"
#include "platform/testing/manual_main_thread.hpp"

namespace {

TEST(GeneratedContext, IsBuiltWithTheMainWindowPagesAndPermissions) {
    const auto context = orvane::shell::obtain_generated_context();
    ASSERT_NE(context.main_window, nullptr);
    EXPECT_EQ(context.main_window->label, "main");
    ASSERT_NE(context.assets, nullptr);
    EXPECT_NE(context.assets->get("/index.html"), nullptr);
    ASSERT_NE(context.permissions, nullptr);
    EXPECT_EQ(context.permissions->allowed().size(), 114u);
}

TEST(LargeStackThread, RunsTheJobOnANamedThreadWithTheRequestedStack) {
    std::size_t stack = 0;
    std::string name;
    auto ran = orvane::platform::run_on_thread_with_stack(8 * 1024 * 1024, "orvane-gen-ctx", [&] {
        pthread_attr_t attr;
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
        name = orvane::platform::current_thread_name();
    });
    ASSERT_TRUE(ran);
    EXPECT_GE(stack, 8u * 1024 * 1024);
    EXPECT_EQ(name, "orvane-gen-ctx");
}

TEST(ManualMainThread, RunsPostedClosuresInOrderIncludingThoseTheyPost) {
    orvane::platform::fakes::ManualMainThread loop;
    std::vector<int> seen;
    loop.post([&] {
        seen.push_back(1);
        loop.post([&] { seen.push_back(3); });
    });
    loop.post([&] { seen.push_back(2); });
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(loop.run_pending(), 3u);
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
}

}  // namespace
