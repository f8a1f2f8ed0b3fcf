// Checked activation and verification with keywords and retries, on a scripted desktop and an
// injected clock.

#include "orvane_desktop/app_focus.hpp"

#include <gtest/gtest.h>

#include "platform/testing/desktop_fakes.hpp"

namespace {
using namespace orvane::desktop;
using namespace std::chrono_literals;
using orvane::platform::WindowFacts;
using orvane::platform::fakes::FakeAppLauncher;
using orvane::platform::fakes::FakeDesktopWindows;

// The stored target's shape (the settings' ShortcutAppTarget has these five fields).
struct Target {
    // The tests name these fields in designated initialisers, which must follow the declaration
    // order.
    std::optional<std::string> macos_bundle_id;
    std::optional<std::string> macos_app_name;
    std::optional<std::string> windows_exe;
    std::optional<std::string> windows_app_user_model_id;
    std::optional<std::string> display_name;
};

// Sleeping returns at once but moves the time on by the full duration, so loops with a deadline
// reach it without real waiting. The recorded sleeps show how the code under test spaced its
// attempts.
class ManualClock final : public FocusClock {
public:
    std::chrono::steady_clock::time_point now() override { return time; }
    void sleep_for(std::chrono::milliseconds duration) override {
        sleeps.push_back(duration);
        time += duration;
    }
    std::chrono::steady_clock::time_point time{};
    std::vector<std::chrono::milliseconds> sleeps;
};

class Focus : public ::testing::Test {
protected:
    // Replaces the whole window list with one window and makes it active, so a test can call it
    // again for the next case without leftovers.
    void front(const std::string& exe, std::optional<std::string> title) {
        WindowFacts facts;
        facts.id = 7;
        facts.pid = 70;
        facts.executable_path = exe;
        facts.title = std::move(title);
        windows.windows = {facts};
        windows.active = 7;
    }
    FakeDesktopWindows windows;
    FakeAppLauncher launcher;
    // Members are built in declaration order: the fakes must stand before the primitives made from
    // them, and the primitives and clock before the focus object.
    DesktopPrimitives primitives{windows, launcher};
    ManualClock clock;
    AppFocus focus{primitives, clock};
};

struct LabelCase {
    Target target;
    std::string label;
};

// Pins the order in which a label is chosen: display name, macOS name, Windows executable, bundle
// id, then the fixed "Target app". Blank values are passed over and the chosen one is trimmed, so
// a display name of " " gives way to " Mac", shown as "Mac". An app user model id alone does not
// become the label.
TEST(TargetIdentity, LabelOrderAndOneElementLists) {
    const LabelCase cases[] = {
        {{.macos_bundle_id = "com.b", .macos_app_name = "Mac", .windows_exe = "w.exe", .display_name = " Shown "},
         "Shown"},
        {{.macos_bundle_id = "com.b", .macos_app_name = " Mac", .windows_exe = "w.exe", .display_name = " "}, "Mac"},
        {{.macos_bundle_id = "com.b", .windows_exe = "w.exe"}, "w.exe"},
        {{.macos_bundle_id = "com.b", .windows_app_user_model_id = "x.desktop"}, "com.b"},
        {{.windows_app_user_model_id = "x.desktop"}, "Target app"},
        {{.macos_bundle_id = " ", .windows_exe = ""}, "Target app"},
    };
    for (const auto& c : cases) EXPECT_EQ(desktop_app_identity_from_target(c.target).displayName, c.label);
    // List values are trimmed too, and a blank one leaves its list empty instead of adding an
    // empty string.
    const auto identity =
        desktop_app_identity_from_target(Target{.windows_exe = " code.exe ", .windows_app_user_model_id = " "});
    EXPECT_EQ(identity.windowsExes, std::vector<std::string>{"code.exe"});
    EXPECT_TRUE(identity.windowsAppUserModelIds.empty());
}

// Without an executable no later attempt could succeed, so all three entry points must give the
// error directly.
TEST_F(Focus, AnIdentityWithoutExecutableFailsAtOnceWithoutRetrying) {
    const auto identity = desktop_app_identity_from_target(Target{.windows_app_user_model_id = "org.a.desktop"});
    EXPECT_EQ(focus.activate_desktop_app_checked(identity).error().message(),
              "Desktop app target Target app has no Linux identity");
    EXPECT_EQ(focus.verify_terminal_window(identity, {}).error().message(),
              "Desktop app target Target app has no Linux identity");
    EXPECT_EQ(focus.wait_for_frontmost_app(identity, {}, 5000).error().message(),
              "Desktop app target Target app has no Linux identity");
    // Even the call with 5000 ms to spend has not slept.
    EXPECT_TRUE(clock.sleeps.empty());
    // A bundle id supplies the label but does not count as an identity here.
    const auto bundle_only = desktop_app_identity_from_target(Target{.macos_bundle_id = "com.x"});
    EXPECT_EQ(focus.activate_desktop_app_checked(bundle_only).error().message(),
              "Desktop app target com.x has no Linux identity");
}

// An empty `error` means that the title must be accepted.
struct KeywordCase {
    std::optional<std::string> title;
    std::vector<std::string> keywords;
    std::optional<std::string> error;
};

// One matching keyword is enough, and an empty list accepts even a window without a title.
// Keywords are not trimmed: "  code" with two spaces fails on "Visual Studio Code" but matches "a
// code". The error text shows the title trimmed, in its own letter case.
TEST_F(Focus, TitleKeywordsInUnicodeLowerCase) {
    const auto identity = desktop_app_identity_from_target(Target{.windows_exe = "code"});
    const KeywordCase cases[] = {
        {"main.cpp - Visual Studio Code", {"nothing", "Code"}, std::nullopt},
        {"main.cpp - Visual Studio Code",
         {"  code"},
         "Front window title did not match target: main.cpp - Visual Studio Code"},
        {"a  code", {"  code"}, std::nullopt},
        {std::nullopt, {}, std::nullopt},
        {std::nullopt, {"x"}, "Front window title did not match target: "},
        {"  ÉDITEUR Straße  ", {"éditeur"}, std::nullopt},
        {"ΣΊΣΥΦΟΣ", {"σίσυφος"}, std::nullopt},
        {"  padded title ", {"absent"}, "Front window title did not match target: padded title"},
        {"anything", {""}, std::nullopt},
    };
    for (const auto& c : cases) {
        // The path fits the wanted executable in each case, so the title alone decides the
        // outcome.
        front("/usr/share/code/code", c.title);
        auto result = focus.verify_frontmost_app_checked(identity, c.keywords);
        if (!c.error) {
            EXPECT_TRUE(result) << (c.title ? *c.title : "(none)") << ": " << result.error().message();
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().message(), *c.error);
        }
    }
}

