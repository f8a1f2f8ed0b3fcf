// Dictation into the windows whose paste keys are not Control+V, through the whole program
// (`orvane --headless`) on the dictation desk: gvim in Insert mode and emacs (Control+V is a
// command of theirs), urxvt with Debian's defaults (its keycap mode opens on the Control and
// Shift of the voice shortcut, whose Space the grab keeps from it) and a Tk window (no
// _NET_WM_PID). Each takes the words once with their Enter, the user's next keys do what they
// always do, and the user's clipboard comes back. An XIM client's input method stays on.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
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

class WindowPasteDesk : public ::testing::Test {
protected:
    void SetUp() override {
        if (auto failure = desk_.start()) FAIL() << *failure;
        const orvane_account::StoredCredential session{{"u-e2e", {}, {}, {}}, std::string(kPasteToken), std::nullopt};
        if (auto failure = desk_.store_secret(orvane_account::account_credential_target_name(),
                                              *orvane_account::write_stored_credential(session)))
            FAIL() << *failure;
    }

    // The window program in `locale` with the Voice section shown, its pages reported to a file
    // of the test's own; "" when it started, else why not.
    std::string start_with_voice_section(const std::string& locale, std::uint16_t port) {
        const fs::path settings = desk_.home() / "config" / "com.quor.orvane" / "settings.json";
        fs::create_directories(settings.parent_path());
        std::ofstream(settings) << R"({"locale":")" << locale << R"("})";
        if (auto failure = desk_.start_program(
                ORVANE_EXE, {}, port,
                {{"ORVANE_SHELL_PROBE", report_path_.string()}, {"ORVANE_SHELL_PROBE_SCRIPT", "account"}}))
            return *failure + "\n" + desk_.log();
        if (!desk_.show_section("voice", [this] { return pages(); })) return read_file_bytes(report_path_);
        return "";
    }
    nlohmann::json pages() {
        auto parsed = nlohmann::json::parse(read_file_bytes(report_path_), nullptr, false);
        return parsed.is_object() ? parsed : nlohmann::json::object();
    }
    // The Voice section's turn as its page tells it ("done", "undelivered", ...).
    std::string voice_turn() {
        const nlohmann::json::json_pointer at("/sections/sections/voice/data/turn");
        const auto r = pages();
        return r.contains(at) && r[at].is_string() ? r[at].get<std::string>() : std::string();
    }

    platform::fakes::TempDir dir_;
    DictationDesk desk_{dir_.path()};
    fs::path report_path_ = dir_.path() / "pages.json";
};
class WindowPaste : public WindowPasteDesk, public ::testing::WithParamInterface<PasteWindow> {};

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

    ASSERT_TRUE(desk_.speak_held(1s)) << desk_.log();
    ASSERT_TRUE(desk_.logged("[VoiceDelivery] focused input confirmation sent", 1, 60s))
        << "window holds: " << read_file_bytes(out) << "\n"
        << desk_.log();
    EXPECT_EQ(count_of(desk_.log(), "[VoiceDelivery] paste taken keys=" + std::string(window.keys)), 1u) << desk_.log();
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
                        return desk.start_child(
                            "env", {"HOME=" + home.string(), "gvim", "-f", "--cmd", "set title titlestring=OrvaneGvim",
                                    "-c", "startinsert", out.string()});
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
                    [](DictationDesk& desk) {
                        return desk.xdotool({"key", "ctrl+x", "ctrl+s"});
                    },
                    [](const std::string& text) { return text + "\n"; }},
        // urxvt with Debian's defaults (its ISO 14755 modes on), writing each byte it is given.
        PasteWindow{"urxvt", "OrvaneUrxvt", "blank+shift+insert",
                    [](DictationDesk& desk, const fs::path& out, const fs::path& home) {
                        return desk.start_child("env", {"HOME=" + home.string(), "urxvt", "-T", "OrvaneUrxvt", "-e",
                                                        "sh", "-c", "stty raw -echo; exec cat > \"$0\"", out.string()});
                    },
                    [](DictationDesk& desk) {
                        return desk.xdotool({"type", "z"});
                    },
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
                    [](DictationDesk&) { return true; }, [](const std::string& text) { return text; }}),
    [](const auto& info) { return std::string(info.param.name); });

