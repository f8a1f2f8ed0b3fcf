/*
 * Checks that the monitor check and the URL step pass success through and turn failure into exact
 * message texts.
 */
#include "orvane_desktop/operation_steps.hpp"

#include <gtest/gtest.h>

namespace {
using namespace orvane::desktop;

TEST(OperationSteps, ScreenshotMonitorAndUrlTexts) {
    EXPECT_EQ(screenshot_monitor_still_there(std::optional<int>(3)), 3);
    const auto gone = screenshot_monitor_still_there(std::optional<int>());
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error(), "截屏所在显示器已不可用");
    // The size counts UTF-8 bytes: 11 characters of three bytes each.
    EXPECT_EQ(gone.error().size(), 33u);
    EXPECT_TRUE(open_url_step_result({}));
    EXPECT_EQ(open_url_step_result(orvane::fail("no handler for x-y")).error().message(),
              "Failed to open URL: no handler for x-y");
}

}  // namespace
