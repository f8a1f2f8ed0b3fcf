// Dictation into the windows whose paste keys are not Control+V, through the whole program
// (`orvane --headless`) on the dictation desk: gvim in Insert mode and emacs (Control+V is a
// command of theirs), urxvt with Debian's defaults (its keycap mode opens on the Control and
// Shift of the voice shortcut, whose Space the grab keeps from it) and a Tk window (no
// _NET_WM_PID). Each takes the words once with their Enter, the user's next keys do what they
// always do, and the user's clipboard comes back.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "dictation_desk.hpp"
#include "orvane_account/account_records.hpp"
#include "orvane_account/account_state.hpp"
#include "platform/testing/fakes.hpp"
#include "platform/testing/files.hpp"
#include "volcengine_proxy_stand_in.hpp"

namespace orvane::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvane::testing_support::read_file_bytes;

constexpr std::string_view kPasteToken = "e2e-session-token";

struct PasteWindow {
    const char* name;
    const char* title;
    const char* keys;  // the paste keys as the log names them
    // Starts the window with `out` as the file it writes; `home` is a home of its own.
    std::function<bool(DictationDesk&, const fs::path& out, const fs::path& home)> start;
    // What the user does after the turn so that the window writes what it holds (save the file).
    std::function<bool(DictationDesk&)> save;
    // What `out` holds afterwards, for the dictated `text`.
    std::function<std::string(const std::string& text)> written;
};

class WindowPaste : public ::testing::TestWithParam<PasteWindow> {
protected:
    void SetUp() override {
        if (auto failure = desk_.start()) FAIL() << *failure;
        const orvane_account::StoredCredential session{{"u-e2e", {}, {}, {}}, std::string(kPasteToken), std::nullopt};
        if (auto failure = desk_.store_secret(orvane_account::account_credential_target_name(),
                                              *orvane_account::write_stored_credential(session)))
            FAIL() << *failure;
    }

    platform::fakes::TempDir dir_;
    DictationDesk desk_{dir_.path()};
};

TEST_P(WindowPaste, TakesTheWordsOnItsOwnKeysWithTheirEnter) {
    const PasteWindow& window = GetParam();
    const std::string scripted = "words for the editor ✓";
    VolcengineProxyStandIn proxy({.bearer_token = std::string(kPasteToken), .scripted_text = scripted});
    if (auto failure = desk_.start_program(ORVANE_EXE, {"--headless"}, proxy.port()))
        FAIL() << *failure << "\n" << desk_.log();
    const fs::path out = dir_.path() / "window.out", home = dir_.path() / "window-home";
    fs::create_directories(home);
    ASSERT_TRUE(window.start(desk_, out, home));
    ASSERT_TRUE(desk_.bring_to_front(window.title)) << window.title << " never came to the front";
    std::this_thread::sleep_for(1s);  // the editor ready for keys
    const std::string kept = "the user's own clipboard ✓";
    ASSERT_TRUE(desk_.set_clipboard(kept));

    ASSERT_TRUE(desk_.hold_until_recording()) << desk_.log();
    desk_.microphone().play(std::string(48000 * 2 * 2, '\0'));
    ASSERT_TRUE(desk_.played());
    ASSERT_TRUE(desk_.release());
    ASSERT_TRUE(desk_.logged("[VoiceDelivery] focused input confirmation sent", 1, 60s))
        << "window holds: " << read_file_bytes(out) << "\n"
        << desk_.log();
    EXPECT_EQ(count_of(desk_.log(), "[VoiceDelivery] paste taken keys=" + std::string(window.keys)), 1u)
        << desk_.log();
    EXPECT_TRUE(eventually([&] { return desk_.clipboard() == kept; }, 60s)) << desk_.clipboard();
    ASSERT_TRUE(window.save(desk_));
    const std::string expected = window.written(scripted);
    EXPECT_TRUE(eventually([&] { return read_file_bytes(out) == expected; }, 30s))
        << "window holds: " << read_file_bytes(out) << "\n"
        << desk_.log();
}

INSTANTIATE_TEST_SUITE_P(
    WindowProgram, WindowPaste,
    ::testing::Values(
        // gvim with Debian's own configuration, in Insert mode; the user then saves with Esc :w.
        PasteWindow{"gvim", "OrvaneGvim", "shift+insert",
                    [](DictationDesk& desk, const fs::path& out, const fs::path& home) {
                        return desk.start_child("env", {"HOME=" + home.string(), "gvim", "-f", "--cmd",
                                                        "set title titlestring=OrvaneGvim", "-c", "startinsert",
                                                        out.string()});
                    },
                    [](DictationDesk& desk) {
                        return desk.xdotool({"key", "Escape"}) && desk.xdotool({"type", ":w\n"});
                    },
                    [](const std::string& text) { return text + "\n\n"; }},
        // emacs without the site's start files, which in a new home set off a compilation beside
        // it on a pseudo-terminal (a window that holds one is pasted into as a terminal); the user
        // saves with C-x C-s.
        PasteWindow{"emacs", "OrvaneEmacs", "shift+insert",
                    [](DictationDesk& desk, const fs::path& out, const fs::path& home) {
                        return desk.start_child("env", {"HOME=" + home.string(), "emacs", "-Q", "--eval",
                                                        "(setq frame-title-format \"OrvaneEmacs\")", out.string()});
                    },
                    [](DictationDesk& desk) { return desk.xdotool({"key", "ctrl+x", "ctrl+s"}); },
                    [](const std::string& text) { return text + "\n"; }},
        // urxvt with Debian's defaults (its ISO 14755 modes on), writing each byte it is given.
        PasteWindow{"urxvt", "OrvaneUrxvt", "blank+shift+insert",
                    [](DictationDesk& desk, const fs::path& out, const fs::path& home) {
                        return desk.start_child("env", {"HOME=" + home.string(), "urxvt", "-T", "OrvaneUrxvt", "-e",
                                                        "sh", "-c", "stty raw -echo; exec cat > \"$0\"",
                                                        out.string()});
                    },
                    [](DictationDesk& desk) { return desk.xdotool({"type", "z"}); },
                    [](const std::string& text) { return text + "\rz"; }},
        // A Tk text widget (wish), which names no process on its window; its Enter writes the text.
        PasteWindow{"tk", "OrvaneTk", "ctrl+v",
                    [](DictationDesk& desk, const fs::path& out, const fs::path&) {
                        const fs::path script = out.parent_path() / "tk_text.tcl";
                        std::ofstream(script) << "wm title . OrvaneTk\n"
                                                 "text .t -width 40 -height 5\npack .t\nfocus .t\n"
                                                 "bind .t <Return> {set f [open [lindex $argv 0] w]; "
                                                 "fconfigure $f -encoding utf-8; "
                                                 "puts -nonewline $f [.t get 1.0 {end - 1 char}]; close $f}\n";
                        return desk.start_child("wish", {script.string(), out.string()});
                    },
                    [](DictationDesk&) { return true; },
                    [](const std::string& text) { return text; }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvane::testing