// An xterm whose input method is Fcitx 5's pinyin through XIM, switched on (Fcitx's state 2): the
// words land once with their Enter, and the input method is on as before, so the user's next
// keys still write Chinese.
TEST_F(WindowPasteDesk, AnXimClientKeepsItsInputMethodOnAfterADictation) {
    const std::string scripted = "words beside pinyin";
    VolcengineProxyStandIn proxy({.bearer_token = std::string(kPasteToken), .scripted_text = scripted});
    if (auto failure = desk_.start_program(ORVANE_EXE, {"--headless"}, proxy.port()))
        FAIL() << *failure << "\n" << desk_.log();
    // Fcitx 5 on the program's session bus, with US keys first and pinyin second.
    const fs::path im_home = dir_.path() / "im-home";
    fs::create_directories(im_home / "config" / "fcitx5");
    std::ofstream(im_home / "config" / "fcitx5" / "profile")
        << "[Groups/0]\nName=Default\nDefault Layout=us\nDefaultIM=pinyin\n\n"
           "[Groups/0/Items/0]\nName=keyboard-us\nLayout=\n\n[Groups/0/Items/1]\nName=pinyin\nLayout=\n\n"
           "[GroupOrder]\n0=Default\n";
    std::vector<std::string> im_env;
    for (const auto& [name, value] : desk_.program_env()) im_env.push_back(name + "=" + value);
    im_env.push_back("HOME=" + im_home.string());
    im_env.push_back("XDG_CONFIG_HOME=" + (im_home / "config").string());
    im_env.push_back("XDG_DATA_HOME=" + (im_home / "data").string());
    const auto with_env = [&](std::vector<std::string> command) {
        std::vector<std::string> args = im_env;
        args.insert(args.end(), command.begin(), command.end());
        return args;
    };
    ASSERT_TRUE(desk_.start_child("env", with_env({"fcitx5", "--disable=wayland"})));
    const auto im_state = [&] {
        const std::string said = desk_.run("env", with_env({"fcitx5-remote"}));
        return said.substr(0, said.find('\n'));
    };
    // Its XIM server is named on the root window once it takes clients.
    ASSERT_TRUE(eventually(
        [&] {
            return desk_.run("xprop", {"-root", "XIM_SERVERS"}).find("@server=fcitx") != std::string::npos;
        },
        60s))
        << "Fcitx 5 never served XIM";
    const fs::path out = dir_.path() / "xim.out";
    ASSERT_TRUE(desk_.start_child("env", with_env({"XMODIFIERS=@im=fcitx", "xterm", "-u8", "-T", "OrvaneXimTerm", "-e",
                                                   "sh", "-c", "stty raw -echo; exec cat > \"$0\"", out.string()})));
    ASSERT_TRUE(desk_.bring_to_front("OrvaneXimTerm"));
    // The window's input context is on: pinyin writes 你 for "ni" and a space.
    ASSERT_TRUE(eventually(
        [&] {
            (void)desk_.run("env", with_env({"fcitx5-remote", "-o"}));
            return im_state() == "2";
        },
        60s))
        << "Fcitx 5's state: " << im_state();
    ASSERT_TRUE(desk_.xdotool({"type", "ni "}));
    ASSERT_TRUE(eventually([&] { return read_file_bytes(out) == "你"; }, 30s)) << read_file_bytes(out);

    ASSERT_TRUE(desk_.hold_until_recording()) << desk_.log();
    desk_.microphone().play(std::string(48000 * 2 * 2, '\0'));
    ASSERT_TRUE(desk_.played());
    // Space first, as a hand often lets go: the window sees Control and Shift go up alone, which
    // is Fcitx's own shortcut for the next input method.
    ASSERT_TRUE(desk_.release("space"));
    ASSERT_TRUE(desk_.release("ctrl+shift"));
    ASSERT_TRUE(desk_.logged("[VoiceDelivery] focused input confirmation sent", 1, 60s))
        << "window holds: " << read_file_bytes(out) << "\n"
        << desk_.log();
    EXPECT_TRUE(eventually([&] { return read_file_bytes(out) == "你" + scripted + "\r"; }, 30s))
        << read_file_bytes(out);
    EXPECT_EQ(im_state(), "2") << "the input method was switched off";
    ASSERT_TRUE(desk_.xdotool({"type", "ni "}));
    EXPECT_TRUE(eventually([&] { return read_file_bytes(out) == "你" + scripted + "\r你"; }, 30s))
        << read_file_bytes(out);
}

// A window that takes no paste (a GTK message with no text field): the window program's Voice
// section says the words were not typed and that they are on the clipboard, not "Done", in the
// page's language. With ORVANE_TEST_SHOTS the main window is saved there as
// voice-not-typed-<language>.png.
class NotTypedInTheVoiceSection : public WindowPasteDesk, public ::testing::WithParamInterface<const char*> {};

