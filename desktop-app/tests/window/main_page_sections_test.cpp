// The main page's sections in the real program, used from outside as a person would (clicks and
// keys through xdotool) while a watcher in the page reports what each section shows: a shortcut
// captured and saved, then grabbed on the display; a language-model key typed into the page that
// ends up only in the keyring; a voice turn of a signed-out user; the local data reset.

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>

#include <tuple>
#include <signal.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "desktop_apps_fixture.hpp"
#include "firmware_source.hpp"
#include "platform/environment.hpp"
#include "platform/global_hotkeys.hpp"
#include "platform/hid.hpp"
#include "platform/testing/fakes.hpp"
#include "platform/testing/bluez_mock.hpp"
#include "platform/testing/held_ports.hpp"
#include "platform/testing/pulseaudio_server.hpp"
#include "platform/testing/rx83154_simulator.hpp"
#include "platform/testing/tv_remote_simulator.hpp"
#include "platform/testing/zmk_keyboard_simulator.hpp"
#include "orvane_account/account_records.hpp"
#include "orvane_account/account_state.hpp"
#include "platform/testing/microphone.hpp"
#include "platform/testing/pulseaudio_server.hpp"
#include "program_window.hpp"
#include "quor_llm/testing/loopback_chat_server.hpp"
#include "../program/speech_and_chat_front_door.hpp"
#include "volcengine_proxy_stand_in.hpp"

namespace {
namespace fs = std::filesystem;
using namespace orvane::platform;
using namespace std::chrono_literals;
using Json = nlohmann::json;
using orvane::testing_support::eventually;
using orvane::testing_support::read_file_bytes;

constexpr const char* kVoiceActionId = "voice-input";

// The picture a section draws for the fixture desktop's editor, or null.
// An empty object until the page draws it: the sections are read before their images load.
Json fixture_editor_icon(const Json& section) {
    for (const Json& image : section.value("images", Json::array()))
        if (image.value("row", Json::object()).value("appId", "").find("fixture-editor.desktop") != std::string::npos)
            return image;
    return Json::object();
}

// In a mount namespace of its own, the folder "$1" bind-mounted read-only over itself (as a
// read-only disk would hold it), then the program "$2" in the same process.
constexpr const char* kReadOnlyMountThenRun = R"(mount --bind "$1" "$1" && mount -o remount,bind,ro "$1" && exec "$2")";

class MainPageSections : public orvane::testing_window::ProgramWindow {
protected:
    // With ORVANE_TEST_SHOTS=<folder>, the whole screen saved there as <name>.png for a person to
    // look at; nothing without it.
    void save_screen(const std::string& name) {
        const std::string shots = env_var("ORVANE_TEST_SHOTS").value_or("");
        if (shots.empty()) return;
        fs::create_directories(shots);
        (void)spawner_->run({.program = "import",
                             .args = {"-window", "root", (fs::path(shots) / (name + ".png")).string()},
                             .env_overrides = {{"DISPLAY", display_}},
                             .deadline = 30s});
    }
    // Whether this machine lets a test mount a folder read-only in a namespace of its own (root,
    // or a user namespace); where it does not, the read-only folder cannot be made here.
    bool can_mount_read_only(const fs::path& folder) {
        auto tried = spawner_->run({.program = "unshare",
                                    .args = {"-m", "sh", "-c", kReadOnlyMountThenRun, "sh", folder.string(), "true"},
                                    .deadline = 30s});
        return tried && tried->succeeded();
    }
    // Set: the program's configuration folder is read-only for it (see kReadOnlyMountThenRun).
    std::optional<fs::path> read_only_config_;

    // The program on a desktop of fixture applications (its menus, icon theme and PATH).
    void start_program_on_the_fixture_desktop() {
        const auto fixture = orvane::desktop::apps_fixture::make_desktop_apps_fixture(home_.path() / "desktop");
        start_program(false, {{"XDG_DATA_DIRS", fixture.data_home.string() + ":" + fixture.data_dirs() + ":/usr/share"},
                              {"XDG_CURRENT_DESKTOP", fixture.current_desktop},
                              {"PATH", fixture.path_variable() + ":" + env_var("PATH").value_or("")}});
    }
    void start_program(bool with_keyring = false, std::map<std::string, std::string> extra = {}) {
        auto env = app_env(home_.path());
        if (with_keyring) env["DBUS_SESSION_BUS_ADDRESS"] = env_var("DBUS_SESSION_BUS_ADDRESS").value_or("");
        // Nothing leaves the machine: the account and voice servers are a closed loopback port,
        // unless `extra` names a loopback stand-in.
        env["ORVANE_AUTH_BASE_URL"] = "http://127.0.0.1:9";
        env["ORVANE_VOICE_HTTP_BASE_URL"] = "http://127.0.0.1:9";
        env["ORVANE_VOICE_WS_BASE_URL"] = "ws://127.0.0.1:9";
        for (auto& [name, value] : extra) env[name] = value;
        env["ORVANE_SHELL_PROBE"] = report_.string();
        env["ORVANE_SHELL_PROBE_SCRIPT"] = "account";
        ProcessRequest request{.program = ORVANE_EXE, .env_overrides = env, .deadline = 600s};
        if (read_only_config_)
            request = {.program = "unshare",
                       .args = {"-m", "sh", "-c", kReadOnlyMountThenRun, "sh", read_only_config_->string(), ORVANE_EXE},
                       .env_overrides = env,
                       .deadline = 600s};
        auto app = spawner_->start(request);
        ASSERT_TRUE(app) << app.error().message();
        app_ = std::move(*app);
        std::vector<std::string> windows;
        ASSERT_TRUE(eventually([&] { return !(windows = visible_windows("Orvane")).empty(); }, 120s)) << log();
        window_ = windows.front();
        page_when([](const Json& p) { return p.contains("controls") && p["controls"].contains("nav-account"); },
                  "the side list at load");
    }

    // The account of `user` signed in with `token`, in the private keyring as the program keeps it.
    void sign_in(const std::string& user, const std::string& token) {
        const orvane::orvane_account::StoredCredential session{{user, {}, {}, {}}, token, std::nullopt};
        const std::string target = orvane::orvane_account::account_credential_target_name();
        auto stored =
            spawner_->run({.program = "secret-tool",
                           .args = {"store", "--label=" + target, "xdg:schema", "com.quor.orvane", "target", target},
                           .stdin_text = *orvane::orvane_account::write_stored_credential(session),
                           .deadline = 30s});
        ASSERT_TRUE(stored && stored->succeeded()) << (stored ? stored->stderr_text : stored.error().message());
    }

    // Signed in as `user` (the session in the keyring), with a microphone (a private PulseAudio
    // whose pipe source plays silence) and the speech service a loopback stand-in that takes
    // `token`: the program started and its Voice section shown ready for a turn. Skipped without
    // the private keyring or a PulseAudio server.
    void start_signed_in_with_a_microphone(const std::string& user, const std::string& token) {
        if (env_var("ORVANE_TEST_SECRET_BUS") != "keyring")
            GTEST_SKIP() << "needs the private gnome-keyring (ctest shell_window_main_page_keyring)";
        pulse_.emplace(home_.path() / "pulse");
        fs::create_directories(home_.path() / "pulse");
        if (auto failure = pulse_->start()) GTEST_SKIP() << "no PulseAudio server: " << *failure;
        microphone_.emplace(pulse_->fifo());
        speech_.emplace(orvane::testing::ProxyStandInOptions{.bearer_token = token});
        ASSERT_NO_FATAL_FAILURE(sign_in(user, token));
        const std::string base = "127.0.0.1:" + std::to_string(speech_->port());
        ASSERT_NO_FATAL_FAILURE(start_program(true, {{"PULSE_SERVER", pulse_->env().at("PULSE_SERVER")},
                                                     {"ORVANE_VOICE_HTTP_BASE_URL", "http://" + base},
                                                     {"ORVANE_VOICE_WS_BASE_URL", "ws://" + base}}));
        ASSERT_NO_FATAL_FAILURE(show("voice"));
        section_when(
            "voice", [](const Json& s) { return s["data"].value("readiness", "") == "ready"; }, "a voice turn ready");
    }

    // What the page shows now (an empty object before the watcher's first report).
    Json page() const {
        Json report = Json::parse(read_file_bytes(report_), nullptr, false);
        return report.is_object() && report.contains("sections") ? report["sections"] : Json::object();
    }
    // What the companion page (the pet, the floater) shows now: its words as "text".
    Json companion() const {
        Json report = Json::parse(read_file_bytes(report_), nullptr, false);
        return report.is_object() && report.contains("companion") ? report["companion"] : Json::object();
    }
    Json section(const std::string& id) const {
        const Json p = page();
        return p.contains("sections") && p["sections"].contains(id) ? p["sections"][id] : Json::object();
    }

    // A named control as the watcher last saw it; an empty object while none is shown.
    Json control(const std::string& name) const {
        const Json p = page();
        return p.contains("controls") && p["controls"].contains(name) ? p["controls"][name] : Json::object();
    }

    template <class Pred>
    Json page_when(Pred pred, const std::string& what) {
        Json seen;
        const bool met = eventually([&] { return pred(seen = page()); }, 60s);
        EXPECT_TRUE(met) << what << "; the page shows " << seen.dump() << "\n" << log();
        return seen;
    }
    template <class Pred>
    Json section_when(const std::string& id, Pred pred, const std::string& what) {
        return page_when(
            [&](const Json& p) {
                return p.contains("sections") && p["sections"].contains(id) && pred(p["sections"][id]);
            },
            what)["sections"][id];
    }

    void point_at(const std::string& control) {
        ASSERT_NO_FATAL_FAILURE(ProgramWindow::point_at(
            window_, control, [this] { return page(); }, "controls"));
    }

    // Scrolls the page with the wheel, as a person would, until `control` is inside the window
    // (a section longer than the window puts its last controls below the bottom edge).
    void scroll_into_view(const std::string& control) {
        constexpr int kLowestReachable = 800;  // the window is 860 high
        const auto y_of = [&] {
            const Json p = page();
            return p.contains("controls") && p["controls"].contains(control) ? p["controls"][control].value("y", 0) : 0;
        };
        for (int attempt = 0; attempt < 10; ++attempt) {
            const int y = y_of();
            if (y < kLowestReachable) return;
            ASSERT_NO_FATAL_FAILURE(xdotool({"mousemove", "--window", window_, "640", "400"}));
            ASSERT_NO_FATAL_FAILURE(xdotool({"click", "--repeat", "3", "5"}));
            (void)eventually([&] { return y_of() != y; }, 5s);
        }
    }

    void click(const std::string& control) {
        ASSERT_NO_FATAL_FAILURE(scroll_into_view(control));
        ASSERT_NO_FATAL_FAILURE(point_at(control));
        ASSERT_NO_FATAL_FAILURE(xdotool({"click", "1"}));
    }

    // Clicks a radio choice until the page shows it chosen: a click given while the section is
    // still laying itself out lands where the choice was a moment ago.
    void choose(const std::string& choice) {
        bool chosen = false;
        for (int attempt = 0; attempt < 6 && !chosen; ++attempt) {
            ASSERT_NO_FATAL_FAILURE(click(choice));
            chosen = eventually(
                [&] {
                    const Json p = page();
                    return p.contains("controls") && p["controls"].contains(choice) &&
                           p["controls"][choice].value("value", Json()) == Json(true);
                },
                10s);
        }
        ASSERT_TRUE(chosen) << "the choice " << choice << " was never taken: " << page().dump();
    }

    // Picks entry `index` of the list `list` as a person does, until the page shows `value`
    // chosen: the list opens on a click, the arrow keys go down to the entry and Enter takes it.
    void pick(const std::string& list, long index, const std::string& value) {
        bool picked = false;
        for (int attempt = 0; attempt < 4 && !picked; ++attempt) {
            ASSERT_NO_FATAL_FAILURE(click(list));
            std::this_thread::sleep_for(1s);  // the list's popup opens a moment after the click
            std::vector<std::string> keys{"key", "--delay", "100"};
            for (long n = 0; n < index; ++n) keys.push_back("Down");
            keys.push_back("Return");
            ASSERT_NO_FATAL_FAILURE(xdotool(keys));
            picked = eventually([&] { return control(list).value("value", Json()) == Json(value); }, 10s);
            if (!picked) {
                // Back to where it began: the popup closed and the first entry chosen again.
                ASSERT_NO_FATAL_FAILURE(xdotool({"key", "Escape"}));
            }
        }
        ASSERT_TRUE(picked) << "the list " << list << " never took " << value << ": " << page().dump();
    }

    // A terminal titled `title`, in front, that writes what it is typed into `out`.
    void start_terminal_in_front(const std::string& title, const fs::path& out) {
        auto terminal = spawner_->start({.program = "xterm",
                                         .args = {"-T", title, "-e", "sh", "-c", "exec cat > \"$0\"", out.string()},
                                         .env_overrides = {{"DISPLAY", display_}},
                                         .deadline = 600s});
        ASSERT_TRUE(terminal) << terminal.error().message();
        terminal_ = std::move(*terminal);
        std::vector<std::string> terminals;
        ASSERT_TRUE(eventually([&] { return !(terminals = visible_windows(title)).empty(); }, 60s));
        ASSERT_TRUE(eventually(
            [&] {
                (void)spawner_->run({.program = "xdotool",
                                     .args = {"windowactivate", terminals.front()},
                                     .env_overrides = {{"DISPLAY", display_}},
                                     .deadline = 10s});
                auto active = spawner_->run({.program = "xdotool",
                                             .args = {"getactivewindow"},
                                             .env_overrides = {{"DISPLAY", display_}},
                                             .deadline = 10s});
                return active && active->stdout_text.starts_with(terminals.front());
            },
            60s));
    }

    void TearDown() override {
        if (terminal_) {
            ::kill(terminal_->pid(), SIGTERM);
            (void)terminal_->wait_for(10s);
        }
        ProgramWindow::TearDown();
    }

    // Like a choice, the side list may still be laying itself out (its labels' fonts, a notice
    // above the sections): a click that found another section is given again where the entry is now.
    void show(const std::string& id) {
        bool shown = false;
        for (int attempt = 0; attempt < 6 && !shown; ++attempt) {
            ASSERT_NO_FATAL_FAILURE(click("nav-" + id));
            shown = eventually([&] { return page().value("shown", Json()) == id; }, 10s);
        }
        EXPECT_TRUE(shown) << "the section " << id << " was never shown: " << page().dump() << "\n" << log();
    }

    // Clicks into a field until it has the keyboard, then types.
    void type_into(const std::string& field, const std::string& text) {
        bool focused = false;
        for (int attempt = 0; attempt < 6 && !focused; ++attempt) {
            ASSERT_NO_FATAL_FAILURE(click(field));
            focused = eventually([&] { return page().value("focused", Json()) == field; }, 10s);
        }
        ASSERT_TRUE(focused) << "the field " << field << " never had the keyboard: " << page().dump();
        ASSERT_NO_FATAL_FAILURE(xdotool({"type", "--delay", "30", text}));
        // xdotool returns once the keys are sent; the page takes them a little later. What comes
        // next (a click on a button) must find them all in the field.
        const bool taken = eventually(
            [&] {
                const Json p = page();
                if (!p.contains("controls") || !p["controls"].contains(field)) return false;
                const Json& control = p["controls"][field];
                const Json value = control.value("value", Json());
                // A password field shows only how long its value is.
                if (value.is_boolean()) return control.value("length", 0UL) >= text.size();
                return value.is_string() && value.get<std::string>().ends_with(text);
            },
            30s);
        ASSERT_TRUE(taken) << "the field " << field << " never held " << text << ": " << page().dump();
    }

    fs::path settings_file() const { return home_.path() / "config" / "com.quor.orvane" / "settings.json"; }

    // A value of settings.json read back by another program than the one that wrote it.
    std::string settings_value(const std::string& expression) {
        auto read = spawner_->run(
            {.program = "/usr/bin/python3",
             .args = {"-c", "import json,sys; s=json.load(open(sys.argv[1])); print(json.dumps(" + expression + "))",
                      settings_file().string()},
             .deadline = 30s});
        if (!read || !read->succeeded()) return "<unreadable>";
        std::string out = read->stdout_text;
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
        return out;
    }

    std::string log() const {
        return read_file_bytes(home_.path() / "data" / "com.quor.orvane" / "logs" / "Orvane.log");
    }

