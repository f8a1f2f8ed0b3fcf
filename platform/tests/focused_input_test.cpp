// The focused-input read against a real GTK program on a private display, over a private session
// bus with the accessibility bus on it.

#include "platform/focused_input.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/testing/accessible_desktop.hpp"
#include "platform/testing/eventually.hpp"

namespace orvane::platform {
namespace {

using fakes::AccessibleDesktop;
using testing_support::eventually;

TEST(FocusedInputRead, AnswersTheFocusedWidgetOfTheProgramAndWhetherItIsEditable) {
    auto desktop = AccessibleDesktop::start();
    ASSERT_TRUE(desktop) << AccessibleDesktop::start_error();
    auto reader = make_accessibility_focused_input_reader();
    struct Row {
        const char* name;
        AccessibleDesktop::Focus focus;
        std::string text;
        bool editable;
    };
    const Row rows[] = {
        {"an entry", AccessibleDesktop::Focus::entry,
         "Fix the d\xC3\xA9j\xC3\xA0 vu bug \xE2\x80\x94 \xE6\x97\xA5\xE6\x9C\xAC", true},
        {"a label holding text", AccessibleDesktop::Focus::label, "Read only", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto pid = desktop->show(row.focus, row.text);
        ASSERT_TRUE(pid);
        const FocusedTextInput expected{row.text, row.editable};
        // The program joins the accessibility bus on its own time; bounded against a hang only.
        eventually([&] { return reader->focused_input_of(*pid) == expected; });
        EXPECT_EQ(reader->focused_input_of(*pid), expected);
    }
    // This process offers nothing on the accessibility bus.
    EXPECT_EQ(reader->focused_input_of(static_cast<std::uint32_t>(::getpid())), std::nullopt);
}

TEST(FocusedInputRead, NothingIsReadWithoutAnAccessibilityBus) {
    auto desktop = AccessibleDesktop::start_without_accessibility();
    ASSERT_TRUE(desktop) << AccessibleDesktop::start_error();
    EXPECT_EQ(make_accessibility_focused_input_reader()->focused_input_of(static_cast<std::uint32_t>(::getpid())),
              std::nullopt);
}

}  // namespace
}  // namespace orvane::platform