TEST_P(NotTypedInTheVoiceSection, SaysTheWordsWereNotTypedAndWhereTheyAre) {
    const std::string locale = GetParam();
    const std::string scripted = "words for no field";
    VolcengineProxyStandIn proxy({.bearer_token = std::string(kPasteToken), .scripted_text = scripted});
    if (auto failure = start_with_voice_section(locale, proxy.port()); !failure.empty()) FAIL() << failure;
    const auto turn = [this] { return voice_turn(); };
    const fs::path report_path = report_path_;
    ASSERT_TRUE(desk_.start_child("zenity", {"--info", "--title", "OrvaneNoField", "--text", "Nothing to type into"}));
    ASSERT_TRUE(desk_.bring_to_front("OrvaneNoField"));

    ASSERT_TRUE(desk_.speak_held(1s)) << desk_.log();
    ASSERT_TRUE(desk_.logged("staging failed delivery result", 1, 60s)) << desk_.log();
    EXPECT_TRUE(eventually([&] { return desk_.clipboard() == scripted; }, 60s)) << desk_.clipboard();
    EXPECT_TRUE(eventually([&] { return turn() == "undelivered"; }, 30s)) << read_file_bytes(report_path);
    // The turn's end, told after, does not make it done.
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(turn(), "undelivered") << read_file_bytes(report_path);
    if (const char* shots = std::getenv("ORVANE_TEST_SHOTS"); shots && *shots) {
        (void)desk_.bring_to_front("Orvane");
        std::this_thread::sleep_for(1s);
        const std::string found = desk_.run("xdotool", {"search", "--onlyvisible", "--name", "^Orvane$"});
        (void)desk_.run("import", {"-window", found.substr(0, found.find('\n')),
                                   (fs::path(shots) / ("voice-not-typed-" + locale.substr(0, 2) + ".png")).string()});
    }
}

INSTANTIATE_TEST_SUITE_P(WindowProgram, NotTypedInTheVoiceSection, ::testing::Values("en-US", "zh-CN"),
                         [](const auto& info) { return std::string(info.param[0] == 'e' ? "english" : "chinese"); });

// A GTK text view standing in for an editor under load, in front of a dictation into it in the
// page's language: `on_paste` (Python) is its handler of the paste keys. The words are told as not
// typed first and then, once they show in the window, as landed: the floater's failure goes, the
// Voice section says done, the user's clipboard comes back, and no Enter is pressed that late.
// With ORVANE_TEST_SHOTS the floater afterwards and the Voice section are saved there as
// `<landed_shot>-<language>.png` and `voice-<landed_shot minus its "floater-">-<language>.png`, and
// when the failure shows long enough, the floater meanwhile as `<failed_shot>-<language>.png`.
struct LateEditorTurn {
    std::string scripted;
    std::string title;
    std::string on_paste;
    std::string told_failed;  // the log line of the failure told
    std::string failed_shot;  // empty: the failure shows too briefly to be seen reliably
    std::string landed_shot;
};

class LateLandingDesk : public WindowPasteDesk, public ::testing::WithParamInterface<const char*> {
protected:
    void dictate_into_late_editor(const LateEditorTurn& t) {
        const std::string locale = GetParam();
        VolcengineProxyStandIn proxy({.bearer_token = std::string(kPasteToken), .scripted_text = t.scripted});
        if (auto failure = start_with_voice_section(locale, proxy.port()); !failure.empty()) FAIL() << failure;
        const auto turn = [this] { return voice_turn(); };
        const fs::path report_path = report_path_;

        const fs::path editor = dir_.path() / "late_editor.py", out = dir_.path() / "editor.txt";
        std::ofstream(editor) << "import sys, time, gi\n"
                                 "gi.require_version('Gtk', '3.0')\n"
                                 "from gi.repository import Gtk, Gdk, GLib\n"
                                 "out = sys.argv[1]\n"
                                 "window = Gtk.Window(title='"
                              << t.title << R"(')
window.set_default_size(400, 200)
view = Gtk.TextView()
window.add(view)
def changed(buffer):
    with open(out, 'w') as f:
        f.write(buffer.get_text(buffer.get_start_iter(), buffer.get_end_iter(), True))
view.get_buffer().connect('changed', changed)
)" << t.on_paste << R"(
view.connect('paste-clipboard', paste)
window.connect('destroy', Gtk.main_quit)
window.show_all()
view.grab_focus()
Gtk.main()
)";
        ASSERT_TRUE(desk_.start_child("/usr/bin/python3", {editor.string(), out.string()}));
        ASSERT_TRUE(desk_.bring_to_front(t.title)) << "the editor never came to the front";
        const std::string kept = "the user's clipboard ✓";
        ASSERT_TRUE(desk_.set_clipboard(kept));