    std::vector<std::string> files_holding(const std::string& text) const {
        std::vector<std::string> found;
        for (const auto& entry : fs::recursive_directory_iterator(home_.path())) {
            if (entry.is_regular_file() && read_file_bytes(entry.path()).find(text) != std::string::npos)
                found.push_back(entry.path().string());
        }
        return found;
    }

    fakes::TempDir home_;
    fs::path report_ = home_.path() / "sections-report.json";
    // Set by start_signed_in_with_a_microphone.
    std::optional<fakes::PulseAudioServer> pulse_;
    std::optional<fakes::Microphone> microphone_;
    std::optional<orvane::testing::VolcengineProxyStandIn> speech_;
    std::string window_;
    std::unique_ptr<ChildProcess> terminal_;
};

// Whether another client of the display can take `hotkey` right now (it gives it back at once).
bool free_on_display(const std::string& display, const Hotkey& hotkey) {
    auto probe = make_global_hotkeys({}, display);
    if (!probe) return false;
    if (!(*probe)->grab(hotkey)) return false;
    (*probe)->release(hotkey);
    return true;
}

// A section showing the alert `words`.
std::function<bool(const Json&)> alerting(std::string words) {
    return [words = std::move(words)](const Json& s) {
        for (const auto& alert : s.value("alerts", Json::array()))
            if (alert == words) return true;
        return false;
    };
}

const Hotkey kCtrlShiftSpace{hotkey_mod::kControl | hotkey_mod::kShift, "Space"};
const Hotkey kCtrlAltV{hotkey_mod::kControl | hotkey_mod::kAlt, "V"};
const Hotkey kCtrlAltB{hotkey_mod::kControl | hotkey_mod::kAlt, "B"};

std::string voice_shortcut_expression() {
    return std::string("[a['shortcut'] for a in s['shortcut_actions'] if a['id']=='") + kVoiceActionId + "']";
}

TEST_F(MainPageSections, ShortcutsCaptureAndSaveACombinationThatIsGrabbedAndRefuseOneTakenElsewhere) {
    ASSERT_NO_FATAL_FAILURE(start_program());
    ASSERT_TRUE(eventually([&] { return !free_on_display(display_, kCtrlShiftSpace); }, 60s))
        << "the default voice shortcut is not grabbed\n"
        << log();
    ASSERT_NO_FATAL_FAILURE(show("shortcuts"));
    const std::string capture = std::string("capture-") + kVoiceActionId;
    Json seen = section_when(
        "shortcuts", [](const Json& s) { return s["data"].value("state", "") == "saved"; }, "the shortcut list");
    EXPECT_NE(seen.value("text", "").find("Ctrl+Shift+Space"), std::string::npos) << seen;

    // Capture: while it runs the program grabs nothing, so the keys reach the page.
    ASSERT_NO_FATAL_FAILURE(click(capture));
    section_when(
        "shortcuts", [](const Json& s) { return s["data"].value("state", "") == "capturing"; }, "the capture");
    EXPECT_TRUE(eventually([&] { return free_on_display(display_, kCtrlShiftSpace); }, 30s))
        << "a capture leaves the voice shortcut grabbed";
    ASSERT_NO_FATAL_FAILURE(xdotool({"key", "ctrl+alt+v"}));
    seen = section_when(
        "shortcuts", [](const Json& s) { return s["data"].value("state", "") == "edited"; },
        "the captured combination");
    EXPECT_NE(seen.value("text", "").find("Ctrl+Alt+V"), std::string::npos) << seen;
    ASSERT_NO_FATAL_FAILURE(click("save"));
    seen = section_when(
        "shortcuts", [](const Json& s) { return s["data"].value("state", "") == "saved"; }, "the save");
    EXPECT_EQ(seen["alerts"], Json::array()) << seen;
    EXPECT_EQ(settings_value(voice_shortcut_expression()), R"(["Ctrl+Alt+V"])");
    EXPECT_TRUE(eventually([&] { return !free_on_display(display_, kCtrlAltV); }, 30s)) << "Ctrl+Alt+V is not grabbed";
    EXPECT_TRUE(free_on_display(display_, kCtrlShiftSpace)) << "the old combination is still grabbed";

    // Ctrl+Alt+B is captured, then another client takes it before the save: the save is
    // refused, the file and the grabs stay.
    ASSERT_NO_FATAL_FAILURE(click(capture));
    section_when(
        "shortcuts", [](const Json& s) { return s["data"].value("state", "") == "capturing"; }, "the capture");
    ASSERT_NO_FATAL_FAILURE(xdotool({"key", "ctrl+alt+b"}));
    section_when(
        "shortcuts", [](const Json& s) { return s["data"].value("state", "") == "edited"; }, "Ctrl+Alt+B");
    auto holder = make_global_hotkeys({}, display_);
    ASSERT_TRUE(holder);
    ASSERT_TRUE(eventually([&] { return bool((*holder)->grab(kCtrlAltB)); }, 30s)) << "Ctrl+Alt+B is not free";
    ASSERT_FALSE(free_on_display(display_, kCtrlAltB)) << "the other client does not hold Ctrl+Alt+B";
    ASSERT_NO_FATAL_FAILURE(click("save"));
    seen = section_when(
        "shortcuts", [](const Json& s) { return !s["alerts"].empty(); }, "the refusal");
    ASSERT_FALSE(seen["alerts"].empty());
    EXPECT_NE(seen["alerts"][0].dump().find("Ctrl+Alt+B"), std::string::npos) << seen;
    EXPECT_EQ(seen["data"].value("state", ""), "edited") << "the edit stays for another try";
    EXPECT_EQ(settings_value(voice_shortcut_expression()), R"(["Ctrl+Alt+V"])");
    EXPECT_TRUE(eventually([&] { return !free_on_display(display_, kCtrlAltV); }, 30s))
        << "the saved combination was let go";
}

// Under a Russian layout the key of the polish shortcut's P prints З: the Shortcuts section says
// so beside the shortcut, in the page's language (Chinese for a new install, then English once it
// is chosen), and the voice shortcut's Space, named alike under every layout, carries nothing.
// With ORVANE_TEST_SHOTS=<folder> the screen is saved there in each language.
TEST_F(MainPageSections, ShortcutsSayWhatARussianLayoutPrintsOnAShortcutsKey) {
    auto russian = spawner_->run({.program = "setxkbmap", .args = {"-display", display_, "ru"}, .deadline = 30s});
    ASSERT_TRUE(russian && russian->succeeded()) << (russian ? russian->stderr_text : russian.error().message());
    ASSERT_NO_FATAL_FAILURE(start_program());
    const auto told = [](const std::string& words) {
        return [words](const Json& s) {
            const std::string text = s.value("text", "");
            const auto at = text.find(words);
            return s["data"].value("state", "") == "saved" && at != std::string::npos &&
                   text.find(words, at + 1) == std::string::npos;
        };
    };
    ASSERT_NO_FATAL_FAILURE(show("shortcuts"));
    Json seen = section_when("shortcuts", told("在此键盘上是标有 З 的键"), "the key's label in Chinese, once");
    EXPECT_NE(seen.value("text", "").find("Ctrl+Shift+P"), std::string::npos) << seen;
    save_screen("shortcuts-key-labelled-russian-layout-zh");
    ASSERT_NO_FATAL_FAILURE(show("settings"));
    ASSERT_NO_FATAL_FAILURE(choose("locale=en"));
    page_when([](const Json& p) { return p["look"].value("lang", "") == "en"; }, "the page in English");
    ASSERT_NO_FATAL_FAILURE(show("shortcuts"));
    seen = section_when("shortcuts", told("On this keyboard, the key labelled З"), "the key's label in English, once");
    EXPECT_EQ(seen.value("text", "").find("在此键盘上"), std::string::npos) << seen;
    save_screen("shortcuts-key-labelled-russian-layout-en");
}

// No tray host is on this display, so closing only iconifies the window: the title bar's menu and
// Ctrl+Q are the ways out, and each ends the program through its exit tasks with code 0.
TEST_F(MainPageSections, QuitFromTheTitleBarMenuOrCtrlQEndsTheProgram) {
    for (const std::string way : {"menu", "ctrl+q"}) {
        SCOPED_TRACE(way);
        ASSERT_NO_FATAL_FAILURE(start_program());
        if (way == "menu") {
            ASSERT_NO_FATAL_FAILURE(click("titleMenu"));
            page_when([](const Json& p) { return p["controls"].contains("quit"); }, "the menu's Quit");
            // "Quit" or "退出", as the page's language says, with its key.
            EXPECT_TRUE(page()["controls"]["quit"].value("value", "").ends_with("Ctrl+Q"))
                << page()["controls"]["quit"];
            ASSERT_NO_FATAL_FAILURE(click("quit"));
        } else {
            ASSERT_NO_FATAL_FAILURE(xdotool({"windowactivate", "--sync", window_}));
            ASSERT_NO_FATAL_FAILURE(xdotool({"key", "--clearmodifiers", "ctrl+q"}));
        }
        const auto ended = app_->wait_for(60s);
        ASSERT_TRUE(ended) << "the program still runs\n" << log();
        EXPECT_EQ(ended->exit_code, std::optional<int>(0)) << log();
        app_.reset();
        EXPECT_TRUE(visible_windows("Orvane").empty());
        fs::remove(report_);
    }
}

TEST_F(MainPageSections, VoiceShowsTheSignInFailureOfAHeldShortcutWhileSignedOut) {
    ASSERT_NO_FATAL_FAILURE(start_program());
    ASSERT_TRUE(eventually([&] { return !free_on_display(display_, kCtrlShiftSpace); }, 60s)) << log();
    ASSERT_NO_FATAL_FAILURE(show("voice"));
    Json seen = section_when(
        "voice", [](const Json& s) { return s.value("text", "").find("语音输入需要登录账户") != std::string::npos; },
        "the signed-out pointer");
    // The engine is up, but what a turn meets is the missing account: the section says that.
    EXPECT_EQ(seen["data"].value("readiness", ""), "signed-out") << seen;
    const auto release = [&] {
        ASSERT_NO_FATAL_FAILURE(xdotool({"keyup", "space"}));
        ASSERT_NO_FATAL_FAILURE(xdotool({"keyup", "shift"}));
        ASSERT_NO_FATAL_FAILURE(xdotool({"keyup", "ctrl"}));
    };
    static const std::string failed = "[Dorvik] Failed to start voice input";
    static const std::string hidden = "[Dorvik] Persistent companion enabled; routed floater hide to Pet drawer";
    static const std::string let_go = "[Shortcut] Voice floater lifecycle dismissed";
    ASSERT_NO_FATAL_FAILURE(xdotool({"keydown", "ctrl+shift+space"}));
    // Told while the shortcut is still down.
    seen = section_when(
        "voice", [](const Json& s) { return s["data"].value("turn", "") == "error"; }, "the failed turn");
    // The turn's own failure text: the recognition settings cannot be built without a session.
    ASSERT_EQ(seen["alerts"].size(), 1u) << seen;
    const std::string failure = seen["alerts"][0].get<std::string>();
    EXPECT_NE(failure.find("Failed to build ASR config"), std::string::npos) << failure;
    EXPECT_NE(failure.find("登录"), std::string::npos) << "not the sign-in failure: " << failure;
    EXPECT_NE(seen.value("text", "").find("本次语音输入失败"), std::string::npos) << seen;
    save_screen("h110-floater-signed-out");
    ASSERT_NO_FATAL_FAILURE(release());
    // The start freed the voice process at once: a hold right after, with the failure still on
    // the floater, starts again (and fails again, signed out as the user still is).
    ASSERT_NO_FATAL_FAILURE(xdotool({"keydown", "ctrl+shift+space"}));
    EXPECT_TRUE(eventually(
        [&] {
            const std::string now = log();
            const auto first = now.find(failed);
            return first != std::string::npos && now.find(failed, first + 1) != std::string::npos;
        },
        60s))
        << log();
    ASSERT_NO_FATAL_FAILURE(release());
    // The floater kept the failure until its page let it go (a few seconds on): after the first
    // failure, the floater is first hidden by the page's dismissal, never by the start itself.
    ASSERT_TRUE(eventually(
        [&] {
            const std::string now = log();
            return now.find(hidden, now.find(failed)) != std::string::npos;
        },
        60s))
        << log();
    const std::string after = log().substr(log().find(failed));
    ASSERT_NE(after.find(let_go), std::string::npos) << after;
    EXPECT_LT(after.find(let_go), after.find(hidden)) << after;
}

// Signed in (the session in the keyring), with a microphone (a private PulseAudio whose pipe source
// plays silence) and the speech service a loopback stand-in: Dictate starts a turn, the button
// becomes Stop while the turn records, and Stop ends the turn, which reaches the speech service
// and comes back to Dictate.
TEST_F(MainPageSections, VoiceDictateBecomesStopWhileATurnRunsAndStopEndsTheTurn) {
    const std::string token = "window-stop-token";
    ASSERT_NO_FATAL_FAILURE(start_signed_in_with_a_microphone("u-stop", token));
    if (IsSkipped()) return;
    auto& speech = *speech_;
    ASSERT_TRUE(page()["controls"].contains("launch-voice_input")) << page().dump();
    EXPECT_FALSE(page()["controls"].contains("stopVoice"));

    ASSERT_NO_FATAL_FAILURE(click("launch-voice_input"));
    page_when(
        [](const Json& p) {
            return p["sections"]["voice"]["data"].value("turn", "") == "recording" &&
                   p["controls"].contains("stopVoice");
        },
        "Stop while the turn records");
    EXPECT_FALSE(page()["controls"].contains("launch-voice_input")) << "Dictate stays while the turn runs";

    ASSERT_NO_FATAL_FAILURE(click("stopVoice"));
    const Json ended = page_when(
        [](const Json& p) {
            const std::string turn = p["sections"]["voice"]["data"].value("turn", "");
            return (turn == "done" || turn == "no-result" || turn == "error") &&
                   p["controls"].contains("launch-voice_input");
        },
        "the turn ended by Stop");
    // Silence recognised: the turn ends with nothing to type, not with a failure.
    EXPECT_NE(ended["sections"]["voice"]["data"].value("turn", ""), "error") << ended["sections"]["voice"].dump();
    EXPECT_FALSE(ended["controls"].contains("stopVoice"));
    ASSERT_FALSE(speech.turns().empty()) << "the turn never reached the speech service\n" << log();
    EXPECT_EQ(speech.turns().back().authorization, "Bearer " + token);
    EXPECT_GT(speech.turns().back().audio_bytes, 0u);
}

// Signed in, a hold of the voice shortcut opens the floater listening, drawn and in the page's
// language: Chinese on a new install, English once chosen in Settings. With ORVANE_TEST_SHOTS the
// screen is saved in each language at the start of the hold.
TEST_F(MainPageSections, AHoldWhileSignedInOpensTheFloaterListeningInThePagesLanguage) {
    ASSERT_NO_FATAL_FAILURE(start_signed_in_with_a_microphone("u-listening", "window-listening-token"));
    if (IsSkipped()) return;
    ASSERT_TRUE(eventually([&] { return log().find("shortcut=Ctrl+Shift+Space") != std::string::npos; }, 60s)) << log();
    static const std::string recording = "[VoiceInput] Recording started";
    const auto recordings = [&] {
        const std::string text = log();
        std::size_t n = 0;
        for (auto at = text.find(recording); at != std::string::npos; at = text.find(recording, at + 1)) ++n;
        return n;
    };
    const auto hold = [&](const std::string& listening, const std::string& language) {
        SCOPED_TRACE(language);
        const std::size_t before = recordings();
        ASSERT_NO_FATAL_FAILURE(xdotool({"keydown", "ctrl+shift+space"}));
        EXPECT_TRUE(eventually([&] { return recordings() > before; }, 60s)) << log();
        Json seen;
        EXPECT_TRUE(eventually(
            [&] { return (seen = companion()).value("text", "").find(listening) != std::string::npos; }, 30s))
            << seen.dump();
        std::this_thread::sleep_for(500ms);  // the floater drawn where it opened
        save_screen("item9-floater-listening-" + language);
        ASSERT_NO_FATAL_FAILURE(xdotool({"keyup", "space"}));
        ASSERT_NO_FATAL_FAILURE(xdotool({"keyup", "shift"}));
        ASSERT_NO_FATAL_FAILURE(xdotool({"keyup", "ctrl"}));
        // Silence heard: the turn ends with nothing to type, and the Voice section offers the next.
        page_when([](const Json& p) { return p["controls"].contains("launch-voice_input"); }, "the turn ended");
    };
    ASSERT_NO_FATAL_FAILURE(hold("正在聆听…", "zh"));
    ASSERT_NO_FATAL_FAILURE(show("settings"));
    ASSERT_NO_FATAL_FAILURE(choose("locale=en"));
    page_when([](const Json& p) { return p["look"].value("lang", "") == "en"; }, "the page in English");
    ASSERT_NO_FATAL_FAILURE(show("voice"));
    ASSERT_NO_FATAL_FAILURE(hold("Listening…", "en"));
}

// While a polished result waits on the floater, the Voice section's Dictate button records nothing,
// as a tap of a configured voice shortcut would not: the floater is told at once, above the waiting
// result, that nothing was recorded. The Voice section goes on showing the result that waits, the
// notice passing beside it, and after a few seconds that result alone.
TEST_F(MainPageSections, ALauncherTapWhileAResultWaitsIsToldOnTheFloater) {
    if (env_var("ORVANE_TEST_SECRET_BUS") != "keyring")
        GTEST_SKIP() << "needs the private gnome-keyring (ctest shell_window_main_page_keyring)";
    fakes::PulseAudioServer pulse(home_.path() / "pulse");
    fs::create_directories(home_.path() / "pulse");
    if (auto failure = pulse.start()) GTEST_SKIP() << "no PulseAudio server: " << *failure;
    fakes::Microphone microphone(pulse.fifo());
    const std::string token = "window-launcher-token";
    orvane::testing::VolcengineProxyStandIn speech({.bearer_token = token, .scripted_text = "zephyr quokka"});
    quor::llm::testing::LoopbackChatServer model([](const auto&, auto& reply) {
        quor::llm::testing::stream_lines(reply, "text/event-stream",
                                         quor::llm::testing::openai_sse_answer({"Polished ", "zephyr"}));
    });
    orvane::testing::SpeechAndChatFrontDoor front(speech.port(), model.port());
    ASSERT_NO_FATAL_FAILURE(sign_in("u-launcher", token));
    // One held polish shortcut, whose result waits on the floater for the user.
    const fs::path settings = home_.path() / "config" / "com.quor.orvane" / "settings.json";
    fs::create_directories(settings.parent_path());
    std::ofstream(settings) << R"({"locale":"en-US","shortcut_actions":[{"id":"polish-launcher",)"
                               R"("shortcut":"Ctrl+Shift+Space","activationMode":"long_press",)"
                               R"("steps":[{"type":"voice_input","templateId":"voice_input_cleanup"}]}]})";

    const std::string base = "127.0.0.1:" + std::to_string(front.port());
    ASSERT_NO_FATAL_FAILURE(start_program(true, {{"PULSE_SERVER", pulse.env().at("PULSE_SERVER")},
                                                 {"ORVANE_VOICE_HTTP_BASE_URL", "http://" + base},
                                                 {"ORVANE_VOICE_WS_BASE_URL", "ws://" + base}}));
    ASSERT_NO_FATAL_FAILURE(show("voice"));
    section_when(
        "voice", [](const Json& s) { return s["data"].value("readiness", "") == "ready"; }, "a voice turn ready");
    ASSERT_TRUE(eventually([&] { return log().find("shortcut=Ctrl+Shift+Space") != std::string::npos; }, 60s)) << log();

    static const std::string recording = "[VoiceInput] Recording started";
    ASSERT_NO_FATAL_FAILURE(xdotool({"keydown", "ctrl+shift+space"}));
    ASSERT_TRUE(eventually([&] { return log().find(recording) != std::string::npos; }, 60s)) << log();
    microphone.play(std::string(2 * 48000 * 2 * 2, '\0'));
    EXPECT_TRUE(microphone.played());
    ASSERT_NO_FATAL_FAILURE(xdotool({"keyup", "ctrl+shift+space"}));
    ASSERT_TRUE(eventually(
        [&] { return log().find("[Dorvik] Shortcut polish result awaiting confirmation") != std::string::npos; }, 180s))
        << log();
    const std::size_t turns = speech.turns().size();

    // The turn has ended on the page; Dictate is offered again.
    page_when(
        [](const Json& p) {
            return p["controls"].contains("launch-voice_input") &&
                   !p["controls"]["launch-voice_input"].value("disabled", true);
        },
        "Dictate offered while the result waits");
    ASSERT_NO_FATAL_FAILURE(click("launch-voice_input"));
    static const std::string kept =
        "[Shortcut] Start kept by the waiting result action_id=launcher-voice-input gesture=tap";
    ASSERT_TRUE(eventually([&] { return log().find(kept) != std::string::npos; }, 60s)) << log();
    const std::string seen = log();
    const std::string line = seen.substr(seen.find(kept), seen.find('\n', seen.find(kept)) - seen.find(kept));
    EXPECT_NE(line.find(" told=yes"), std::string::npos) << line;
    const auto waits = [](const Json& s) {
        return s["data"].value("turn", "") == "waiting" &&
               s.value("text", "").find("Polished zephyr") != std::string::npos;
    };
    const std::string notice = "Nothing was recorded: a result waits on the floater";
    section_when(
        "voice", [&](const Json& s) { return waits(s) && s.value("text", "").find(notice) != std::string::npos; },
        "the waiting result with the notice beside it");
    const Json passed = section_when(
        "voice", [&](const Json& s) { return s.value("text", "").find(notice) == std::string::npos; },
        "the notice gone");
    EXPECT_TRUE(waits(passed)) << passed.dump();
    // Nothing was recorded.
    std::this_thread::sleep_for(2s);
    const std::string after = log();
    std::size_t recorded = 0;
    for (auto at = after.find(recording); at != std::string::npos; at = after.find(recording, at + 1)) ++recorded;
    EXPECT_EQ(recorded, 1u) << after;
    EXPECT_EQ(speech.turns().size(), turns);
}

// Sections whose words came from the page texts late follow the Language choice like the rest: a
// new install reads them in Chinese, and after English is chosen in Settings in English. With
// ORVANE_TEST_SHOTS=<folder> the window is saved there in each language as
// section-<id>-<language>.png, for a person to look at.
TEST_F(MainPageSections, LateConvertedSectionsFollowTheLanguageChoice) {
    ASSERT_NO_FATAL_FAILURE(start_program());
    struct Shown {
        const char* section;
        const char* zh;
        const char* en;
    };
    const Shown shown[] = {
        {"devices", "语音键盘", "Voice keyboard"},
        {"local-data", "清除本地数据", "Clear local data"},
        // The vocabulary is part of the Memory section.
        {"memory", "保存词汇表", "Save the vocabulary"},
    };
    const std::string shots = env_var("ORVANE_TEST_SHOTS").value_or("");
    const auto look = [&](const std::string& language) {
        for (const Shown& each : shown) {
            SCOPED_TRACE(std::string(each.section) + " " + language);
            const std::string want = language == "zh" ? each.zh : each.en;
            const std::string other = language == "zh" ? each.en : each.zh;
            ASSERT_NO_FATAL_FAILURE(show(each.section));
            const Json seen = section_when(
                each.section, [&](const Json& s) { return s.value("text", "").find(want) != std::string::npos; },
                "the section in " + language);
            EXPECT_EQ(seen.value("text", "").find(other), std::string::npos) << seen;
            if (each.section == std::string("local-data")) {
                ASSERT_NO_FATAL_FAILURE(click("clearLocalData"));
                section_when(
                    "local-data", [](const Json& s) { return s["data"].value("state", "") == "confirming"; },
                    "the confirmation");
            }
            if (!shots.empty()) {
                fs::create_directories(shots);
                const fs::path file =
                    fs::path(shots) / ("section-" + std::string(each.section) + "-" + language + ".png");
                auto saved = spawner_->run({.program = "import",
                                            .args = {"-window", window_, file.string()},
                                            .env_overrides = {{"DISPLAY", display_}},
                                            .deadline = 30s});
                EXPECT_TRUE(saved && saved->succeeded()) << file;
            }
            if (each.section == std::string("local-data")) {
                ASSERT_NO_FATAL_FAILURE(click("cancelClear"));
            }
        }
    };
    ASSERT_NO_FATAL_FAILURE(look("zh"));
    ASSERT_NO_FATAL_FAILURE(show("settings"));
    ASSERT_NO_FATAL_FAILURE(choose("locale=en"));
    page_when([](const Json& p) { return p["look"].value("lang", "") == "en"; }, "the page in English");
    ASSERT_NO_FATAL_FAILURE(look("en"));
}

// The section lists the built-in keyflows over "/rpc"; listing them writes nothing.
TEST_F(MainPageSections, KeyflowsListsTheBuiltInKeyflows) {
    ASSERT_NO_FATAL_FAILURE(start_program());
    ASSERT_NO_FATAL_FAILURE(show("keyflows"));
    const Json seen = section_when(
        "keyflows", [](const Json& s) { return s.value("text", "").find("AI 状态 /status") != std::string::npos; },
        "the built-in keyflows");
    EXPECT_TRUE(seen["alerts"].empty()) << seen;
    // The page's language, Chinese, names every built-in keyflow in its words: no English "Agent".
    EXPECT_NE(seen.value("text", "").find("Codex 截图发给代理"), std::string::npos) << seen;
    EXPECT_EQ(seen.value("text", "").find("Agent"), std::string::npos) << seen;
    save_screen("keyflows-built-in-zh");
    EXPECT_EQ(settings_value("'keyflows' in s"), "false");
}

// The Apps section lists the applications of a fixture desktop, in the inventory's order, and none
// of the entries a menu would not show.
TEST_F(MainPageSections, AppsListsTheDesktopsApplications) {
    ASSERT_NO_FATAL_FAILURE(start_program_on_the_fixture_desktop());
    ASSERT_NO_FATAL_FAILURE(show("apps"));
    const Json seen = section_when(
        "apps", [](const Json& s) { return s["data"].value("state", "") == "ready"; }, "the listed apps");
    const std::string text = seen.value("text", "");
    std::size_t at = 0;
    for (const auto& [name, id] : orvane::desktop::apps_fixture::fixture_expected_listing()) {
        const auto found = text.find(name + " (", at);
        ASSERT_NE(found, std::string::npos) << name << " not after the ones before it in: " << text;
        at = found;
    }
    for (const char* gone :
         {"Console Tool", "Menu Helper", "KDE Only", "Needs Missing", "Uninstall Editor", "Viewer Pro Suite", "A Link"})
        EXPECT_EQ(text.find(gone), std::string::npos) << gone << " listed in: " << text;
    EXPECT_TRUE(seen["alerts"].empty()) << seen;
}

// The Apps section draws the fixture editor's icon: the page resolves it through the command, and
// the page origin serves the cached PNG, which the policy lets the page load.
TEST_F(MainPageSections, AppsDrawsTheIconsTheCacheServes) {
    ASSERT_NO_FATAL_FAILURE(start_program_on_the_fixture_desktop());
    ASSERT_NO_FATAL_FAILURE(show("apps"));
    const Json seen = section_when(
        "apps", [&](const Json& s) { return fixture_editor_icon(s).value("naturalWidth", 0) > 0; },
        "the editor's icon");
    const Json icon = fixture_editor_icon(seen);
    EXPECT_EQ(icon.value("naturalWidth", 0), 32) << icon;
    const std::string src = icon.value("src", "");
    ASSERT_TRUE(src.starts_with("/keyflow-app-icons/windows-icon-")) << icon;
    EXPECT_TRUE(fs::is_regular_file(home_.path() / "cache" / "com.quor.orvane" / src.substr(1))) << src;
    // The beta application has no icon: it keeps its initial, and no picture is drawn for it.
    for (const Json& image : seen["images"])
        EXPECT_EQ(image["row"].value("appId", "").find("fixture-beta.desktop"), std::string::npos) << image;
    EXPECT_TRUE(seen["alerts"].empty()) << seen;
}

// The keyflow editor's application picker draws the fixture editor's icon from the cache, and
// picking the editor adds a step that wakes it to the steps being written.
TEST_F(MainPageSections, KeyflowsPickerDrawsTheIconAndPutsThePickedAppIntoTheSteps) {
    ASSERT_NO_FATAL_FAILURE(start_program_on_the_fixture_desktop());
    ASSERT_NO_FATAL_FAILURE(show("keyflows"));
    const Json seen = section_when(
        "keyflows", [&](const Json& s) { return fixture_editor_icon(s).value("naturalWidth", 0) > 0; },
        "the editor's icon");
    const Json icon = fixture_editor_icon(seen);
    EXPECT_TRUE(icon.value("src", "").starts_with("/keyflow-app-icons/windows-icon-")) << icon;
    const std::string app_id = icon["row"].value("appId", "");

    ASSERT_NO_FATAL_FAILURE(click("keyflowApp-" + app_id));
    const auto wake_step = [](const Json& p) -> Json {
        if (!p.contains("controls") || !p["controls"].contains("keyflowSteps")) return Json();
        const Json steps = Json::parse(p["controls"]["keyflowSteps"].value("value", ""), nullptr, false);
        if (!steps.is_array() || steps.empty() || steps.back().value("type", "") != "wake_app") return Json();
        return steps.back();
    };
    const Json after = page_when([&](const Json& p) { return !wake_step(p).is_null(); }, "the wake step");
    const Json step = wake_step(after);
    EXPECT_NE(step["app"].value("windowsAppUserModelId", "").find("fixture-editor.desktop"), std::string::npos) << step;
    EXPECT_TRUE(section("keyflows")["alerts"].empty()) << section("keyflows");
}

TEST_F(MainPageSections, LocalDataIsRemovedOnlyAfterConfirmationAndTheReportIsShown) {
    const bool keyring = env_var("ORVANE_TEST_SECRET_BUS") == "keyring";
    ASSERT_NO_FATAL_FAILURE(start_program(keyring));
    ASSERT_TRUE(eventually([&] { return fs::exists(settings_file()); }, 60s)) << "no settings.json\n" << log();
    ASSERT_NO_FATAL_FAILURE(show("local-data"));
    ASSERT_NO_FATAL_FAILURE(click("clearLocalData"));
    Json seen = section_when(
        "local-data", [](const Json& s) { return s["data"].value("state", "") == "confirming"; }, "the confirmation");
    EXPECT_NE(seen.value("text", "").find("你的账户仍保持登录。"), std::string::npos) << seen;
    ASSERT_NO_FATAL_FAILURE(click("cancelClear"));
    section_when(
        "local-data", [](const Json& s) { return s["data"].value("state", "") == "idle"; }, "the cancel");
    EXPECT_TRUE(fs::exists(settings_file())) << "a cancel removed settings.json";

    ASSERT_NO_FATAL_FAILURE(click("clearLocalData"));
    section_when(
        "local-data", [](const Json& s) { return s["data"].value("state", "") == "confirming"; }, "again");
    ASSERT_NO_FATAL_FAILURE(click("confirmClear"));
    seen = section_when(
        "local-data",
        [](const Json& s) {
            const std::string state = s["data"].value("state", "");
            return state == "cleared" || state == "failed";
        },
        "the report");
    if (keyring) {
        ASSERT_EQ(seen["data"].value("state", ""), "cleared") << seen;
        EXPECT_NE(seen.value("text", "").find("settings.json"), std::string::npos) << seen;
    } else {
        // Without a keyring the keys cannot be deleted: the reset runs to its end all the same,
        // and the page shows the failures.
        ASSERT_EQ(seen["data"].value("state", ""), "failed") << seen;
        ASSERT_EQ(seen["alerts"].size(), 1u) << seen;
        EXPECT_NE(seen["alerts"][0].get<std::string>().find("delete secret llm-profile:"), std::string::npos) << seen;
    }
    EXPECT_FALSE(fs::exists(settings_file())) << "settings.json is still there";
}

TEST_F(MainPageSections, LanguageModelKeyGoesIntoTheKeyringAndThePageShowsOnlyTheMask) {
    if (env_var("ORVANE_TEST_SECRET_BUS") != "keyring")
        GTEST_SKIP() << "needs the private gnome-keyring (ctest shell_window_main_page_keyring)";
    constexpr const char* kKey = "sk-typed-into-the-page-4711";
    ASSERT_NO_FATAL_FAILURE(start_program(true));
    ASSERT_NO_FATAL_FAILURE(show("llm"));
    section_when(
        "llm", [](const Json& s) { return s["data"].value("state", "") == "loaded"; }, "the configuration");
    ASSERT_NO_FATAL_FAILURE(choose("provider=openai"));
    page_when([](const Json& p) { return p["controls"].contains("apiKey"); }, "the key field");
    ASSERT_NO_FATAL_FAILURE(type_into("apiKey", kKey));
    // Every keystroke arrives before the save: on a busy machine the typing outruns the page.
    page_when([&](const Json& p) { return p["controls"]["apiKey"].value("length", 0u) == std::strlen(kKey); },
              "the typed key");
    ASSERT_NO_FATAL_FAILURE(click("saveLlm"));
    Json seen = section_when(
        "llm", [](const Json& s) { return s["data"].value("key", "") == "stored"; }, "the stored key");
    EXPECT_EQ(seen["alerts"], Json::array()) << seen;
    EXPECT_NE(seen.value("text", "").find("已保存密钥：********"), std::string::npos) << seen;
    EXPECT_EQ(page()["controls"]["apiKey"].value("value", true), false) << "the key field holds a key after the save";

    auto found =
        spawner_->run({.program = "secret-tool", .args = {"lookup", "target", "llm-profile:openai"}, .deadline = 30s});
    ASSERT_TRUE(found && found->succeeded());
    EXPECT_EQ(found->stdout_text, kKey);
    EXPECT_EQ(settings_value("[p['apiKey'] for p in s['llm_config']['providers'] if p['id']=='openai']"), R"([""])");
    EXPECT_EQ(files_holding(kKey), std::vector<std::string>());
}

// The Settings section reads and sets over the local API at the address it was given, and offers
// the sound server's sources by their descriptions: the one chosen from the list is stored by its
// name.
TEST_F(MainPageSections, SettingsReadAndSetOverTheLocalApiAtTheAddressThePageWasGiven) {
    fs::create_directories(home_.path() / "pulse");
    fakes::PulseAudioServer pulse(home_.path() / "pulse");
    if (auto failure = pulse.start()) FAIL() << *failure;
    ASSERT_TRUE(pulse.run("pactl", {"load-module", "module-null-sink", "sink_name=desk_speakers",
                                    "sink_properties='device.description=\"Desk Speakers\"'"}));
    // Ten neighbouring ports held here, so the program's local API has to take one the system picks.
    orvane::testing_ports::HeldLoopbackPorts held;
    ASSERT_TRUE(held.hold(10));
    const std::uint16_t first = held.first();
    ASSERT_NO_FATAL_FAILURE(start_program(
        false, {{"ORVANE_LOCAL_API_PORT", std::to_string(first)}, {"PULSE_SERVER", pulse.env().at("PULSE_SERVER")}}));
    ASSERT_NO_FATAL_FAILURE(show("settings"));
    Json seen = section_when(
        "settings", [](const Json& s) { return s["data"].value("theme", "") == "dark"; }, "the stored theme");
    EXPECT_EQ(seen["data"].value("microphone", ""), "automatic") << seen;

    // The list holds Automatic first, then each source by the description the server gives it; a
    // monitor is marked as the playback of an output, in the page's language.
    const std::string desk_speakers_monitor =
        "Monitor of Desk Speakers\uff08\u8f93\u51fa\u7684\u56de\u653e\uff0c\u4e0d\u662f\u9ea6\u514b\u98ce\uff09";
    const Json listed = page_when(
        [](const Json& p) {
            return p["controls"].contains("microphoneDevice") &&
                   p["controls"]["microphoneDevice"].value("options", Json::array()).size() >= 3;
        },
        "the listed microphones");
    const Json options = listed["controls"]["microphoneDevice"]["options"];
    EXPECT_EQ(options[0], (Json{{"value", ""}, {"text", "自动"}})) << options;
    EXPECT_NE(std::find(options.begin(), options.end(),
                        Json{{"value", "desk_speakers.monitor"}, {"text", desk_speakers_monitor}}),
              options.end())
        << options;
    EXPECT_TRUE(section("settings")["alerts"].empty()) << section("settings");

    const auto wanted = std::find(options.begin(), options.end(),
                                  Json{{"value", "desk_speakers.monitor"}, {"text", desk_speakers_monitor}});
    ASSERT_NE(wanted, options.end());
    ASSERT_NO_FATAL_FAILURE(pick("microphoneDevice", std::distance(options.begin(), wanted), "desk_speakers.monitor"));
    ASSERT_NO_FATAL_FAILURE(click("saveMicrophone"));
    seen = section_when(
        "settings", [](const Json& s) { return s["data"].value("microphone", "") == "system"; },
        "the saved microphone");
    EXPECT_NE(seen.value("text", "").find("Monitor of Desk Speakers (desk_speakers.monitor)"), std::string::npos)
        << seen;
    EXPECT_EQ(settings_value("s['preferred_audio_input']['type']"), "\"system\"");
    EXPECT_EQ(settings_value("s['preferred_audio_input']['deviceId']"), "\"desk_speakers.monitor\"");
    EXPECT_EQ(settings_value("s['preferred_audio_input']['label']"), "\"Monitor of Desk Speakers\"");
    // The page reached none of the held ports: the program said which one it listens on.
    EXPECT_NE(log().find("[LocalApi] bind failed addr=127.0.0.1:" + std::to_string(first)), std::string::npos);
}

// Without a sound server the section says so, and Automatic is still there to choose.
TEST_F(MainPageSections, SettingsSaysWhenTheSystemsMicrophonesCannotBeListed) {
    ASSERT_NO_FATAL_FAILURE(start_program(false, {{"PULSE_SERVER", "unix:" + (home_.path() / "no-pulse").string()}}));
    ASSERT_NO_FATAL_FAILURE(show("settings"));
    Json seen = section_when(
        "settings", [](const Json& s) { return !s["alerts"].empty(); }, "the listing's failure");
    ASSERT_EQ(seen["alerts"].size(), 1u) << seen;
    EXPECT_NE(seen["alerts"][0].get<std::string>().find("the audio server is unreachable"), std::string::npos) << seen;
    EXPECT_EQ(page()["controls"]["microphoneDevice"].value("options", Json::array()),
              (Json::array({{{"value", ""}, {"text", "自动"}}})));
}

// The mean of a CSS colour's red, green and blue ("rgb(18, 18, 18)" is 18), or -1.
int css_brightness(const std::string& colour) {
    int r = 0, g = 0, b = 0;
    if (std::sscanf(colour.c_str(), "rgb(%d, %d, %d", &r, &g, &b) != 3) return -1;
    return (r + g + b) / 3;
}

// The theme chosen in Settings recolours the whole page at once, is stored, and holds from the
// next start on.
TEST_F(MainPageSections, TheThemeChosenInSettingsRecoloursThePageAtOnceAndFromTheNextStart) {
    const auto look_is = [](const std::string& theme, bool light) {
        return [theme, light](const Json& p) {
            if (!p.contains("look") || !p["look"]["theme"].is_string()) return false;
            const int shade = css_brightness(p["look"].value("background", ""));
            return p["look"]["theme"] == theme && (light ? shade > 200 : shade >= 0 && shade < 50);
        };
    };
    ASSERT_NO_FATAL_FAILURE(start_program());
    page_when(look_is("dark", false), "the dark page at the first start");
    ASSERT_NO_FATAL_FAILURE(show("settings"));
    ASSERT_NO_FATAL_FAILURE(choose("theme=light"));
    page_when(look_is("light", true), "the light page");
    EXPECT_EQ(settings_value("s['theme']"), "\"light\"");

    app_->kill();
    ASSERT_TRUE(app_->wait_for(30s)) << "the program did not end";
    app_.reset();
    fs::remove(report_);
    ASSERT_NO_FATAL_FAILURE(start_program());
    page_when(look_is("light", true), "the light page at the next start");
    ASSERT_NO_FATAL_FAILURE(show("settings"));
    ASSERT_NO_FATAL_FAILURE(choose("theme=dark"));
    page_when(look_is("dark", false), "the dark page again");
}

// A fresh program speaks Chinese, as its tray does; English chosen in Settings relabels the page
// at once and is stored.
TEST_F(MainPageSections, TheLanguageChosenInSettingsRelabelsThePage) {
    ASSERT_NO_FATAL_FAILURE(start_program());
    const auto nav_says = [](const std::string& words) {
        return [words](const Json& p) { return p["controls"]["nav-settings"].value("value", "") == words; };
    };
    page_when(nav_says("设置"), "the Chinese side list");
    ASSERT_NO_FATAL_FAILURE(show("settings"));
    ASSERT_NO_FATAL_FAILURE(choose("locale=en"));
    const Json seen = page_when(nav_says("Settings"), "the English side list");
    EXPECT_EQ(seen["look"].value("lang", ""), "en");
    EXPECT_EQ(settings_value("s['locale']"), "\"en\"");
}

// Another program sets the language over the local API: the open page follows at once.
TEST_F(MainPageSections, ALanguageSetOverTheLocalApiReachesTheOpenPage) {
    std::uint16_t port = 0;
    {
        orvane::testing_ports::HeldLoopbackPorts free_port;
        ASSERT_TRUE(free_port.hold(1));
        port = free_port.first();
    }
    ASSERT_NO_FATAL_FAILURE(start_program(false, {{"ORVANE_LOCAL_API_PORT", std::to_string(port)}}));
    const auto nav_says = [](const std::string& words) {
        return [words](const Json& p) { return p["controls"]["nav-settings"].value("value", "") == words; };
    };
    page_when(nav_says("设置"), "the Chinese side list");
    for (const auto& [asked, words, lang] :
         {std::tuple{"en-US", "Settings", "en"}, std::tuple{"zh-CN", "设置", "zh-CN"}}) {
        SCOPED_TRACE(asked);
        auto set = spawner_->run({.program = "/usr/bin/curl",
                                  .args = {"-sS", "-X", "POST", "-H", "content-type: application/json", "--data",
                                           std::string(R"({"json":{"locale":")") + asked + R"("}})",
                                           "http://127.0.0.1:" + std::to_string(port) + "/rpc/appSettings/setLocale"},
                                  .deadline = 30s});
        ASSERT_TRUE(set && set->succeeded()) << (set ? set->stdout_text : set.error().message()) << log();
        const Json seen = page_when(nav_says(words), "the side list in the language set over the local API");
        EXPECT_EQ(seen["look"].value("lang", ""), lang);
    }
}

// A settings file with a syntax error and a database that is not one: the page tells each above
// every section, naming the kept file and the folder, and the database's own reason.
TEST_F(MainPageSections, DamagedSettingsAndDatabaseAreToldOnTheMainPage) {
    const fs::path config = home_.path() / "config" / "com.quor.orvane";
    fs::create_directories(config);
    std::ofstream(config / "settings.json") << R"({"theme": "light", "locale": )";
    std::ofstream(config / "dorvik.db") << std::string(8192, 'x');
    ASSERT_NO_FATAL_FAILURE(start_program());
    const Json seen = page_when(
        [](const Json& p) {
            if (!p.contains("notices")) return false;
            bool settings = false, database = false;
            for (const auto& n : p["notices"]) {
                settings = settings || n.value("kind", "").starts_with("settings_");
                database = database || n.value("kind", "") == "database_unavailable";
            }
            return settings && database;
        },
        "both notices");
    std::string kept;
    for (const auto& entry : fs::directory_iterator(config)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("settings.json.corrupt-")) kept = name;
    }
    for (const auto& n : seen["notices"]) {
        const std::string text = n.value("text", "");
        EXPECT_NE(text.find(config.string()), std::string::npos) << "the folder is not named: " << text;
        if (n.value("kind", "") == "settings_moved_aside") {
            ASSERT_FALSE(kept.empty()) << "no kept file beside settings.json";
            EXPECT_NE(text.find(kept), std::string::npos) << "the kept file is not named: " << text;
        }
        if (n.value("kind", "") == "database_unavailable") {
            EXPECT_NE(text.find("dorvik.db"), std::string::npos) << text;
            EXPECT_NE(text.find("connect sqlite db: "), std::string::npos) << "no reason: " << text;
        }
    }
}

// A configuration folder the program cannot write, its files sound: the notice names the folder
// and says it cannot be written (never that its database should be moved), and a save the folder
// refuses is told in the Chinese page's own words, naming the folder.
TEST_F(MainPageSections, AReadOnlyConfigFolderIsToldByItsNameAndASaveNamesItInThePageLanguage) {
    const fs::path config = home_.path() / "config" / "com.quor.orvane";
    fs::create_directories(config);
    std::ofstream(config / "settings.json") << R"({"locale": "zh-CN", "theme": "dark"})";
    std::ofstream(config / "dorvik.db");  // an empty file is a sound, empty database
    if (!can_mount_read_only(config)) GTEST_SKIP() << "no read-only bind mount in a mount namespace here";
    read_only_config_ = config;
    ASSERT_NO_FATAL_FAILURE(start_program());
    // The page draws in English until the Settings section has read the stored language, so the
    // notice is awaited in the page's Chinese.
    const Json seen = page_when(
        [](const Json& p) {
            if (!p.contains("notices")) return false;
            for (const auto& n : p["notices"])
                if (n.value("kind", "") == "folder_not_writable" &&
                    n.value("text", "").find("无法写入") != std::string::npos)
                    return true;
            return false;
        },
        "the folder notice in the page's Chinese");
    ASSERT_EQ(seen["notices"].size(), 1u) << seen["notices"].dump();
    const std::string told = seen["notices"][0].value("text", "");
    EXPECT_NE(told.find("文件夹 " + config.string() + " 无法写入"), std::string::npos) << told;
    EXPECT_EQ(told.find("移出"), std::string::npos) << "the notice tells the user to move a sound file: " << told;

    ASSERT_NO_FATAL_FAILURE(show("settings"));
    ASSERT_NO_FATAL_FAILURE(click("theme=light"));
    const Json settings = section_when(
        "settings",
        [&](const Json& s) {
            for (const auto& alert : s.value("alerts", Json::array()))
                if (alert.get<std::string>().find("未保存：文件夹 " + config.string() + " 无法写入") !=
                    std::string::npos)
                    return true;
            return false;
        },
        "the refused save in the page's words");
    for (const auto& alert : settings["alerts"])
        EXPECT_EQ(alert.get<std::string>().find("Failed to lock config"), std::string::npos) << alert;
    save_screen("h119-read-only-folder");
}

// A pack chosen in the Pet section is stored over the local API, and the companion page, told of
// the new configuration, draws the pet from it at once.
TEST_F(MainPageSections, APackChosenInThePetSectionDrawsThePet) {
    const fs::path pack = home_.path() / "data" / "com.quor.orvane" / "pet" / "spritesheet" / "redblue";
    fs::create_directories(pack);
    std::ofstream(pack / "pet.json") << R"({"spritesheetPath":"sheet.png","cols":2,"rows":1,"frameCounts":[2],)"
                                        R"("rowMapping":{"idle":0,"busy":0,"pending":0,"listening":0}})";
    std::ofstream(pack / "sheet.png", std::ios::binary) << orvane::testing_window::kTwoFrameSheet;
    ASSERT_NO_FATAL_FAILURE(start_program());
    ASSERT_TRUE(eventually([&] { return middle_colour_of("Orvane Companion") == "#6D5DFC"; }, 60s))
        << "the built-in pet is not shown: " << middle_colour_of("Orvane Companion");
    ASSERT_NO_FATAL_FAILURE(show("pet"));
    page_when([](const Json& p) { return p["controls"].contains("petPack-user:redblue"); }, "the pack's button");
    ASSERT_NO_FATAL_FAILURE(click("petPack-user:redblue"));
    std::string seen;
    EXPECT_TRUE(eventually([&] { return (seen = middle_colour_of("Orvane Companion")) == "#FF0000"; }, 60s))
        << "the pet's middle is " << seen << "\n"
        << page().dump();
    EXPECT_EQ(settings_value("s['pet_floating_config']['spritesheetCompanion']"), "\"user:redblue\"");
    EXPECT_EQ(settings_value("s['pet_floating_config']['renderEngine']"), "\"spritesheet\"");
}

TEST_F(MainPageSections, MemoryShowsTheProfileAndSwitchesLearningOffOverTheLocalApi) {
    ASSERT_NO_FATAL_FAILURE(start_program());
    ASSERT_NO_FATAL_FAILURE(show("memory"));
    Json seen = section_when(
        "memory", [](const Json& s) { return s["data"].value("items", "") == "0"; }, "the fresh profile");
    EXPECT_TRUE(seen["alerts"].empty()) << seen;
    ASSERT_NO_FATAL_FAILURE(click("learningEnabled"));
    const fs::path database = home_.path() / "config" / "com.quor.orvane" / "dorvik.db";
    std::string stored;
    EXPECT_TRUE(eventually(
        [&] {
            auto read = spawner_->run({.program = "/usr/bin/sqlite3",
                                       .args = {database.string(),
                                                "SELECT enabled, learning_enabled, polish_enabled FROM "
                                                "memory_profile_settings"},
                                       .deadline = 30s});
            stored = read && read->succeeded() ? read->stdout_text : "";
            return stored == "1|0|1\n";
        },
        30s))
        << stored << "\n"
        << page().dump();
}

TEST_F(MainPageSections, InboxSavesAnItemAndArchivesItOverTheLocalApi) {
    ASSERT_NO_FATAL_FAILURE(start_program());
    ASSERT_NO_FATAL_FAILURE(show("inbox"));
    section_when(
        "inbox", [](const Json& s) { return s.value("text", "").find("收件箱是空的。") != std::string::npos; },
        "the empty inbox");
    ASSERT_NO_FATAL_FAILURE(type_into("inboxTitle", "Groceries"));
    ASSERT_NO_FATAL_FAILURE(type_into("inboxContent", "oat milk"));
    ASSERT_NO_FATAL_FAILURE(click("saveInboxItem"));
    // Until the save reaches the file it has no inbox key at all, which the reader answers as
    // unreadable, not as an empty list: only a list holding an id is the saved item.
    const std::string stored_ids = "[i['id'] for i in s['voice_inbox_items']]";
    Json ids;
    ASSERT_TRUE(eventually(
        [&] {
            ids = Json::parse(settings_value(stored_ids), nullptr, false);
            return ids.is_array() && !ids.empty() && ids[0].is_string();
        },
        30s))
        << settings_value(stored_ids) << "\n"
        << log();
    const std::string id = ids[0].get<std::string>();
    // The saved item is listed with its archive button, which takes clicks once the save is done.
    page_when(
        [&](const Json& p) {
            return p.contains("controls") && p["controls"].contains("archive-" + id) &&
                   !p["controls"]["archive-" + id].value("disabled", true);
        },
        "the saved item's archive button, ready");
    EXPECT_NE(section("inbox").value("text", "").find("oat milk"), std::string::npos) << page().dump();
    ASSERT_NO_FATAL_FAILURE(click("archive-" + id));
    section_when(
        "inbox", [](const Json& s) { return s.value("text", "").find("已归档") != std::string::npos; },
        "the archived item");
    EXPECT_TRUE(eventually(
        [&] { return settings_value("[i['status'] for i in s['voice_inbox_items']]") == "[\"archived\"]"; }, 30s))
        << settings_value("s['voice_inbox_items']");
    EXPECT_TRUE(section("inbox")["alerts"].empty()) << page().dump();
}

// A save into an inbox of 50 items, none archived, is refused: the section says so in the page's
// language with what makes room, in Chinese, and in English once the language is changed.
TEST_F(MainPageSections, InboxSaysAFullInboxInThePagesWordsAndThatArchivingMakesRoom) {
    Json items = Json::array();
    for (int i = 0; i < 50; ++i) {
        const std::string n = std::to_string(i);
        items.push_back({{"id", "full-" + n},
                         {"type", "note"},
                         {"title", "Note " + n},
                         {"content", "kept " + n},
                         {"transcript", ""},
                         {"status", "new"},
                         {"createdAt", "2026-12-01T08:00:" + std::string(i < 10 ? "0" : "") + n + "+00:00"},
                         {"updatedAt", "2026-12-01T08:00:00+00:00"}});
    }
    const fs::path settings = settings_file();
    fs::create_directories(settings.parent_path());
    std::ofstream(settings) << Json{{"voice_inbox_items", items}}.dump();
    ASSERT_NO_FATAL_FAILURE(start_program());
    ASSERT_NO_FATAL_FAILURE(show("inbox"));
    section_when(
        "inbox", [](const Json& s) { return s.value("text", "").find("kept 49") != std::string::npos; },
        "the full inbox");
    ASSERT_NO_FATAL_FAILURE(type_into("inboxTitle", "Groceries"));
    ASSERT_NO_FATAL_FAILURE(type_into("inboxContent", "oat milk"));
    ASSERT_NO_FATAL_FAILURE(click("saveInboxItem"));
    section_when("inbox", alerting("语音收件箱已满（50 项）：归档一项即可为新的腾出位置。"),
                 "the full inbox told in Chinese");
    save_screen("inbox-full-zh");
    ASSERT_NO_FATAL_FAILURE(show("settings"));
    ASSERT_NO_FATAL_FAILURE(choose("locale=en"));
    page_when([](const Json& p) { return p["look"].value("lang", "") == "en"; }, "the page in English");
    ASSERT_NO_FATAL_FAILURE(show("inbox"));
    section_when("inbox", alerting("The voice inbox is full (50 items): archive one to make room for a new one."),
                 "the full inbox told in English");
    save_screen("inbox-full-en");
}

// An item another program saves over the local API shows in the Inbox already open, unasked.
TEST_F(MainPageSections, InboxShowsAnItemSavedOverTheLocalApiByAnotherProgram) {
    std::uint16_t port = 0;
    {
        orvane::testing_ports::HeldLoopbackPorts free_port;
        ASSERT_TRUE(free_port.hold(1));
        port = free_port.first();
    }
    ASSERT_NO_FATAL_FAILURE(start_program(false, {{"ORVANE_LOCAL_API_PORT", std::to_string(port)}}));
    ASSERT_NO_FATAL_FAILURE(show("inbox"));
    section_when(
        "inbox", [](const Json& s) { return s.value("text", "").find("收件箱是空的。") != std::string::npos; },
        "the empty inbox");
    auto saved = spawner_->run({.program = "/usr/bin/curl",
                                .args = {"-sS", "-X", "POST", "-H", "content-type: application/json", "--data",
                                         R"({"json":{"type":"task","title":"Call Bob","content":"about the lease"}})",
                                         "http://127.0.0.1:" + std::to_string(port) + "/rpc/voiceInbox/saveItem"},
                                .deadline = 30s});
    ASSERT_TRUE(saved && saved->succeeded()) << (saved ? saved->stdout_text : saved.error().message()) << log();
    ASSERT_NE(saved->stdout_text.find("Call Bob"), std::string::npos) << saved->stdout_text;
    Json seen = section_when(
        "inbox", [](const Json& s) { return s.value("text", "").find("about the lease") != std::string::npos; },
        "the item saved over the local API");
    EXPECT_NE(seen.value("text", "").find("Call Bob"), std::string::npos) << seen;
    EXPECT_EQ(seen.value("text", "").find("收件箱是空的。"), std::string::npos) << seen;
}

TEST_F(MainPageSections, AgentsSwitchesCodexOnOverTheLocalApiAndTheSettingsKeepIt) {
    ASSERT_NO_FATAL_FAILURE(start_program());
    ASSERT_NO_FATAL_FAILURE(show("agents"));
    page_when(
        [](const Json& p) {
            return p.contains("controls") && p["controls"].contains("agent-codex") &&
                   !p["controls"]["agent-codex"].value("disabled", true);
        },
        "the Codex switch, ready");
    ASSERT_NO_FATAL_FAILURE(click("agent-codex"));
    const std::string codex =
        "[p['enabled'] for p in s['agent_provider_integration_config']['providers'] "
        "if p['provider']=='codex']";
    EXPECT_TRUE(eventually([&] { return settings_value(codex) == "[true]"; }, 30s))
        << settings_value("s.get('agent_provider_integration_config')") << "\n"
        << page().dump();
    EXPECT_TRUE(section("agents")["alerts"].empty()) << page().dump();
}

// The Agents section follows live sessions through the real hook bridge as their hooks report
// them, without a click: a Claude Code session that waits for the user's approval reads so (not
// idle), in words that agree with each other, in Chinese and in English; a Codex session reads
// working while its turn runs and idle once it stopped. A terminal integration another client of
// the local API switches on shows switched on at once. With ORVANE_TEST_SHOTS=<folder> the window
// is saved there as agents-waiting-approval-window-program-<language>.png.
TEST_F(MainPageSections, AgentsFollowEachLiveSessionsStateAndAnIntegrationSwitchedElsewhere) {
    std::uint16_t port = 0;
    {
        orvane::testing_ports::HeldLoopbackPorts free_port;
        ASSERT_TRUE(free_port.hold(1));
        port = free_port.first();
    }
    fs::create_directories(home_.path() / "project");
    ASSERT_NO_FATAL_FAILURE(start_program(false, {{"ORVANE_LOCAL_API_PORT", std::to_string(port)}}));
    auto bridge_env = orvane::testing_window::ProgramWindow::app_env(home_.path());
    bridge_env["QUOR_PALLO_HOOK_REPORT"] = "0";
    const auto hook = [&](const std::string& provider, const std::string& event, const Json& input) {
        ProcessRequest request{.program = QUOR_HOOK_BRIDGE_EXE,
                               .args = {"--provider", provider, "--event", event},
                               .env_overrides = bridge_env,
                               .stdin_text = input.dump(),
                               .deadline = 120s};
        request.working_dir = home_.path() / "project";
        return request;
    };
    const auto run_hook = [&](const std::string& provider, const std::string& event, const Json& input) {
        auto ran = spawner_->run(hook(provider, event, input));
        ASSERT_TRUE(ran) << ran.error().message();
    };
    const std::string cwd = (home_.path() / "project").string();
    const auto call_api = [&](const std::string& procedure, const std::string& input) {
        auto called = spawner_->run(
            {.program = "/usr/bin/curl",
             .args = {"-sS", "-X", "POST", "-H", "content-type: application/json", "--data",
                      R"({"json":)" + input + "}", "http://127.0.0.1:" + std::to_string(port) + "/rpc/" + procedure},
             .deadline = 60s});
        ASSERT_TRUE(called && called->succeeded()) << procedure << " " << (called ? called->stdout_text : "") << log();
    };
    // Both agents switched on, as a user would (their hooks written into the test's home).
    ASSERT_NO_FATAL_FAILURE(
        call_api("agentIntegrations/setProviderEnabled", R"({"provider":"claude","enabled":true})"));
    ASSERT_NO_FATAL_FAILURE(call_api("agentIntegrations/setProviderEnabled", R"({"provider":"codex","enabled":true})"));
    ASSERT_NO_FATAL_FAILURE(show("agents"));

    // Claude Code asks for approval; the bridge waits for the user's answer.
    ASSERT_NO_FATAL_FAILURE(run_hook("claude", "session-start", {{"session_id", "ask-1"}, {"cwd", cwd}}));
    // Through a shell that notes the bridge's process, so the agent can stop waiting below.
    // Claude Code's transcript, as it stands while it asks: its last word is the call.
    const fs::path transcript = home_.path() / "ask-1.jsonl";
    std::ofstream(transcript) << Json{{"type", "assistant"},
                                      {"message",
                                       {{"role", "assistant"},
                                        {"content", Json::array({{{"type", "tool_use"},
                                                                  {"id", "toolu_make"},
                                                                  {"name", "Bash"},
                                                                  {"input", {{"command", "make install"}}}}})}}}}
                                     .dump()
                              << "\n";
    ProcessRequest asking = hook("claude", "permission-request",
                                 {{"session_id", "ask-1"},
                                  {"cwd", cwd},
                                  {"hook_event_name", "PermissionRequest"},
                                  {"transcript_path", transcript.string()},
                                  {"tool_name", "Bash"},
                                  {"tool_input", {{"command", "make install"}}}});
    const fs::path bridge_pid = home_.path() / "bridge.pid";
    asking.args.insert(asking.args.begin(),
                       {"-c", R"(echo $$ > "$0"; exec "$@")", bridge_pid.string(), QUOR_HOOK_BRIDGE_EXE});
    asking.program = "/bin/sh";
    auto waiting = std::async(std::launch::async, [this, asking] { return spawner_->run(asking); });
    const auto says = [](const std::string& words) {
        return [words](const Json& s) { return s.value("text", "").find(words) != std::string::npos; };
    };
    const std::string shots = env_var("ORVANE_TEST_SHOTS").value_or("");
    const auto picture = [&](const std::string& language, const std::string& name = "waiting-approval") {
        if (shots.empty()) return;
        fs::create_directories(shots);
        const fs::path file = fs::path(shots) / ("agents-" + name + "-window-program-" + language + ".png");
        auto saved = spawner_->run({.program = "import",
                                    .args = {"-window", window_, file.string()},
                                    .env_overrides = {{"DISPLAY", display_}},
                                    .deadline = 30s});
        EXPECT_TRUE(saved && saved->succeeded()) << file;
    };
    Json seen = section_when("agents", says("Claude Code · 等待批准 · 会话未结束"), "the waiting session in Chinese");
    EXPECT_EQ(seen.value("text", "").find("空闲"), std::string::npos) << seen;
    picture("zh");

    // Another client of the local API switches WezTerm on: the shown switch follows.
    EXPECT_EQ(control("terminal-wezterm").value("value", Json()), Json(false)) << page().dump();
    ASSERT_NO_FATAL_FAILURE(
        call_api("agentIntegrations/setTerminalEnabled", R"({"integrationId":"wezterm","enabled":true})"));
    page_when([&](const Json&) { return control("terminal-wezterm").value("value", Json()) == Json(true); },
              "WezTerm switched on over the local API");

    ASSERT_NO_FATAL_FAILURE(call_api("appSettings/setLocale", R"({"locale":"en-US"})"));
    seen = section_when("agents", says("Claude Code · Waiting for approval · session open"),
                        "the waiting session in English");
    EXPECT_EQ(seen.value("text", "").find("Idle"), std::string::npos) << seen;
    picture("en");

    // The hook's own timeout (the user's, shorter than the pet's wait) runs out: Claude Code ends
    // the bridge and asks in its terminal, where the session now waits, in either language.
    ASSERT_TRUE(eventually([&] { return !read_file_bytes(bridge_pid).empty(); }, 10s));
    ::kill(std::stoi(read_file_bytes(bridge_pid)), SIGKILL);
    (void)waiting.get();
    section_when("agents", says("Claude Code · Waiting for your answer in its terminal · session open"),
                 "the session waiting in its terminal");
    picture("en", "hook-timed-out-waits-in-terminal");
    ASSERT_NO_FATAL_FAILURE(call_api("appSettings/setLocale", R"({"locale":"zh-CN"})"));
    section_when("agents", says("正在其终端中等待你的回答"), "the session waiting in its terminal in Chinese");
    picture("zh", "hook-timed-out-waits-in-terminal");
    ASSERT_NO_FATAL_FAILURE(call_api("appSettings/setLocale", R"({"locale":"en-US"})"));
    // The user answers there, and the agent stops: idle again.
    ASSERT_NO_FATAL_FAILURE(run_hook("claude", "stop", {{"session_id", "ask-1"}, {"cwd", cwd}}));
    section_when("agents", says("Claude Code · Idle · session open"), "the stopped Claude session");

    // A Codex turn: working while it runs, idle once it stopped, without a click.
    ASSERT_NO_FATAL_FAILURE(run_hook("codex", "session-start", {{"session_id", "turn-1"}, {"cwd", cwd}}));
    ASSERT_NO_FATAL_FAILURE(
        run_hook("codex", "user-prompt-submit", {{"session_id", "turn-1"}, {"cwd", cwd}, {"prompt", "fix it"}}));
    section_when("agents", says("Codex · Working · session open"), "the working Codex session");
    ASSERT_NO_FATAL_FAILURE(run_hook("codex", "stop", {{"session_id", "turn-1"}, {"cwd", cwd}}));
    section_when("agents", says("Codex · Idle · session open"), "the stopped Codex session");

    // A helper agent the turn spawned works on after it and ends (its hooks under the session's
    // id, with its own agent id): the session stays idle, as its main agent is.
    const Json helper = {{"session_id", "turn-1"}, {"cwd", cwd}, {"agent_id", "helper-1"}, {"agent_type", "default"}};
    const auto helpers = [&](Json more) {
        more.update(helper);
        return more;
    };
    ASSERT_NO_FATAL_FAILURE(run_hook("codex", "user-prompt-submit", helpers({{"prompt", "count the files"}})));
    ASSERT_NO_FATAL_FAILURE(
        run_hook("codex", "post-tool-use",
                 helpers({{"tool_name", "Bash"}, {"tool_input", {{"command", "ls"}}}, {"tool_use_id", "call_c4"}})));
    ASSERT_NO_FATAL_FAILURE(run_hook("codex", "subagent-stop", helpers({{"last_assistant_message", "done"}})));
    ASSERT_TRUE(
        eventually([&] { return log().find("helper agent ended session=codex:turn-1") != std::string::npos; }, 30s))
        << log();
    const auto last_state = [&](const std::string& session) {
        const std::string text = log(), mark = "event=updated session_id=codex:" + session + " ";
        const auto at = text.rfind(mark);
        return at == std::string::npos ? std::string() : text.substr(at, text.find('\n', at) - at);
    };
    EXPECT_NE(last_state("turn-1").find("state=Idle"), std::string::npos) << last_state("turn-1");
    seen = section_when("agents", says("Codex · Idle · session open"), "the Codex session idle after its helper");
    EXPECT_EQ(seen.value("text", "").find("Codex · Working"), std::string::npos) << seen;
    picture("en", "codex-helper-after-turn-idle");
    ASSERT_NO_FATAL_FAILURE(call_api("appSettings/setLocale", R"({"locale":"zh-CN"})"));
    section_when("agents", says("Codex · 空闲 · 会话未结束"), "the Codex session idle after its helper in Chinese");
    picture("zh", "codex-helper-after-turn-idle");

    // Codex's own hook timeout, shorter than the pet's wait (the user's "timeout" on its permission
    // hook), ends the hook first; its session log still ends with the call, and Codex asks in its
    // terminal, where the session now waits.
    const fs::path rollout = home_.path() / "rollout-2027-01-01T18-20-58-timeout-1.jsonl";
    std::ofstream(rollout) << Json{{"type", "response_item"},
                                   {"payload",
                                    {{"type", "function_call"},
                                     {"name", "exec_command"},
                                     {"arguments", R"({"cmd":"touch ../x"})"},
                                     {"call_id", "call_9"}}}}
                                  .dump()
                           << "\n";
    ASSERT_NO_FATAL_FAILURE(run_hook("codex", "user-prompt-submit",
                                     {{"session_id", "timeout-1"}, {"cwd", cwd}, {"prompt", "touch x outside"}}));
    ProcessRequest codex_asking =
        hook("codex", "permission-request",
             {{"session_id", "timeout-1"},
              {"cwd", cwd},
              {"hook_event_name", "PermissionRequest"},
              {"transcript_path", rollout.string()},
              {"tool_name", "Bash"},
              {"tool_input", {{"command", "touch ../x"}, {"description", "a file outside"}}}});
    const fs::path codex_bridge_pid = home_.path() / "codex-bridge.pid";
    codex_asking.args.insert(codex_asking.args.begin(),
                             {"-c", R"(echo $$ > "$0"; exec "$@")", codex_bridge_pid.string(), QUOR_HOOK_BRIDGE_EXE});
    codex_asking.program = "/bin/sh";
    auto codex_waiting = std::async(std::launch::async, [this, codex_asking] { return spawner_->run(codex_asking); });
    section_when("agents", says("Codex · 等待批准 · 会话未结束"), "the waiting Codex session in Chinese");
    ASSERT_TRUE(eventually([&] { return !read_file_bytes(codex_bridge_pid).empty(); }, 10s));
    ::kill(std::stoi(read_file_bytes(codex_bridge_pid)), SIGKILL);
    (void)codex_waiting.get();
    section_when("agents", says("正在其终端中等待你的回答"), "the Codex session waiting in its terminal in Chinese");
    picture("zh", "codex-hook-timed-out-waits-in-terminal");
    ASSERT_NO_FATAL_FAILURE(call_api("appSettings/setLocale", R"({"locale":"en-US"})"));
    section_when("agents", says("Codex · Waiting for your answer in its terminal · session open"),
                 "the Codex session waiting in its terminal");
    picture("en", "codex-hook-timed-out-waits-in-terminal");
}

// A user runs Claude Code's hooks through a wrapper script of their own, which runs the bridge and
// goes on (no exec): the session's agent is Claude Code, not the wrapper that ended with the hook,
// so the Agents section keeps the session open for as long as the agent runs, and no longer. With
// ORVANE_TEST_SHOTS=<folder> the window is saved there as
// agents-wrapped-hook-session-open-window-program-<language>.png.
TEST_F(MainPageSections, AgentsKeepASessionWhoseHooksRunThroughAWrapperOpenWhileItsAgentRuns) {
    std::uint16_t port = 0;
    {
        orvane::testing_ports::HeldLoopbackPorts free_port;
        ASSERT_TRUE(free_port.hold(1));
        port = free_port.first();
    }
    fs::create_directories(home_.path() / "project");
    ASSERT_NO_FATAL_FAILURE(start_program(false, {{"ORVANE_LOCAL_API_PORT", std::to_string(port)}}));
    const auto call_api = [&](const std::string& procedure, const std::string& input) {
        auto called = spawner_->run(
            {.program = "/usr/bin/curl",
             .args = {"-sS", "-X", "POST", "-H", "content-type: application/json", "--data",
                      R"({"json":)" + input + "}", "http://127.0.0.1:" + std::to_string(port) + "/rpc/" + procedure},
             .deadline = 60s});
        ASSERT_TRUE(called && called->succeeded()) << procedure << " " << (called ? called->stdout_text : "") << log();
    };
    ASSERT_NO_FATAL_FAILURE(
        call_api("agentIntegrations/setProviderEnabled", R"({"provider":"claude","enabled":true})"));
    ASSERT_NO_FATAL_FAILURE(call_api("appSettings/setLocale", R"({"locale":"zh-CN"})"));
    ASSERT_NO_FATAL_FAILURE(show("agents"));
    const std::string cwd = (home_.path() / "project").string();
    const fs::path wrapper = home_.path() / "hook-wrapper.sh";
    std::ofstream(wrapper) << "#!/bin/sh\n\"$QUOR_BRIDGE\" --provider claude --event \"$1\"\nstatus=$?\nexit $status\n";
    fs::permissions(wrapper, fs::perms::owner_all);
    // The agent: writes each hook's input into its command's standard input, as Claude Code does,
    // and runs on.
    const fs::path agent_script = home_.path() / "agent.sh";
    std::ofstream(agent_script) << "for event in session-start user-prompt-submit stop; do\n"
                                   "  printf '{\"session_id\":\"wrapped-1\",\"cwd\":\"%s\",\"prompt\":\"tidy\"}' "
                                   "\"$PWD\" | /bin/sh -c \"$1 $event\"\ndone\nsleep 120\n";
    auto env = orvane::testing_window::ProgramWindow::app_env(home_.path());
    env["QUOR_PALLO_HOOK_REPORT"] = "0";
    env["QUOR_BRIDGE"] = QUOR_HOOK_BRIDGE_EXE;
    ProcessRequest run{.program = "/bin/sh", .args = {agent_script.string(), wrapper.string()}, .env_overrides = env};
    run.working_dir = cwd;
    auto agent = spawner_->start(run);
    ASSERT_TRUE(agent.has_value()) << agent.error().message();
    const auto says = [](const std::string& words) {
        return [words](const Json& s) { return s.value("text", "").find(words) != std::string::npos; };
    };
    const std::string shots = env_var("ORVANE_TEST_SHOTS").value_or("");
    const auto picture = [&](const std::string& language) {
        if (shots.empty()) return;
        fs::create_directories(shots);
        const fs::path file =
            fs::path(shots) / ("agents-wrapped-hook-session-open-window-program-" + language + ".png");
        auto saved = spawner_->run({.program = "import",
                                    .args = {"-window", window_, file.string()},
                                    .env_overrides = {{"DISPLAY", display_}},
                                    .deadline = 30s});
        EXPECT_TRUE(saved && saved->succeeded()) << file;
    };
    section_when("agents", says("Claude Code · 空闲 · 会话未结束"), "the wrapped session in Chinese");
    // A listing ends the sessions whose agents are gone: it would have ended this one had its
    // agent been the wrapper.
    ASSERT_NO_FATAL_FAILURE(click("agents-sessions-refresh"));
    std::this_thread::sleep_for(2s);
    section_when("agents", says("Claude Code · 空闲 · 会话未结束"), "the wrapped session still open");
    picture("zh");
    ASSERT_NO_FATAL_FAILURE(call_api("appSettings/setLocale", R"({"locale":"en-US"})"));
    section_when("agents", says("Claude Code · Idle · session open"), "the wrapped session in English");
    picture("en");
    ASSERT_EQ(::kill((*agent)->pid(), SIGKILL), 0);
    ASSERT_NO_FATAL_FAILURE(click("agents-sessions-refresh"));
    section_when(
        "agents", [](const Json& s) { return s.value("text", "").find("session open") == std::string::npos; },
        "the session's end with its agent");
}

}  // namespace

