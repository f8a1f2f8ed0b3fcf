// The focused-input read against a real GTK program on a private display, over a private session
// bus with the accessibility bus on it.

#include "platform/focused_input.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>

#include "platform/testing/accessible_desktop.hpp"
#include "platform/testing/changed_variable.hpp"
#include "platform/testing/eventually.hpp"

namespace orvane::platform {
namespace {

using fakes::AccessibleDesktop;
using fakes::ChangedVariable;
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

// A bus that takes the connection and never answers its greeting: the read gives up within its
// own deadline, while the connection is still being made (the bus end still open, as it would not
// be had the read waited for the library's own time-out), and the next read waits on that same
// attempt instead of making another.
TEST(FocusedInputRead, ABusThatNeverAnswersCostsAReadNoMoreThanItsDeadline) {
    char folder[] = "/tmp/orvane-silent-bus-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/bus";
    const int listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ASSERT_GE(listening, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    ASSERT_EQ(::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listening, 4), 0);
    const ChangedVariable bus("AT_SPI_BUS_ADDRESS", "unix:path=" + path);

    auto reader = make_accessibility_focused_input_reader();
    EXPECT_EQ(reader->focused_input_of(1), std::nullopt);
    EXPECT_EQ(reader->focused_input_of(1), std::nullopt);

    // One connection came, and it is still open: its end has nothing more than the greeting.
    const int first = ::accept4(listening, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    ASSERT_GE(first, 0);
    pollfd hung_up{first, POLLRDHUP, 0};
    EXPECT_EQ(::poll(&hung_up, 1, 0), 0) << "the read waited for the library's own time-out";
    EXPECT_LT(::accept4(listening, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC), 0) << "a second attempt was made";
    // Closing its end lets the attempt fail; the reader goes on answering none.
    ::close(first);
    EXPECT_EQ(reader->focused_input_of(1), std::nullopt);
    ::close(listening);
    ::unlink(path.c_str());
    ::rmdir(folder);
}

}  // namespace
}  // namespace orvane::platform