        ASSERT_TRUE(desk_.speak_held(1s)) << desk_.log();
        ASSERT_TRUE(desk_.logged(t.told_failed, 1, 60s)) << desk_.log();
        ASSERT_TRUE(desk_.logged("staging failed delivery result", 1, 60s)) << desk_.log();
        const char* shots = std::getenv("ORVANE_TEST_SHOTS");
        const std::string language = locale.substr(0, 2);
        if (!t.failed_shot.empty()) {
            EXPECT_TRUE(eventually([&] { return desk_.clipboard() == t.scripted; }, 30s)) << desk_.clipboard();
            if (shots && *shots)
                (void)desk_.picture_of_floater(fs::path(shots) / (t.failed_shot + "-" + language + ".png"));
        }
        EXPECT_TRUE(eventually([&] { return read_file_bytes(out) == t.scripted; }, 30s)) << read_file_bytes(out);
        EXPECT_TRUE(desk_.logged("[VoiceDelivery] failed delivery landed late", 1, 30s)) << desk_.log();
        EXPECT_TRUE(eventually([&] { return desk_.clipboard() == kept; }, 30s)) << desk_.clipboard();
        EXPECT_TRUE(eventually([&] { return turn() == "done"; }, 30s)) << read_file_bytes(report_path);
        std::this_thread::sleep_for(1s);  // an Enter sent late would have landed by now
        EXPECT_EQ(read_file_bytes(out), t.scripted);
        EXPECT_EQ(count_of(desk_.log(), "[VoiceDelivery] focused input confirmation sent"), 0u) << desk_.log();
        if (shots && *shots) {
            (void)desk_.picture_of_floater(fs::path(shots) / (t.landed_shot + "-" + language + ".png"));
            (void)desk_.bring_to_front("Orvane");
            std::this_thread::sleep_for(1s);
            const std::string found = desk_.run("xdotool", {"search", "--onlyvisible", "--name", "^Orvane$"});
            const std::string voice_shot = "voice-" + t.landed_shot.substr(std::string("floater-").size());
            (void)desk_.run("import", {"-window", found.substr(0, found.find('\n')),
                                       (fs::path(shots) / (voice_shot + "-" + language + ".png")).string()});
        }
    }
};

// An editor that fetches the words on the paste keys but shows them only 3 s later, answering the
// window manager's pings all along (a program under load that draws late): the paste is told as
// may not have been typed, with the words on the clipboard, and then as landed.
class LateDrawingEditor : public LateLandingDesk {};

TEST_P(LateDrawingEditor, ToldAsLandedWhenTheWordsShowLate) {
    dictate_into_late_editor({"late drawn words", "OrvaneLateEditor", R"(def got(clipboard, text):
    GLib.timeout_add(3000, lambda: view.get_buffer().insert_at_cursor(text or '') and False)
def paste(widget):
    widget.stop_emission_by_name('paste-clipboard')
    Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD).request_text(got)
)",
                              "[VoiceDelivery] paste fetched but not typed", "floater-paste-late-failed",
                              "floater-paste-landed-late"});
}

INSTANTIATE_TEST_SUITE_P(WindowProgram, LateDrawingEditor, ::testing::Values("en-US", "zh-CN"),
                         [](const auto& info) { return std::string(info.param[0] == 'e' ? "english" : "chinese"); });

// An editor under load that starts to fetch the words only 1.5 s after the paste keys (its handler
// of the keys holds its loop that long, then pastes as GTK does, asking with the keys' time): by
// then the paste was told as not typed, with the words on the clipboard; its window stays watched,
// and once it fetched the words and shows them, the paste is told as landed.
class LateFetchingEditor : public LateLandingDesk {};

TEST_P(LateFetchingEditor, ToldAsLandedWhenItFetchesAndShowsTheWordsLate) {
    dictate_into_late_editor({"late fetched words", "OrvaneLateFetcher", R"(def paste(widget):
    time.sleep(1.5)
)",
                              "[VoiceDelivery] paste not taken", "", "floater-paste-fetched-late-landed"});
}

INSTANTIATE_TEST_SUITE_P(WindowProgram, LateFetchingEditor, ::testing::Values("en-US", "zh-CN"),
                         [](const auto& info) { return std::string(info.param[0] == 'e' ? "english" : "chinese"); });

}  // namespace
}  // namespace orvane::testing