namespace {

// The Devices section shows the stored voice keyboard configuration and saves an edit; the file
// then holds it in its normal form beside the other modules' keys, and a restarted program shows
// the same.
TEST_F(MainPageSections, DevicesSectionSavesTheKeyboardConfigurationAndItSurvivesARestart) {
    ASSERT_NO_FATAL_FAILURE(start_program());
    ASSERT_TRUE(eventually([&] { return fs::exists(settings_file()); }, 60s)) << "no settings.json\n" << log();
    ASSERT_NO_FATAL_FAILURE(show("devices"));
    section_when(
        "devices", [](const Json& s) { return s["data"].value("state", "") == "ready"; }, "the stored configuration");
    EXPECT_EQ(page()["controls"]["modelId"].value("value", ""), "Orvane-ZMK");
    EXPECT_EQ(page()["controls"]["staticColor"].value("value", ""), "#20c8bd");
    const std::string others_before = settings_value("sorted(k for k in s if k != 'orvane_device_config')");

    // Replaces the field's text: the field takes the keyboard, all of it is selected, then typed over.
    auto replace_text = [&](const std::string& field, const std::string& text) {
        bool focused = false;
        for (int attempt = 0; attempt < 6 && !focused; ++attempt) {
            ASSERT_NO_FATAL_FAILURE(click(field));
            focused = eventually([&] { return page().value("focused", Json()) == field; }, 10s);
        }
        ASSERT_TRUE(focused) << field << " never had the keyboard: " << page().dump();
        ASSERT_NO_FATAL_FAILURE(xdotool({"key", "ctrl+a"}));
        ASSERT_NO_FATAL_FAILURE(xdotool({"type", "--delay", "30", text}));
        ASSERT_TRUE(eventually([&] { return page()["controls"][field].value("value", "") == text; }, 30s))
            << field << " never held " << text << ": " << page().dump();
    };
    ASSERT_NO_FATAL_FAILURE(replace_text("staticColor", "#ABCDEF"));
    ASSERT_NO_FATAL_FAILURE(replace_text("brightness", "250"));
    ASSERT_NO_FATAL_FAILURE(click("saveDeviceConfig"));
    section_when(
        "devices", [](const Json& s) { return s["data"].value("state", "") == "saved"; }, "the save");
    // The page shows what was stored: the normal form.
    EXPECT_EQ(page()["controls"]["staticColor"].value("value", ""), "#abcdef");
    EXPECT_EQ(page()["controls"]["brightness"].value("value", ""), "100");
    EXPECT_EQ(settings_value("s['orvane_device_config']['lighting']['staticColor']"), "\"#abcdef\"");
    EXPECT_EQ(settings_value("s['orvane_device_config']['lighting']['brightness']"), "100");
    EXPECT_EQ(settings_value("len(s['orvane_device_config']['keyBindings'])"), "3");
    EXPECT_EQ(settings_value("sorted(k for k in s if k != 'orvane_device_config')"), others_before);
    const std::string stored = settings_value("s['orvane_device_config']");

    app_->kill();
    ASSERT_TRUE(app_->wait_for(30s)) << "the program did not end";
    app_.reset();
    ASSERT_NO_FATAL_FAILURE(start_program());
    ASSERT_NO_FATAL_FAILURE(show("devices"));
    section_when(
        "devices", [](const Json& s) { return s["data"].value("state", "") == "ready"; }, "the configuration again");
    EXPECT_EQ(page()["controls"]["staticColor"].value("value", ""), "#abcdef");
    EXPECT_EQ(page()["controls"]["brightness"].value("value", ""), "100");
    EXPECT_EQ(settings_value("s['orvane_device_config']"), stored);
}

}  // namespace

