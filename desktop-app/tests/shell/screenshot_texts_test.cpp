// The error text of a screenshot question whose window cannot be shown.
#include "shell/screenshot_texts.hpp"

#include <gtest/gtest.h>

namespace orvane::shell {
namespace {

TEST(ScreenshotWindowShowFailedText, PrefixThenTheErrorAsItIs) {
    struct Row {
        std::string_view error, text;
    };
    const Row rows[] = {
        {"window is not visible", "显示截屏窗口失败：window is not visible"},
        {"", "显示截屏窗口失败："},
        {"  spaced  ", "显示截屏窗口失败：  spaced  "},  // nothing trimmed, no separator added
        {"窗口不存在", "显示截屏窗口失败：窗口不存在"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.error);
        EXPECT_EQ(screenshot_window_show_failed_text(row.error), row.text);
    }
}

}  // namespace
}  // namespace orvane::shell
