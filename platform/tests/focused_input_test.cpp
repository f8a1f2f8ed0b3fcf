// The focused-input read against a real GTK program on a private display, over a private session
// bus with the accessibility bus on it, and against a mock application that answers more than asked.

#include "platform/focused_input.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include "platform/testing/accessible_desktop.hpp"
#include "platform/testing/changed_variable.hpp"
#include "platform/testing/eventually.hpp"
#include "platform/testing/silent_peer.hpp"
#include "platform/testing/text_object_bus.hpp"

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
        eventually([&] { return reader->focused_input_of(*pid, 256) == expected; });
        EXPECT_EQ(reader->focused_input_of(*pid, 256), expected);
    }
    // This process offers nothing on the accessibility bus.
    EXPECT_EQ(reader->focused_input_of(static_cast<std::uint32_t>(::getpid()), 256), std::nullopt);
}

// The read looks first where it found the focus the last time: when the focus has moved on within
// the same program, it is found where it is now, never where it was.
TEST(FocusedInputRead, FollowsTheFocusWithinTheProgram) {
    auto desktop = AccessibleDesktop::start();
    ASSERT_TRUE(desktop) << AccessibleDesktop::start_error();
    auto reader = make_accessibility_focused_input_reader();
    const auto pid = desktop->show_entry_and_label("Typed here", "Read here");
    ASSERT_TRUE(pid);
    const FocusedTextInput entry{"Typed here", true};
    // The program joins the accessibility bus on its own time; bounded against a hang only.
    eventually([&] { return reader->focused_input_of(*pid, 256) == entry; });
    ASSERT_EQ(reader->focused_input_of(*pid, 256), entry);
    ASSERT_TRUE(AccessibleDesktop::move_focus_to_label(*pid));
    const FocusedTextInput label{"Read here", false};
    eventually([&] { return reader->focused_input_of(*pid, 256) == label; });
    EXPECT_EQ(reader->focused_input_of(*pid, 256), label);
    // A reader that has never looked finds the same.
    EXPECT_EQ(make_accessibility_focused_input_reader()->focused_input_of(*pid, 256), label);
}

TEST(FocusedInputRead, NothingIsReadWithoutAnAccessibilityBus) {
    auto desktop = AccessibleDesktop::start_without_accessibility();
    ASSERT_TRUE(desktop) << AccessibleDesktop::start_error();
    EXPECT_EQ(make_accessibility_focused_input_reader()->focused_input_of(static_cast<std::uint32_t>(::getpid()), 256),
              std::nullopt);
}

// A bus that takes the connection and never answers its greeting, whether it is the accessibility
// bus named by the environment or the session bus asked for it: the read gives up within its own
// deadline, while the connection is still being made (its end still open, as it would not be had
// the read waited for the library's own time-out), and the next read waits on that same attempt
// instead of making another.
TEST(FocusedInputRead, ABusThatNeverAnswersCostsAReadNoMoreThanItsDeadline) {
    enum class Silent { accessibility_bus, session_bus };
    for (const Silent silent : {Silent::accessibility_bus, Silent::session_bus}) {
        SCOPED_TRACE(silent == Silent::accessibility_bus ? "the accessibility bus" : "the session bus");
        fakes::SilentPeer peer;
        ASSERT_TRUE(peer.ok());
        const ChangedVariable a11y("AT_SPI_BUS_ADDRESS", silent == Silent::accessibility_bus
                                                             ? std::optional<std::string>(peer.bus_address())
                                                             : std::nullopt);
        const ChangedVariable session("DBUS_SESSION_BUS_ADDRESS", silent == Silent::session_bus
                                                                      ? peer.bus_address()
                                                                      : "unix:path=/nonexistent/orvane-no-bus");

        auto reader = make_accessibility_focused_input_reader();
        EXPECT_EQ(reader->focused_input_of(1, 16), std::nullopt);
        EXPECT_EQ(reader->focused_input_of(1, 16), std::nullopt);

        EXPECT_EQ(peer.accepted(), 1u) << "no attempt, or a second one while the first was under way";
        EXPECT_EQ(peer.hung_up(), 0u) << "the read waited for the library's own time-out";
        // Closing its end lets the attempt fail; the reader goes on answering none.
        peer.close_accepted();
        EXPECT_EQ(reader->focused_input_of(1, 16), std::nullopt);
    }
}

// Of a long text only the characters asked for cross the bus (characters, not bytes).
TEST(FocusedInputRead, OnlyTheCharactersAskedForAreRead) {
    auto desktop = AccessibleDesktop::start();
    ASSERT_TRUE(desktop) << AccessibleDesktop::start_error();
    const std::string start = "d\xC3\xA9j\xC3\xA0 \xE6\x97\xA5";  // 6 characters, 10 bytes
    const auto pid = desktop->show(AccessibleDesktop::Focus::entry, start + std::string(30000, 'x'));
    ASSERT_TRUE(pid);
    auto reader = make_accessibility_focused_input_reader();
    const FocusedTextInput expected{start + "x", true};
    // The program joins the accessibility bus on its own time; bounded against a hang only.
    eventually([&] { return reader->focused_input_of(*pid, 7) == expected; });
    EXPECT_EQ(reader->focused_input_of(*pid, 7), expected);
}

// An application that answers with all of its 16 MiB text, whatever range it is asked for: only
// the characters asked for are kept, and the answer is never copied out of the reply that brought
// it, so the read's peak stays near the reply's own size.
TEST(FocusedInputRead, AnAnswerLongerThanAskedForIsCutWithoutACopyOfIt) {
    constexpr std::size_t kAnswerBytes = std::size_t{16} << 20;
    fakes::TextObjectAccessibilityBus accessibility(kAnswerBytes, /*ignores_range=*/true);
    ASSERT_TRUE(accessibility.ready());
    auto reader = make_accessibility_focused_input_reader();
    const FocusedTextInput expected{"d\xC3\xA9j\xC3\xA0 \xE6\x97\xA5x", true};
    std::optional<FocusedTextInput> read;
    long peak_growth_kib = 0;
    int reads = 0;
    const auto started = std::chrono::steady_clock::now();
    // A read that runs out of time while the answer crosses the bus answers none and is made again;
    // bounded against a hang only.
    std::chrono::steady_clock::duration last_read{};
    eventually([&] {
        ++reads;
        fakes::reset_own_peak_memory();
        const long before = fakes::own_status_kib("VmRSS");
        const auto read_started = std::chrono::steady_clock::now();
        read = reader->focused_input_of(accessibility.application(), 7);
        last_read = std::chrono::steady_clock::now() - read_started;
        peak_growth_kib = std::max(peak_growth_kib, fakes::own_status_kib("VmHWM") - before);
        return read == expected;
    });
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    const auto last_took = std::chrono::duration_cast<std::chrono::milliseconds>(last_read);
    EXPECT_EQ(read, expected);
    // The reply itself is held while it is read; a copy of its text would double that.
    EXPECT_LT(static_cast<std::size_t>(peak_growth_kib) * 1024, kAnswerBytes + kAnswerBytes / 4);
    std::printf("reads=%d peak_growth=%ld KiB in %lld ms, the last read %lld ms\n", reads, peak_growth_kib,
                static_cast<long long>(took.count()), static_cast<long long>(last_took.count()));
}

}  // namespace
}  // namespace orvane::platform