namespace {

// The Devices section beside the simulated RX83154 (the test build's simulator socket) and a
// simulated ZMK keyboard behind a socat pty pair: both are listed; an edited RX83154 key and a
// lighting change land in the keyboard's memory; "backlight off" is refused and the switch stays on.
TEST_F(MainPageSections, DevicesSectionListsTheKeyboardsAndEditsTheRx83154) {
    if (!orvane::platform::hid_simulator_hook_built()) GTEST_SKIP() << "built without ORVANE_HID_SIMULATOR_HOOK";
    orvane::testing_support::Rx83154Simulator rx;
    const std::string socket = (home_.path() / "rx83154.sock").string();
    ASSERT_TRUE(rx.listen(socket));
    auto pair = orvane::testing_support::SocatPtyPair::start(home_.path());
    ASSERT_TRUE(pair) << pair.error().message();
    orvane::testing_support::ZmkKeyboardSimulator zmk;
    ASSERT_TRUE(zmk.serve((*pair)->keyboard_end()));
    ASSERT_NO_FATAL_FAILURE(start_program(
        false, {{"ORVANE_HID_SIMULATOR_SOCKET", socket}, {"ORVANE_ZMK_SIMULATOR_PORT", (*pair)->host_end()}}));
    ASSERT_NO_FATAL_FAILURE(show("devices"));
    ASSERT_NO_FATAL_FAILURE(click("discoverKeyboards"));
    const std::string rx_id = "28e9:3297:usb:singleton";
    Json seen = section_when(
        "devices",
        [](const Json& s) {
            const std::string text = s.value("text", "");
            return text.find("(rx83154, usb)") != std::string::npos && text.find("(zmk, usb)") != std::string::npos;
        },
        "both keyboards listed");

    ASSERT_NO_FATAL_FAILURE(click("open-" + rx_id));
    page_when([](const Json& p) { return p["controls"].contains("key-3") && p["controls"].contains("lightingEffect"); },
              "the RX83154's keymap and lighting");
    bool focused = false;
    for (int attempt = 0; attempt < 6 && !focused; ++attempt) {
        ASSERT_NO_FATAL_FAILURE(click("key-3"));
        focused = eventually([&] { return page().value("focused", Json()) == "key-3"; }, 10s);
    }
    ASSERT_TRUE(focused) << page().dump();
    ASSERT_NO_FATAL_FAILURE(xdotool({"key", "ctrl+a"}));
    ASSERT_NO_FATAL_FAILURE(xdotool({"type", "--delay", "30", "F24"}));
    ASSERT_TRUE(eventually([&] { return page()["controls"]["key-3"].value("value", "") == "F24"; }, 30s))
        << page().dump();
    ASSERT_NO_FATAL_FAILURE(click("writeKeymap"));
    EXPECT_TRUE(eventually([&] { return rx.keymap()[3 * 3 + 2] == 0x73; }, 30s)) << "F24 never reached the keyboard";

    // The effect list takes the keyboard: one up from "custom" is "gradient" (16).
    ASSERT_NO_FATAL_FAILURE(click("lightingEffect"));
    ASSERT_NO_FATAL_FAILURE(xdotool({"key", "Up", "Return"}));
    ASSERT_TRUE(eventually([&] { return page()["controls"]["lightingEffect"].value("value", "") == "16"; }, 30s))
        << page().dump();
    ASSERT_NO_FATAL_FAILURE(click("setLightingEffect"));
    EXPECT_TRUE(eventually([&] { return rx.function_info()[1] == 16; }, 30s)) << "the effect never changed";

    const auto before = rx.function_info();
    ASSERT_NO_FATAL_FAILURE(click("backlight"));
    seen = section_when(
        "devices",
        [](const Json& s) {
            for (const auto& alert : s.value("alerts", Json::array()))
                if (alert == "此键盘不支持关闭背光，未做任何更改") return true;
            return false;
        },
        "the refused backlight off, in the page's language (Chinese)");
    EXPECT_EQ(rx.function_info(), before);
    EXPECT_NE(log().find("[OrvaneKeyboard] keymap write completed device_id=" + rx_id), std::string::npos) << log();
    EXPECT_NE(log().find("[OrvaneKeyboard] RX83154 lighting mode set completed device_id=" + rx_id), std::string::npos);
    EXPECT_NE(log().find("[OrvaneKeyboard] backlight settings failed device_id=" + rx_id), std::string::npos);
}

// The hexadecimal SHA-256 of a file, by another program than the one under test.
std::string sha256_of_file(orvane::platform::ProcessSpawner& spawner, const fs::path& file) {
    auto hashed = spawner.run({.program = "sha256sum", .args = {file.string()}, .deadline = 30s});
    if (!hashed || !hashed->succeeded()) return "<unhashed>";
    return hashed->stdout_text.substr(0, hashed->stdout_text.find(' '));
}

// The Devices section's Firmware part in the test build, against the simulated keyboard on its
// socket and a loopback HTTPS source whose images a test vendor key signed: the offer shows the
// image's version, size and SHA-256, the update waits for the confirmation, and every step of the
// flash is drawn until the keyboard runs the new image.
TEST_F(MainPageSections, DevicesFirmwarePartOffersConfirmsAndFlashesTheSimulatedKeyboard) {
    if (!hid_simulator_hook_built()) GTEST_SKIP() << "built without ORVANE_HID_SIMULATOR_HOOK";
    orvane::voice_keyboard::firmware_testing::FirmwareSourceFixture source;
    const fs::path image = source.published(source.latest);
    const std::string sha = sha256_of_file(*spawner_, image);
    ASSERT_EQ(sha.size(), 64u) << sha;
    orvane::testing_support::Rx83154Simulator keyboard;
    keyboard.set_firmware_version({1, 4, 2, 99});
    const std::string socket = (home_.path() / "rx83154.sock").string();
    ASSERT_TRUE(keyboard.listen(socket));
    ASSERT_NO_FATAL_FAILURE(
        start_program(false, {{"ORVANE_HID_SIMULATOR_SOCKET", socket},
                              {"ORVANE_RX83154_FIRMWARE_SOURCE_URL", source.url("/releases/" + source.latest)},
                              {"ORVANE_RX83154_FIRMWARE_VENDOR_KEY", source.vendor_key_file().string()},
                              {"ORVANE_RX83154_FIRMWARE_CA_FILE", source.ca_file().string()},
                              {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (home_.path() / "no-system-bus").string()}}));
    ASSERT_NO_FATAL_FAILURE(show("devices"));

    ASSERT_NO_FATAL_FAILURE(click("checkFirmware"));
    const Json offered = section_when(
        "devices", [&](const Json& s) { return s.value("text", "").find(sha) != std::string::npos; },
        "the offered image");
    const std::string offer = offered.value("text", "");
    EXPECT_NE(offer.find("1.5.0+3"), std::string::npos) << offer;
    EXPECT_NE(offer.find(std::to_string(fs::file_size(image)) + " 字节"), std::string::npos) << offer;
    EXPECT_NE(offer.find("127.0.0.1"), std::string::npos) << offer;
    EXPECT_TRUE(offered["alerts"].empty()) << offered.dump();
    // Nothing is written before the user confirms.
    EXPECT_EQ(keyboard.bootloader_entries(), 0u);
    EXPECT_EQ(keyboard.dfu_mode(), orvane::testing_support::Rx83154Simulator::DfuMode::application);

    ASSERT_NO_FATAL_FAILURE(click("updateFirmware"));
    const Json confirming = section_when(
        "devices", [&](const Json& s) { return s.value("text", "").find("写入键盘吗？") != std::string::npos; },
        "the confirmation");
    EXPECT_NE(confirming.value("text", "").find("要把固件 1.5.0+3（SHA-256 为 " + sha + "）"), std::string::npos)
        << confirming.dump();
    EXPECT_EQ(keyboard.bootloader_entries(), 0u);
    ASSERT_NO_FATAL_FAILURE(click("confirmFirmware"));

    const Json done = section_when(
        "devices",
        [](const Json& s) { return s.value("text", "").find("已从 1.4.2+99 更新到 1.5.0+3。") != std::string::npos; },
        "the completed update");
    EXPECT_TRUE(done["alerts"].empty()) << done.dump();
    EXPECT_EQ(keyboard.firmware_version(), (orvane::testing_support::Rx83154Simulator::FirmwareVersion{1, 5, 0, 3}));
    EXPECT_EQ(sha256_of_file(*spawner_, image), sha);

    // The steps the update went through stay listed, in order.
    EXPECT_NE(done.value("text", "").find("正在检查版本\n正在擦除\n正在传输\n正在校验\n正在重启\n完成"),
              std::string::npos)
        << done.dump();
    // What the progress bar drew: the phases in order, the transfer in whole percents between 20
    // and 92 that only grow, and the end at 100.
    const Json trail = page()["trail"];
    std::vector<std::string> phases;
    std::vector<int> percents;
    for (const Json& entry : trail) {
        const std::string step = entry.get<std::string>();
        const std::string phase = step.substr(0, step.find(' '));
        const int value = std::atoi(step.c_str() + step.find(' ') + 1);
        if (phase == "transferring") percents.push_back(value);
        if (phases.empty() || phases.back() != phase) phases.push_back(phase);
    }
    ASSERT_FALSE(phases.empty()) << trail.dump();
    EXPECT_EQ(phases.back(), "complete") << trail.dump();
    EXPECT_EQ(trail.back(), "complete 100");
    const auto at = [&](const std::string& phase) { return std::ranges::find(phases, phase) - phases.begin(); };
    EXPECT_LT(at("transferring"), at("complete")) << trail.dump();
    for (const char* later : {"verifying", "rebooting"}) {
        if (std::ranges::find(phases, later) != phases.end()) {
            EXPECT_LT(at("transferring"), at(later));
        }
    }
    ASSERT_FALSE(percents.empty());
    EXPECT_TRUE(std::ranges::is_sorted(percents) && std::ranges::adjacent_find(percents) == percents.end())
        << trail.dump();
    EXPECT_GE(percents.front(), 20);
    EXPECT_LE(percents.back(), 92);
    EXPECT_LE(percents.size(), 73u);
    EXPECT_NE(log().find("[RX83154Firmware] firmware 1.5.0+3 written over 1.4.2+99"), std::string::npos) << log();
}

}  // namespace