// Attempts are 100 ms apart, and the last sleep is cut to the time left: 250 ms gives attempts at
// 0, 100, 200 and 250. A long timeout is capped at ten attempts, so 60000 ms still ends after nine
// sleeps. A timeout of 0 makes one attempt.
TEST_F(Focus, RetriesOnTheInjectedClock) {
    front("/usr/bin/xterm", "shell");
    const auto identity = desktop_app_identity_from_target(Target{.windows_exe = "code"});
    struct Case {
        std::uint64_t timeout;
        std::vector<std::chrono::milliseconds> sleeps;
    } cases[] = {
        {0, {}},
        {250, {100ms, 100ms, 50ms}},
        {60000, std::vector<std::chrono::milliseconds>(9, 100ms)},
    };
    for (const auto& c : cases) {
        // The clock and the fake are shared by the cases, so both records are cleared before each
        // one.
        clock.sleeps.clear();
        windows.active_window_calls = 0;
        auto result = focus.wait_for_frontmost_app(identity, {}, c.timeout);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message(), "Frontmost app mismatch: expected code, got /usr/bin/xterm");
        EXPECT_EQ(clock.sleeps, c.sleeps) << c.timeout;
        // Sleeps lie between attempts, hence one window query more than sleeps.
        EXPECT_EQ(windows.active_window_calls, static_cast<int>(c.sleeps.size()) + 1) << c.timeout;
    }
    clock.sleeps.clear();
    // The terminal check takes no timeout and runs into the same cap of ten attempts.
    EXPECT_FALSE(focus.verify_terminal_window(identity, {}));
    EXPECT_EQ(clock.sleeps, std::vector<std::chrono::milliseconds>(9, 100ms));
    // xterm is still in front, so the single attempt succeeds; the keyword "SHELL" matches the
    // title "shell" whatever its case.
    EXPECT_TRUE(
        focus.wait_for_frontmost_app(desktop_app_identity_from_target(Target{.windows_exe = "xterm"}), {"SHELL"}, 0));
}