namespace {

// The Settings section's preferred microphone follows the voice keyboard without a reload: the
// simulated keyboard on Bluetooth, with its microphone on a private BlueZ, is shown once the
// program has routed dictation to it, and automatic again once its link has been gone for the
// routing's hold.
TEST_F(MainPageSections, SettingsFollowsTheVoiceKeyboardOnBluetoothAsItComesAndGoes) {
    if (!hid_simulator_hook_built()) GTEST_SKIP() << "built without ORVANE_HID_SIMULATOR_HOOK";
    auto bluez = fakes::BluezMock::start();
    ASSERT_TRUE(bluez) << fakes::BluezMock::start_error();
    bluez->add_adapter();
    const std::string device = bluez->add_voice_keyboard("A1:B2:C3:D4:E5:F6");
    orvane::testing_support::Rx83154Simulator keyboard;
    const std::string socket = (home_.path() / "rx83154.sock").string();
    ASSERT_TRUE(keyboard.listen(socket));
    // A sound server, so that the section lists its microphones without an alert.
    fs::create_directories(home_.path() / "pulse");
    fakes::PulseAudioServer pulse(home_.path() / "pulse");
    if (auto failure = pulse.start()) FAIL() << *failure;
    ASSERT_NO_FATAL_FAILURE(start_program(false, {{"ORVANE_HID_SIMULATOR_SOCKET", socket},
                                                  {"ORVANE_HID_SIMULATOR_BLUETOOTH", "A1:B2:C3:D4:E5:F6"},
                                                  {"DBUS_SYSTEM_BUS_ADDRESS", bluez->bus_address()},
                                                  {"PULSE_SERVER", pulse.env().at("PULSE_SERVER")}}));
    ASSERT_NO_FATAL_FAILURE(show("settings"));
    const Json routed = section_when(
        "settings", [](const Json& s) { return s["data"].value("microphone", "") == "keyboard"; },
        "the voice keyboard as the microphone");
    // Named as Bluetooth calls the paired keyboard (BlueZ's alias), in whichever language the page is.
    EXPECT_NE(routed.value("text", "").find("RX83154 ("), std::string::npos) << routed.dump();
    EXPECT_EQ(routed.value("text", "").find("simulator"), std::string::npos) << routed.dump();
    const std::string stored_choice = settings_value("s.get('preferred_audio_input')");

    bluez->drop_connection(device);
    const Json back = section_when(
        "settings", [](const Json& s) { return s["data"].value("microphone", "") == "automatic"; },
        "automatic again after the keyboard left");
    EXPECT_TRUE(back["alerts"].empty()) << back.dump();
    // The user's own choice was never written.
    EXPECT_EQ(settings_value("s.get('preferred_audio_input')"), stored_choice);
}

}  // namespace

namespace {

// The Linked devices section lists the simulated TV remote, links it to the voice shortcut's
// action: the link shows "active", a held press of the remote's voice key runs that action (a
// signed-out turn, which fails as the shortcut's own does), and a restarted program has the link
// active again without the page being touched.
TEST_F(MainPageSections, LinkedDevicesLinksTheRemoteWhosePressRunsItsActionAndTheLinkComesBack) {
    if (!hid_simulator_hook_built()) GTEST_SKIP() << "built without ORVANE_HID_SIMULATOR_HOOK";
    orvane::testing_support::TvRemoteSimulator remote;
    const std::string socket = (home_.path() / "remote.sock").string();
    ASSERT_TRUE(remote.listen(socket));
    const std::map<std::string, std::string> env{{"ORVANE_REMOTE_SIMULATOR_SOCKET", socket}};
    ASSERT_NO_FATAL_FAILURE(start_program(false, env));
    ASSERT_NO_FATAL_FAILURE(show("linked-devices"));
    section_when(
        "linked-devices", [](const Json& s) { return s["data"].value("phase", "") == "disabled"; }, "no link yet");
    ASSERT_TRUE(eventually([&] { return page()["controls"]["linkAction"].value("value", "") == kVoiceActionId; }))
        << page().dump();
    ASSERT_NO_FATAL_FAILURE(click("findLinkDevices"));
    const std::string remote_id = "2717:32b8:bluetooth:physical:a4c138000001";
    const Json listed = section_when(
        "linked-devices",
        [](const Json& s) { return s.value("text", "").find("Xiaomi RC (2717:32b8, bluetooth)") != std::string::npos; },
        "the remote listed");
    EXPECT_TRUE(listed["alerts"].empty()) << listed.dump();
    ASSERT_NO_FATAL_FAILURE(choose("linkDeviceChoice=" + remote_id));
    EXPECT_EQ(page()["controls"]["linkVendorId"].value("value", ""), "2717");
    ASSERT_NO_FATAL_FAILURE(click("linkDevice"));
    const auto active = [&](const Json& s) {
        return s["data"].value("phase", "") == "active" && s["data"].value("device", "") == remote_id;
    };
    section_when("linked-devices", active, "the active link");
    ASSERT_TRUE(eventually([&] { return remote.open_links() == 1; }, 30s)) << log();

    ASSERT_NO_FATAL_FAILURE(show("voice"));
    section_when(
        "voice", [](const Json& s) { return s.value("text", "").find("语音输入需要登录账户") != std::string::npos; },
        "the signed-out pointer");
    ASSERT_TRUE(remote.press("voice"));
    std::this_thread::sleep_for(600ms);
    ASSERT_TRUE(remote.release("voice"));
    const Json turn = section_when(
        "voice", [](const Json& s) { return s["data"].value("turn", "") == "error"; }, "the remote's turn");
    ASSERT_EQ(turn["alerts"].size(), 1u) << turn;
    EXPECT_NE(turn["alerts"][0].get<std::string>().find("Failed to build ASR config"), std::string::npos) << turn;

    EXPECT_EQ(settings_value("s['input_device_profile_linkage']['device']['vendorId']"), "10007");
    EXPECT_EQ(settings_value("s['input_device_profile_linkage']['device']['transport']"), "\"bluetooth\"");
    app_->kill();
    ASSERT_TRUE(app_->wait_for(30s)) << "the program did not end";
    app_.reset();
    ASSERT_NO_FATAL_FAILURE(start_program(false, env));
    ASSERT_NO_FATAL_FAILURE(show("linked-devices"));
    section_when("linked-devices", active, "the link restored at start");
}

}  // namespace