struct ItermCase {
    std::string identity;
    std::string error;
};

// Each identity ends in an error here, and the text tells which check it reached. A well-formed
// one, with or without the prefix, gets as far as the platform error. Outer blanks are trimmed,
// but a blank between the colon and the GUID is not. The prefix needs all three parts, so "w0t1:"
// is refused.
TEST(ItermIdentity, FixedTextsOnThisPlatform) {
    const std::string guid = "0123abcd-ABCD-4ef0-9abc-def012345678";
    const std::string only_macos = "Exact iTerm2 session activation is only supported on macOS";
    const std::string bad_prefix = "iTerm2 session identity has an invalid location prefix";
    const std::string bad_guid = "iTerm2 session identity is not a valid session GUID";
    const ItermCase cases[] = {
        {"w0t1p2:" + guid, only_macos},
        {"  " + guid + " ", only_macos},
        {"w0t1:" + guid, bad_prefix},
        {"x0t1p2:" + guid, bad_prefix},
        {":" + guid, bad_prefix},
        {"0123abcd-ABCD-4ef0-9abc-def01234567x", bad_guid},
        {"0123abcda-BCD-4ef0-9abc-def012345678", bad_guid},  // the first dash one place late
        {"w0t1p2: " + guid, bad_guid},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_iterm2_session_identity(c.identity).error().message(), c.error) << c.identity;
}

// Retrying depends on the wording of the message: a change to one of these texts elsewhere can
// turn a final error into a retried one. A mismatch must stay retryable, because the wanted app
// may still come to the front.
TEST(FinalErrors, FourPiecesEndTheRetries) {
    EXPECT_TRUE(is_final_focus_error("Code is not installed (x)"));
    EXPECT_TRUE(is_final_focus_error("Code is not running (x)"));
    EXPECT_TRUE(is_final_focus_error("Desktop app focus is unsupported on Linux"));
    EXPECT_TRUE(is_final_focus_error("Desktop app target a has no Linux identity"));
    EXPECT_FALSE(is_final_focus_error("Frontmost app mismatch: expected a, got b"));
}

}  // namespace

namespace {

// A window system without a one-round-trip answer gives the window in front as the active window
// and its description, one after the other, whichever window was expected.
TEST(FrontWindowByDefault, IsTheActiveWindowDescribed) {
    FakeDesktopWindows windows;
    WindowFacts first;
    first.id = 11;
    first.pid = 7;
    first.wm_class = "XTerm";
    // Copied so that process and class are equal; only the id can show which window was returned.
    WindowFacts second = first;
    second.id = 12;
    windows.windows = {first, second};

    windows.active = 12;
    // The right window, the wrong one and no expectation must all give window 12.
    for (const std::optional<std::uint64_t> expected :
         {std::optional<std::uint64_t>(12), std::optional<std::uint64_t>(11), std::optional<std::uint64_t>()}) {
        auto front = windows.front_window(expected);
        ASSERT_TRUE(front) << front.error().message();
        EXPECT_EQ(front->id, std::optional<std::uint64_t>(12));
        ASSERT_TRUE(front->facts);
        EXPECT_EQ(front->facts->id, 12u);
        EXPECT_EQ(front->facts->wm_class, std::optional<std::string>("XTerm"));
    }

    // In front but not described: the id without facts.
    windows.active = 99;
    auto undescribed = windows.front_window(99);
    ASSERT_TRUE(undescribed);
    EXPECT_EQ(undescribed->id, std::optional<std::uint64_t>(99));
    EXPECT_FALSE(undescribed->facts);

    // No window in front is a successful answer with an empty id, unlike the unreachable display
    // below, which is an error.
    windows.active = std::nullopt;
    auto none = windows.front_window(12);
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->id);
    EXPECT_FALSE(none->facts);

    windows.unavailable = "no X11 display";
    auto failed = windows.front_window(12);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "no X11 display");
}

}  // namespace