namespace {

// A rule added in the Remap section: once saved, A pressed in a terminal in front types B
// there, and the rule is on the section again after a restart.
TEST_F(MainPageSections, RemapSectionAddsARuleThatRemapsAKeyAndComesBackAfterARestart) {
    ASSERT_NO_FATAL_FAILURE(start_program());
    ASSERT_NO_FATAL_FAILURE(show("remap"));
    ASSERT_NO_FATAL_FAILURE(click("remapAdd"));
    ASSERT_TRUE(eventually([&] { return page()["controls"].contains("remapKey0"); }, 30s)) << page().dump();
    ASSERT_NO_FATAL_FAILURE(type_into("remapKey0", "A"));
    ASSERT_NO_FATAL_FAILURE(type_into("remapSends0", "Shift+B"));
    ASSERT_NO_FATAL_FAILURE(click("remapSave"));
    section_when(
        "remap", [](const Json& s) { return s["data"].value("phase", "") == "active"; }, "the remap running");
    EXPECT_EQ(settings_value("[r['sourceKey'] for r in s['software_remap']['rules']]"), "[\"A\"]");

    const fs::path out = home_.path() / "typed.txt";
    ASSERT_NO_FATAL_FAILURE(start_terminal_in_front("OrvaneRemapTerm", out));
    ASSERT_NO_FATAL_FAILURE(xdotool({"key", "a"}));
    ASSERT_NO_FATAL_FAILURE(xdotool({"key", "Return"}));
    ASSERT_TRUE(eventually([&] { return !read_file_bytes(out).empty(); }, 30s)) << log();
    EXPECT_EQ(read_file_bytes(out), "B\n");

    app_->kill();
    ASSERT_TRUE(app_->wait_for(30s)) << "the program did not end";
    app_.reset();
    ASSERT_NO_FATAL_FAILURE(start_program());
    ASSERT_NO_FATAL_FAILURE(show("remap"));
    ASSERT_TRUE(eventually([&] { return page()["controls"]["remapKey0"].value("value", "") == "A"; }, 30s))
        << page().dump();
    EXPECT_EQ(page()["controls"]["remapSends0"].value("value", ""), "Shift+B");
}

}  // namespace

namespace {

// A keyflow bound in the Shortcuts section, as a person binds one: picked by name in the add list,
// its keys pressed for the capture, saved. Its combination pressed over a terminal in front runs
// it: its text is typed into the terminal.
TEST_F(MainPageSections, ShortcutsBindsAKeyflowWhoseCombinationTypesItsTextIntoTheWindowInFront) {
    ASSERT_NO_FATAL_FAILURE(start_program());
    ASSERT_NO_FATAL_FAILURE(show("shortcuts"));
    section_when(
        "shortcuts", [](const Json& s) { return s["data"].value("state", "") == "saved"; }, "the shortcut list");

    // The add list names the keyflows; the one that types "/status" is picked with the arrow keys.
    constexpr const char* kStatusKeyflow = "builtin-ai-status";
    Json options;
    ASSERT_TRUE(eventually(
        [&] {
            options = control("addKeyflow").value("options", Json::array());
            return std::any_of(options.begin(), options.end(),
                               [&](const Json& o) { return o.value("value", "") == kStatusKeyflow; });
        },
        30s))
        << page().dump();
    const auto wanted = std::find_if(options.begin(), options.end(),
                                     [&](const Json& o) { return o.value("value", "") == kStatusKeyflow; });
    EXPECT_NE(wanted->value("text", ""), kStatusKeyflow) << "the keyflow is offered by its id, not its name";
    ASSERT_NO_FATAL_FAILURE(pick("addKeyflow", std::distance(options.begin(), wanted), kStatusKeyflow));

    // Adding it starts the capture of its keys at once.
    ASSERT_NO_FATAL_FAILURE(click("addKeyflowAction"));
    section_when(
        "shortcuts", [](const Json& s) { return s["data"].value("state", "") == "capturing"; }, "the capture");
    ASSERT_NO_FATAL_FAILURE(xdotool({"key", "ctrl+alt+k"}));
    Json seen = section_when(
        "shortcuts", [](const Json& s) { return s["data"].value("state", "") == "edited"; },
        "the captured combination");
    EXPECT_NE(seen.value("text", "").find("Ctrl+Alt+K"), std::string::npos) << seen;
    ASSERT_NO_FATAL_FAILURE(click("save"));
    seen = section_when(
        "shortcuts", [](const Json& s) { return s["data"].value("state", "") == "saved"; }, "the save");
    EXPECT_EQ(seen["alerts"], Json::array()) << seen;
    EXPECT_EQ(
        settings_value("[a['shortcut'] for a in s['shortcut_actions'] if a.get('target', {}).get('keyflowId')=='" +
                       std::string(kStatusKeyflow) + "']"),
        R"(["Ctrl+Alt+K"])");
    const Hotkey ctrl_alt_k{hotkey_mod::kControl | hotkey_mod::kAlt, "K"};
    ASSERT_TRUE(eventually([&] { return !free_on_display(display_, ctrl_alt_k); }, 30s))
        << "Ctrl+Alt+K is not grabbed\n"
        << log();

    const fs::path out = home_.path() / "typed.txt";
    ASSERT_NO_FATAL_FAILURE(start_terminal_in_front("OrvaneKeyflowTerm", out));

    ASSERT_NO_FATAL_FAILURE(xdotool({"key", "ctrl+alt+k"}));
    ASSERT_TRUE(eventually([&] { return log().find("Shortcut keyflow target completed") != std::string::npos; }, 30s))
        << log();
    // The keyflow does not submit what it typed: Enter is the user's, and the line reaches the file.
    ASSERT_NO_FATAL_FAILURE(xdotool({"key", "Return"}));
    ASSERT_TRUE(eventually([&] { return !read_file_bytes(out).empty(); }, 30s)) << log();
    EXPECT_EQ(read_file_bytes(out), "/status\n");
}

}  // namespace

namespace {

constexpr const char* kBoundKeyflowId = "keyflow-08319835-3f1c-4d5e-9a7b-2c6d8e0f1a2b";

// The keyboard edition's sixteen slots, key 2 running `keyflow_id` and every other one unassigned.
std::string edition_running_on_key_2(const std::string& keyflow_id) {
    std::string slots;
    for (const std::string id :
         {"m1", "m2", "m3", "m4", "k1", "k2", "k3", "k4", "k5", "k6", "k7", "k8", "k9", "k10", "k11", "k12"}) {
        if (!slots.empty()) slots += ",";
        slots += R"({"id":")" + id + R"(","action":)" +
                 (id == "k2" ? R"({"type":"keyflow","keyflow_id":")" + keyflow_id + R"("})"
                             : std::string(R"({"type":"unassigned"})")) +
                 "}";
    }
    return R"({"slots":[)" + slots + "]}";
}

// Deleting a keyflow a shortcut and a keyboard edition key run, on the Chinese page: the question
// names the shortcut by its keys, the shortcut's card and the key then say in words that their
// keyflow was deleted (never its id), and the combination, pressed, says so in the page's
// language, at the head of the Voice section too.
TEST_F(MainPageSections, DeletingAKeyflowAShortcutRunsNamesItAndLeavesNoBrokenShortcut) {
    const fs::path settings = settings_file();
    fs::create_directories(settings.parent_path());
    std::ofstream(settings)
        << R"({"locale":"zh-CN","shortcut_actions":[{"id":"run-greet","shortcut":"Ctrl+Alt+K",)"
           R"("activationMode":"short_press","steps":[{"type":"keyflow","keyflowId":")"
        << kBoundKeyflowId << R"("}],"target":{"type":"keyflow","keyflowId":")" << kBoundKeyflowId
        << R"("}}],"standalone_keyboard_profile":)" << edition_running_on_key_2(kBoundKeyflowId)
        << R"(,"keyflows":[{"id":")" << kBoundKeyflowId
        << R"(","name":"Greet","createdAtMs":1,"updatedAtMs":1,"steps":[{"type":"wait","millis":1}]}]})";
    ASSERT_NO_FATAL_FAILURE(start_program());
    const Hotkey ctrl_alt_k{hotkey_mod::kControl | hotkey_mod::kAlt, "K"};
    ASSERT_TRUE(eventually([&] { return !free_on_display(display_, ctrl_alt_k); }, 60s)) << log();

    ASSERT_NO_FATAL_FAILURE(show("keyflows"));
    ASSERT_TRUE(eventually([&] { return !control(std::string("delete-") + kBoundKeyflowId).empty(); }, 30s))
        << page().dump();
    ASSERT_NO_FATAL_FAILURE(click(std::string("delete-") + kBoundKeyflowId));
    Json seen = section_when(
        "keyflows",
        [](const Json& s) { return s.value("text", "").find("快捷键 Ctrl+Alt+K 运行此按键流程") != std::string::npos; },
        "the question naming the shortcut");
    EXPECT_NE(seen.value("text", "").find("删除按键流程“Greet”？"), std::string::npos) << seen;
    save_screen("h-keyflow-delete-question");
    ASSERT_NO_FATAL_FAILURE(click("confirmDeleteKeyflow"));
    ASSERT_TRUE(eventually([&] { return settings_value("s.get('keyflows')") == "[]"; }, 30s))
        << settings_value("s.get('keyflows')");

    ASSERT_NO_FATAL_FAILURE(show("shortcuts"));
    seen = section_when(
        "shortcuts",
        [](const Json& s) { return s.value("text", "").find("它运行的按键流程已被删除") != std::string::npos; },
        "the card of the shortcut whose keyflow was deleted");
    EXPECT_EQ(seen.value("text", "").find("keyflow-"), std::string::npos)
        << "the card shows the keyflow's id: " << seen;
    const Json options = control("keyflow-run-greet").value("options", Json::array());
    ASSERT_FALSE(options.empty()) << page().dump();
    EXPECT_EQ(options[0].value("text", ""), "（已删除的按键流程）") << options;
    save_screen("h-shortcut-card-keyflow-deleted");

    // The edition's key that ran it keeps it chosen, named in words, for another to be picked.
    ASSERT_NO_FATAL_FAILURE(show("keyboard-edition"));
    seen = section_when(
        "keyboard-edition",
        [](const Json& s) { return s.value("text", "").find("它运行的按键流程已被删除") != std::string::npos; },
        "the edition's key whose keyflow was deleted");
    EXPECT_EQ(seen.value("text", "").find("keyflow-"), std::string::npos) << "the key shows the keyflow's id: " << seen;
    const Json key = control("slot-k2-keyflow");
    EXPECT_EQ(key.value("value", Json()), Json(kBoundKeyflowId)) << key;
    const Json key_options = key.value("options", Json::array());
    ASSERT_GE(key_options.size(), 2u) << key;
    EXPECT_EQ(key_options[1].value("text", ""), "（已删除的按键流程）") << key_options;
    save_screen("h-edition-key-keyflow-deleted");

    // Pressed, the combination tells the missing keyflow in the page's language: the Voice section
    // hears the same failure the floater shows.
    ASSERT_NO_FATAL_FAILURE(show("voice"));
    ASSERT_NO_FATAL_FAILURE(xdotool({"key", "ctrl+alt+k"}));
    ASSERT_TRUE(eventually([&] { return log().find("Shortcut Keyflow target failed") != std::string::npos; }, 30s))
        << log();
    seen = section_when(
        "voice",
        [](const Json& s) { return s.value("text", "").find("此快捷键运行的按键流程已被删除") != std::string::npos; },
        "the missing keyflow in the page's words");
    EXPECT_EQ(seen.value("text", "").find("本次语音输入失败"), std::string::npos)
        << "headed as a failed voice input: " << seen;
    save_screen("h-key-keyflow-deleted-floater");
}

// The keyboard edition's keys: every key's first choice, an agent key's as a key's, starts in one
// column, in either language (the pictures show each key named once, by its label alone).
TEST_F(MainPageSections, KeyboardEditionNamesEachKeyOnceAndItsChoicesStandInOneColumn) {
    ASSERT_NO_FATAL_FAILURE(start_program());
    for (const std::string language : {"zh", "en"}) {
        if (language == "en") {
            ASSERT_NO_FATAL_FAILURE(show("settings"));
            ASSERT_NO_FATAL_FAILURE(choose("locale=en"));
            page_when([](const Json& p) { return p["look"].value("lang", "") == "en"; }, "the page in English");
        }
        ASSERT_NO_FATAL_FAILURE(show("keyboard-edition"));
        const Json seen = page_when(
            [](const Json& p) { return p["controls"].contains("slot-m1") && p["controls"].contains("slot-k12"); },
            "the edition's keys");
        const int left = seen["controls"]["slot-k1"].value("left", -1);
        for (const auto& [name, c] : seen["controls"].items()) {
            if (!name.starts_with("slot-") || name.ends_with("-keyflow") || name.ends_with("-text")) continue;
            EXPECT_EQ(c.value("left", -1), left) << language << ": " << name << " stands apart";
        }
        save_screen("keyboard-edition-" + language);
    }
}

// The agent panel is open on a finished turn of Claude Code (told through the real hook bridge)
// while the Voice coding action has no combination: the panel says no shortcut answers. A
// combination captured and saved in the Shortcuts section ("shortcut-changed" reaching the
// companion page) makes it offer the voice reply at once.
TEST_F(MainPageSections, TheAgentPanelFollowsTheVoiceCodingShortcutSavedInShortcuts) {
    const fs::path settings = settings_file();
    fs::create_directories(settings.parent_path());
    std::ofstream(settings) << R"({"locale":"en","shortcut_actions":[{"id":"vibe-e2e","shortcut":"",)"
                               R"("activationMode":"long_press","steps":[{"type":"voice_input",)"
                               R"("templateId":"vibe_coding"}]}]})";
    ASSERT_NO_FATAL_FAILURE(start_program());
    // The turn ends once the companion page listens: the resting pet then opens its panel on it.
    ASSERT_TRUE(eventually([&] { return log().find("id=floater status=Ready") != std::string::npos; }, 120s)) << log();
    std::this_thread::sleep_for(1s);
    const fs::path project = home_.path() / "notes-app";
    fs::create_directories(project);
    for (const auto& [event, input] : std::vector<std::pair<std::string, Json>>{
             {"session-start",
              {{"session_id", "follow-keys"}, {"cwd", project.string()}, {"hook_event_name", "SessionStart"}}},
             {"stop",
              {{"session_id", "follow-keys"},
               {"cwd", project.string()},
               {"hook_event_name", "Stop"},
               {"last_assistant_message", "The notes are read."}}}}) {
        ProcessRequest request{.program = QUOR_HOOK_BRIDGE_EXE,
                               .args = {"--provider", "claude", "--event", event},
                               .env_overrides = app_env(home_.path()),
                               .stdin_text = input.dump(),
                               .deadline = 60s};
        request.env_overrides["QUOR_PALLO_HOOK_REPORT"] = "0";
        request.working_dir = project;
        auto done = spawner_->run(request);
        ASSERT_TRUE(done && done->succeeded()) << event;
    }
    const auto companion_shows = [&](const std::string& words) {
        Json seen;
        EXPECT_TRUE(
            eventually([&] { return (seen = companion()).value("text", "").find(words) != std::string::npos; }, 60s))
            << "the companion never showed " << words << ": " << seen.dump() << "\n"
            << log();
    };
    const std::string none = "No shortcut answers this agent by voice now";
    const std::string offered = "Hold the Voice coding shortcut to answer by voice";
    companion_shows(none);

    ASSERT_NO_FATAL_FAILURE(show("shortcuts"));
    ASSERT_NO_FATAL_FAILURE(click("capture-vibe-e2e"));
    section_when(
        "shortcuts", [](const Json& s) { return s["data"].value("state", "") == "capturing"; }, "the capture");
    ASSERT_NO_FATAL_FAILURE(xdotool({"key", "ctrl+alt+v"}));
    section_when(
        "shortcuts", [](const Json& s) { return s["data"].value("state", "") == "edited"; },
        "the captured combination");
    ASSERT_NO_FATAL_FAILURE(click("save"));
    const Json saved = section_when(
        "shortcuts", [](const Json& s) { return s["data"].value("state", "") == "saved"; }, "the save");
    EXPECT_EQ(saved["alerts"], Json::array()) << saved;
    companion_shows(offered);
}

// Four keymap and lighting actions on the RX83154 leave one lighting part and one keymap part.
TEST_F(MainPageSections, DevicesDrawsTheLightingOnceAfterFourActions) {
    if (!orvane::platform::hid_simulator_hook_built()) GTEST_SKIP() << "built without ORVANE_HID_SIMULATOR_HOOK";
    orvane::testing_support::Rx83154Simulator rx;
    const std::string socket = (home_.path() / "rx83154.sock").string();
    ASSERT_TRUE(rx.listen(socket));
    ASSERT_NO_FATAL_FAILURE(start_program(false, {{"ORVANE_HID_SIMULATOR_SOCKET", socket}}));
    ASSERT_NO_FATAL_FAILURE(show("devices"));
    ASSERT_NO_FATAL_FAILURE(click("discoverKeyboards"));
    const std::string rx_id = "28e9:3297:usb:singleton";
    ASSERT_TRUE(eventually([&] { return !control("open-" + rx_id).empty(); }, 60s)) << page().dump();
    ASSERT_NO_FATAL_FAILURE(click("open-" + rx_id));
    page_when([](const Json& p) { return p["controls"].contains("key-3") && p["controls"].contains("lightingEffect"); },
              "the RX83154's keymap and lighting");
    const auto count = [](const std::string& text, const std::string& word) {
        std::size_t n = 0;
        for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
        return n;
    };
    std::this_thread::sleep_for(1s);
    const std::string opened = section("devices").value("text", "");
    // The page speaks its default language, Chinese: "灯光" (lighting) and "写入键位" (write keymap).
    ASSERT_EQ(count(opened, "写入键位"), 1u) << opened;
    // The keys' fields stand in columns of four: a key's field starts where the field of the key
    // four before it does, "Key 12" as "Key 8".
    for (int n = 4; !control("key-" + std::to_string(n)).empty(); ++n)
        EXPECT_EQ(control("key-" + std::to_string(n)).value("x", 0),
                  control("key-" + std::to_string(n - 4)).value("x", 0))
            << "key " << n;
    // The two actions of each part, twice: what the keyboard answers is drawn in the one part.
    const std::size_t writes_before = count(log(), "keymap write completed device_id=" + rx_id);
    const Json written_at = control("writeKeymap");
    for (int round = 0; round < 2; ++round) {
        ASSERT_NO_FATAL_FAILURE(click("writeKeymap"));
        ASSERT_TRUE(eventually(
            [&] { return count(log(), "keymap write completed device_id=" + rx_id) > writes_before + round; }, 30s))
            << log();
        ASSERT_NO_FATAL_FAILURE(click("setLightingEffect"));
        ASSERT_TRUE(eventually(
            [&] {
                return count(log(), "RX83154 lighting mode set completed device_id=" + rx_id) >=
                       static_cast<std::size_t>(round + 1);
            },
            30s))
            << log();
    }
    std::this_thread::sleep_for(1s);  // anything drawn after the last answer is drawn by now
    const Json devices = section("devices");
    const std::string text = devices.value("text", "");
    // Each part drawn once: as many "灯光" as when the keyboard was opened (the section's own
    // configuration names it too), one keymap part.
    EXPECT_EQ(count(text, "灯光"), count(opened, "灯光")) << text;
    EXPECT_EQ(count(text, "写入键位"), 1u) << text;
    // What the effect did is told without moving the controls below it: Write keymap is where a
    // click aimed at it before the message landed.
    EXPECT_EQ(control("writeKeymap"), written_at) << "Write keymap moved under the effect's message";
    // Backlight off is refused: told in Chinese beside the switch, and Write keymap stays where it was.
    ASSERT_NO_FATAL_FAILURE(click("backlight"));
    section_when("devices", alerting("此键盘不支持关闭背光，未做任何更改"), "the refused backlight off in Chinese");
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(control("writeKeymap"), written_at) << "Write keymap moved under the backlight's refusal";
    save_screen("devices-keyboard-after-actions-zh");
    ASSERT_NO_FATAL_FAILURE(show("settings"));
    ASSERT_NO_FATAL_FAILURE(choose("locale=en"));
    page_when([](const Json& p) { return p["look"].value("lang", "") == "en"; }, "the page in English");
    ASSERT_NO_FATAL_FAILURE(show("devices"));
    if (control("key-3").empty() && !control("open-" + rx_id).empty()) {
        ASSERT_NO_FATAL_FAILURE(click("open-" + rx_id));
    }
    page_when([](const Json& p) { return p["controls"].contains("key-3") && p["controls"].contains("lightingEffect"); },
              "the RX83154's keymap and lighting in English");
    ASSERT_NO_FATAL_FAILURE(click("setLightingEffect"));
    section_when(
        "devices", [](const Json& s) { return s.value("text", "").find("Write keymap") != std::string::npos; },
        "the keyboard in English");
    const Json written_at_en = control("writeKeymap");
    ASSERT_NO_FATAL_FAILURE(click("backlight"));
    section_when("devices", alerting("This keyboard cannot switch its backlight off; nothing was changed"),
                 "the refused backlight off in English");
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(control("writeKeymap"), written_at_en) << "Write keymap moved under the backlight's refusal";
    save_screen("devices-keyboard-after-actions-en");
}

}  // namespace
