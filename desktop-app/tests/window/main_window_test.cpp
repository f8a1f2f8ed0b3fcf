// Starts the real program on a private X display (Xvfb, with openbox as window manager) and checks
// its main window from the outside and, through the program's self-check, from the page.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <regex>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/environment.hpp"
#include "platform/process.hpp"
#include "platform/secret_store.hpp"
#include "platform/testing/fakes.hpp"
#include "platform/testing/silent_peer.hpp"
#include "platform/testing/xvfb.hpp"
#include "../shell/icon_traps.hpp"
#include "../shell/mistyped_page_calls.hpp"
#include "app_core/bounded_stop.hpp"
#include "program_window.hpp"
#include "quor_llm/testing/loopback_chat_server.hpp"
#include "shell/linux/resident_pages.hpp"

namespace {
namespace fs = std::filesystem;
using namespace orvane::platform;
using namespace std::chrono_literals;
using Json = nlohmann::json;

using orvane::testing_support::eventually;
using orvane::testing_support::read_file_bytes;

class MainWindow : public orvane::testing_window::ProgramWindow {};

TEST_F(MainWindow, LoadsTheEmbeddedPageAnswersCommandsDeliversEventsAndHidesOnClose) {
    fakes::TempDir home;
    const fs::path report = home.path() / "report.json";
    auto env = app_env(home.path());
    env["ORVANE_SHELL_PROBE"] = report.string();
    // Under a private Secret Service the page stores a chat profile's key, and must see it only
    // as a mask afterwards; without one the key cannot be stored.
    const bool keyring = orvane::platform::env_var("ORVANE_TEST_SECRET_BUS") == "keyring";
    if (keyring) env["DBUS_SESSION_BUS_ADDRESS"] = orvane::platform::env_var("DBUS_SESSION_BUS_ADDRESS").value_or("");
    // The maker's cloud is an OpenAI-compatible server on loopback; the page's `llm_chat` goes
    // there with the account's token. With a Secret Service the account starts signed in (its
    // stored session is put there first); without one it is signed out.
    quor::llm::testing::LoopbackChatServer cloud(
        [](const quor::llm::testing::ReceivedRequest& request, quor::llm::testing::ServerReply& reply) {
            if (!request.target.ends_with("/chat/completions")) {
                reply.head(404, "application/json", false);
                reply.body("{}");
                return;
            }
            quor::llm::testing::stream_lines(reply, "text/event-stream",
                                             quor::llm::testing::openai_sse_answer({"Hel", "lo ", "page"}));
        });
    env["ORVANE_VOICE_HTTP_BASE_URL"] = cloud.base_url();
    env["ORVANE_AUTH_BASE_URL"] = cloud.base_url();
    if (keyring) {
        auto stored = make_secret_store()->save_secret(
            "com.quor.orvane/orvane-account-session",
            R"({"user":{"id":"probe-user","name":null,"email":null,"image":null},"accessToken":"probe-token","tokenExpiresAt":null})");
        ASSERT_TRUE(stored) << stored.error().message();
    }
    auto app = spawner_->start({.program = ORVANE_EXE, .env_overrides = env, .deadline = 600s});
    ASSERT_TRUE(app) << app.error().message();
    app_ = std::move(*app);

    Json seen;
    // The page waits for its global shortcut: it is pressed now and then until the report comes.
    int polls = 0;
    ASSERT_TRUE(eventually(
        [&] {
            if (++polls % 10 == 0) {
                (void)spawner_->run({.program = "xdotool",
                                     .args = {"key", "ctrl+alt+j"},
                                     .env_overrides = {{"DISPLAY", display_}},
                                     .deadline = 10s});
            }
            return (seen = Json::parse(read_file_bytes(report), nullptr, false)).is_object();
        },
        120s))
        << "no report from the page";
    ASSERT_TRUE(seen.is_object()) << read_file_bytes(report);
    const Json& page = seen["page"];
    EXPECT_EQ(page["title"], "Orvane");
    // The view is made without what the pages never use.
    EXPECT_EQ(page["features"],
              (Json{{"webgl", false}, {"audioContext", false}, {"peerConnection", false}, {"mediaDevices", false}}));
    EXPECT_EQ(page["label"], "main");
    EXPECT_EQ(page["overlayGone"], true);
    EXPECT_EQ(page["titleBar"], true) << "the entry script did not render";
    EXPECT_EQ(page["echo"], (Json{{"ok", true}, {"value", {{"echoed", {{"text", "ping"}}}, {"window", "main"}}}}));
    EXPECT_EQ(page["refused"], (Json{{"ok", false}, {"error", "Command plugin:window|set_size not allowed by ACL"}}));
    EXPECT_EQ(page["unknown"], (Json{{"ok", false}, {"error", "Command no_such_command not found"}}));
    EXPECT_EQ(page["isMaximized"], (Json{{"ok", true}, {"value", false}}));
    // The title bar's maximize button, through the window manager and back.
    EXPECT_EQ(page["maximizedAfterToggle"], true);
    EXPECT_EQ(page["restoredAfterToggle"], true);
    ASSERT_EQ(page["monitors"].size(), 1u);
    EXPECT_EQ(page["monitors"][0]["size"], (Json{{"width", 1600}, {"height", 1000}}));
    EXPECT_EQ(page["emit"], (Json{{"ok", true}, {"value", "emitted"}})) << "a task command answers later";
    EXPECT_EQ(page["event"], (Json{{"n", 42}, {"text", "from native"}}));
    EXPECT_EQ(page["joined"], (Json{{"ok", true}, {"value", "/a/c"}}));
    EXPECT_EQ(page["startLink"], (Json{{"ok", true}, {"value", nullptr}}));
    EXPECT_EQ(page["shortcutRegister"], (Json{{"ok", true}, {"value", nullptr}}));
    EXPECT_EQ(page["shortcutRegistered"], (Json{{"ok", true}, {"value", true}}));
    EXPECT_EQ(page["shortcut"], (Json{{"shortcut", "Control+Alt+J"}, {"state", "Pressed"}}));
    EXPECT_EQ(page["shortcutUnregister"], (Json{{"ok", true}, {"value", nullptr}}));
    // The page-command dispatcher, as the page met it.
    const Json& dispatch = page["dispatch"];
    EXPECT_EQ(dispatch["log"], (Json{{"ok", true}, {"value", nullptr}}));
    EXPECT_EQ(dispatch["missing"],
              (Json{{"ok", false},
                    {"error",
                     "invalid args `level` for command `frontend_log`: command frontend_log missing "
                     "required key level"}}));
    EXPECT_EQ(dispatch["unknown"], (Json{{"ok", false}, {"error", "Command frontend_Log not found"}}));
    // The machine's status from the voice status snapshot: a clock text, a load, no battery.
    ASSERT_EQ(dispatch["systemInfo"]["ok"], true) << dispatch["systemInfo"];
    EXPECT_TRUE(dispatch["systemInfo"]["value"]["time"].is_string()) << dispatch["systemInfo"];
    EXPECT_TRUE(dispatch["systemInfo"]["value"]["cpu_percent"].is_number()) << dispatch["systemInfo"];
    EXPECT_TRUE(dispatch["systemInfo"]["value"]["battery_percent"].is_null()) << dispatch["systemInfo"];
    EXPECT_EQ(dispatch["setLlm"]["ok"], keyring) << dispatch["setLlm"];
    ASSERT_EQ(dispatch["llm"]["ok"], true) << dispatch["llm"];
    bool openai_seen = false;
    for (const auto& profile : dispatch["llm"]["value"]["providers"]) {
        if (profile["id"] != "openai") continue;
        openai_seen = true;
        EXPECT_EQ(profile["apiKey"], keyring ? std::string("********") : std::string()) << profile;
    }
    EXPECT_TRUE(openai_seen) << dispatch["llm"];
    EXPECT_EQ(dispatch.dump().find("sk-probe-secret"), std::string::npos);
    // `llm_chat` in the page: the answer through the cloud profile and its pieces as delta events
    // keyed by the request id, or the sign-in text when signed out.
    if (keyring) {
        EXPECT_EQ(dispatch["llmChat"], (Json{{"ok", true},
                                             {"value",
                                              {{"content", "Hello page"},
                                               {"model", "orvane-cloud/deepseek-v4-flash"},
                                               {"providerId", "orvane-cloud"}}}}));
        EXPECT_EQ(dispatch["llmChatDeltas"], (Json{{{"requestId", "probe-chat"}, {"delta", "Hel"}},
                                                   {{"requestId", "probe-chat"}, {"delta", "lo "}},
                                                   {{"requestId", "probe-chat"}, {"delta", "page"}}}));
        std::vector<Json> chats;
        for (const auto& request : cloud.requests())
            if (request.target.ends_with("/chat/completions")) chats.push_back(Json::parse(request.body));
        ASSERT_EQ(chats.size(), 1u);
        EXPECT_EQ(chats[0]["messages"], (Json{{{"role", "user"}, {"content", "probe question"}}}));
        EXPECT_EQ(chats[0]["model"], "deepseek/deepseek-v4-flash");
        EXPECT_EQ(chats[0]["stream"], true);
    } else {
        EXPECT_EQ(dispatch["llmChat"], (Json{{"ok", false}, {"error", "请先登录后再使用语音输入"}}));
        EXPECT_EQ(dispatch["llmChatDeltas"], Json::array());
    }
    EXPECT_EQ(dispatch["startupService"]["label"], "Probe") << dispatch["startupService"];
    EXPECT_EQ(dispatch["startupService"]["status"], "ready");
    EXPECT_EQ(dispatch["startupService"]["message"], "from the probe");
    // Links of the program's scheme open it: the user's own desktop entry says so.
    const fs::path entry = home.path() / "data/applications/orvane-url-handler.desktop";
    ASSERT_TRUE(eventually([&] { return fs::exists(entry); }, 30s));
    EXPECT_NE(read_file_bytes(entry).find("MimeType=x-scheme-handler/orvane;"), std::string::npos);
    // Every script ran under the policy, the inline overlay script by its hash.
    EXPECT_EQ(page["violations"], Json::array());
    EXPECT_EQ(page["evalBlocked"], true) << "the policy must not allow evaluated code";
    ASSERT_EQ(page["violationsAfterEval"].size(), 1u) << page["violationsAfterEval"];
    EXPECT_EQ(page["violationsAfterEval"][0].get<std::string>().rfind("script-src", 0), 0u);
    // Outside navigation was refused: the page stayed and could still report.
    EXPECT_EQ(seen["after-navigation"]["href"], "orvane-app://localhost/index.html");

    // The screenshot is kept as a test artifact.
    ASSERT_EQ(seen["screenshot"], true);
    const char* build_dir = std::getenv("ORVANE_TEST_BINARY_DIR");
    const fs::path artifacts = fs::path(build_dir ? build_dir : ".") / "test-artifacts";
    fs::create_directories(artifacts);
    fs::copy_file(report.string() + ".png", artifacts / "main-window.png", fs::copy_options::overwrite_existing);
    EXPECT_EQ(read_file_bytes(artifacts / "main-window.png").substr(1, 3), "PNG");

    // From the outside: one visible, frameless window; a close request hides it.
    std::vector<std::string> windows;
    ASSERT_TRUE(eventually([&] { return !(windows = visible_windows("Orvane")).empty(); }, 20s));
    ASSERT_EQ(windows.size(), 1u);
    auto geometry = spawner_->run({.program = "xdotool",
                                   .args = {"getwindowgeometry", windows[0]},
                                   .env_overrides = {{"DISPLAY", display_}},
                                   .deadline = 10s});
    ASSERT_TRUE(geometry);
    EXPECT_NE(geometry->stdout_text.find("Geometry: 1280x860"), std::string::npos) << geometry->stdout_text;
    EXPECT_NE(geometry->stdout_text.find("Position: 160,70"), std::string::npos) << geometry->stdout_text;

    // Dragging the page's own title bar moves the frameless window.
    auto xdotool = [&](std::vector<std::string> args) {
        auto done = spawner_->run(
            {.program = "xdotool", .args = std::move(args), .env_overrides = {{"DISPLAY", display_}}, .deadline = 10s});
        EXPECT_TRUE(done && done->succeeded());
        return done ? done->stdout_text : std::string();
    };
    xdotool({"mousemove", "600", "88"});
    xdotool({"mousedown", "1"});
    std::this_thread::sleep_for(1s);  // the page asks the shell to start the move
    for (int step = 1; step <= 10; ++step) {
        xdotool({"mousemove", std::to_string(600 + step * 10), std::to_string(88 + step * 5)});
    }
    xdotool({"mouseup", "1"});
    EXPECT_TRUE(eventually(
        [&] {
            return xdotool({"getwindowgeometry", windows[0]}).find("Position: 160,70") == std::string::npos;
        },
        10s))
        << "dragging the title bar did not move the window";

    auto close = spawner_->run({.program = "wmctrl",
                                .args = {"-i", "-c", windows[0]},
                                .env_overrides = {{"DISPLAY", display_}},
                                .deadline = 10s});
    ASSERT_TRUE(close && close->succeeded());
    EXPECT_TRUE(eventually([&] { return visible_windows("Orvane").empty(); }, 20s))
        << "the window is still shown after a close request";
    if (auto ended = app_->wait_for(1s)) {
        ADD_FAILURE() << "closing the window ended the program: exit " << ended->exit_code.value_or(-1) << " signal "
                      << ended->term_signal.value_or(0) << "\n"
                      << read_file_bytes(home.path() / "data" / "com.quor.orvane" / "logs" / "Orvane.log");
        return;
    }
    const std::string log = read_file_bytes(home.path() / "data" / "com.quor.orvane" / "logs" / "Orvane.log");
    EXPECT_NE(log.find("[Window] close requested label=main visible_before=Some(true)"), std::string::npos) << log;
    EXPECT_NE(log.find("[Frontend:main] probe line\\nforged context={\"n\":1}"), std::string::npos) << log;
    // The window program started the hook daemon through its start-up service.
    EXPECT_NE(log.find("[StartupService] id=hook_daemon status=Ready message=" +
                       (home.path() / "run" / "quor-hooks-").string()),
              std::string::npos)
        << log;

    // SIGTERM ends it cleanly.
    ASSERT_EQ(::kill(app_->pid(), SIGTERM), 0);
    auto ended = app_->wait_for(30s);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->exit_code, 0);
    app_.reset();
    // The hook daemon stopped with the program: its socket file is gone.
    for (const auto& entry : fs::directory_iterator(home.path() / "run")) {
        EXPECT_NE(entry.path().filename().string().rfind("quor-hooks-", 0), 0u) << entry.path();
    }
}

// A hang-up (the session that started it ends) ends the window program as SIGTERM does: through
// its exit tasks, the hook daemon's socket taken away, with exit code 0.
TEST_F(MainWindow, AHangupEndsTheProgramThroughItsExitTasks) {
    fakes::TempDir home;
    auto app = spawner_->start({.program = ORVANE_EXE, .env_overrides = app_env(home.path()), .deadline = 600s});
    ASSERT_TRUE(app);
    app_ = std::move(*app);
    const auto hook_socket_in_run = [&] {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(home.path() / "run", ec))
            if (entry.path().filename().string().starts_with("quor-hooks-")) return true;
        return false;
    };
    ASSERT_TRUE(eventually([&] { return !visible_windows("Orvane").empty() && hook_socket_in_run(); }, 60s))
        << read_file_bytes(home.path() / "data" / "com.quor.orvane" / "logs" / "Orvane.log");
    ASSERT_EQ(::kill(app_->pid(), SIGHUP), 0);
    auto ended = app_->wait_for(30s);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->term_signal.value_or(0), 0);
    EXPECT_EQ(ended->exit_code, 0);
    app_.reset();
    EXPECT_FALSE(hook_socket_in_run());
}

// Where the icons go the user's folder holds a FIFO, a link to a 1 GiB file and a link to
// /dev/zero: the start installs the icons over them and registers the program's scheme, and
// SIGTERM ends it. With a FIFO at the scheme's entry too, the registration does not wait on it:
// the entry takes its place, and the quit finds no job of the start still running.
TEST_F(MainWindow, WhatStandsWhereTheIconsGoHoldsNeitherTheStartNorTheQuit) {
    using orvane::testing_shell::IconTrap;
    for (const bool entry_is_fifo : {false, true}) {
        SCOPED_TRACE(entry_is_fifo ? "the scheme's entry is a FIFO too" : "only the icons are trapped");
        fakes::TempDir home;
        auto env = app_env(home.path());
        const fs::path theme = home.path() / "data" / "icons" / "hicolor";
        std::vector<fs::path> icons;
        for (const auto& [size, trap] : {std::pair{16, IconTrap::fifo}, std::pair{24, IconTrap::link_to_large_file},
                                         std::pair{32, IconTrap::link_to_endless_device}}) {
            const std::string n = std::to_string(size);
            icons.push_back(theme / (n + "x" + n) / "apps" / "com.quor.orvane.png");
            ASSERT_TRUE(orvane::testing_shell::plant_icon_trap(icons.back(), trap, home.path() / "elsewhere"))
                << orvane::testing_shell::icon_trap_name(trap);
        }
        const fs::path entry = home.path() / "data" / "applications" / "orvane-url-handler.desktop";
        if (entry_is_fifo) {
            fs::create_directories(entry.parent_path());
            ASSERT_EQ(::mkfifo(entry.c_str(), 0644), 0);
        }
        const fs::path log_file = home.path() / "data" / "com.quor.orvane" / "logs" / "Orvane.log";
        auto app = spawner_->start({.program = ORVANE_EXE, .env_overrides = env, .deadline = 600s});
        ASSERT_TRUE(app) << app.error().message();
        app_ = std::move(*app);

        const auto all_icons_plain = [&] {
            for (const fs::path& icon : icons)
                if (!fs::is_regular_file(fs::symlink_status(icon))) return false;
            return true;
        };
        ASSERT_TRUE(eventually(all_icons_plain, 120s)) << read_file_bytes(log_file);
        for (const fs::path& icon : icons) EXPECT_EQ(read_file_bytes(icon).substr(1, 3), "PNG") << icon;
        EXPECT_EQ(fs::file_size(home.path() / "elsewhere" / "com.quor.orvane.png.large"),
                  orvane::testing_shell::kLargeFileBytes);
        // Looked at without opening it: a FIFO there would hold this test as it held the start.
        const auto registered = [&] {
            return fs::is_regular_file(fs::symlink_status(entry)) &&
                   read_file_bytes(entry).find("MimeType=x-scheme-handler/orvane;") != std::string::npos;
        };
        ASSERT_TRUE(eventually(registered, 60s)) << "the scheme was never registered\n" << read_file_bytes(log_file);
        ASSERT_TRUE(eventually(
            [&] { return read_file_bytes(log_file).find("window shell running") != std::string::npos; }, 60s));

        ASSERT_EQ(::kill(app_->pid(), SIGTERM), 0);
        auto ended = app_->wait_for(30s);
        ASSERT_TRUE(ended) << "still running after SIGTERM\n" << read_file_bytes(log_file);
        EXPECT_EQ(ended->term_signal.value_or(0), 0);
        EXPECT_EQ(ended->exit_code, 0);
        app_.reset();
        // Nothing of the start was left waiting for the quit to go without.
        EXPECT_EQ(read_file_bytes(log_file).find("jobs still running"), std::string::npos) << read_file_bytes(log_file);
    }
}

// SIGTERM while start-up waits on a session bus that accepts and never answers (a keyring behind it
// among others). A bus that stays silent holds start-up past the grace: the process ends then, with
// exit code 0, and says why. A bus that goes away just after the signal lets start-up go on: the
// signal is answered by the window's orderly stop once the setup steps are done, its exit tasks
// taking the hook daemon's socket away. Start-up that is slow enough to still be waiting when the
// grace ends takes the first way, and the log says which way it went.
TEST_F(MainWindow, AStopDuringStartUpIsAnsweredOnceItIsDoneOrEndsTheProcessAfterTheGrace) {
    for (const bool bus_goes_away : {false, true}) {
        SCOPED_TRACE(bus_goes_away ? "the bus goes away after the signal" : "the bus stays silent");
        auto bus = std::make_unique<fakes::SilentPeer>();
        ASSERT_TRUE(bus->ok());
        fakes::TempDir home;
        auto env = app_env(home.path());
        env["DBUS_SESSION_BUS_ADDRESS"] = bus->bus_address();
        const auto log = [&] {
            return read_file_bytes(home.path() / "data" / "com.quor.orvane" / "logs" / "Orvane.log");
        };
        const auto hook_socket_in_run = [&] {
            std::error_code ec;
            for (const auto& entry : fs::directory_iterator(home.path() / "run", ec))
                if (entry.path().filename().string().starts_with("quor-hooks-")) return true;
            return false;
        };
        auto app = spawner_->start({.program = ORVANE_EXE, .env_overrides = env, .deadline = 600s});
        ASSERT_TRUE(app);
        app_ = std::move(*app);
        // It waits on the bus once it has joined it.
        ASSERT_TRUE(eventually([&] { return bus->accepted() > 0; }, 60s));
        const auto signalled = std::chrono::steady_clock::now();
        ASSERT_EQ(::kill(app_->pid(), SIGTERM), 0);
        ASSERT_TRUE(eventually(
            [&] {
                return log().find("[App] signal 15 received during start-up; stopping once it is done") !=
                       std::string::npos;
            },
            20s))
            << log();
        if (bus_goes_away) bus.reset();
        // Held on the silent bus, the process ends within the grace and the bound of the runtime's
        // stop; the orderly stop takes what its exit tasks take.
        auto ended = app_->wait_for(bus_goes_away ? std::chrono::milliseconds(30s)
                                                  : orvane::app::kStartUpStopGrace + orvane::app::kRuntimeStopBound);
        ASSERT_TRUE(ended) << "still running after the stop:\n" << log();
        app_.reset();
        EXPECT_EQ(ended->term_signal.value_or(0), 0);
        EXPECT_EQ(ended->exit_code, 0);
        const std::string text = log();
        const bool ended_without_stop =
            text.find("[App] signal 15 came during start-up; the process ends without it") != std::string::npos;
        if (!bus_goes_away || ended_without_stop) {
            EXPECT_TRUE(ended_without_stop) << text;
            EXPECT_EQ(text.find("window shell running"), std::string::npos) << text;
            // Start-up was given the whole grace first.
            EXPECT_GE(std::chrono::steady_clock::now() - signalled, orvane::app::kStartUpStopGrace);
            continue;
        }
        // The orderly stop ran from the window's loop, and its exit tasks stopped the hook daemon.
        EXPECT_NE(text.find("window shell running"), std::string::npos) << text;
        if (text.find("Hook daemon pet forwarder listening") != std::string::npos) {
            EXPECT_NE(text.find("socket server stopping"), std::string::npos) << text;
        }
        EXPECT_FALSE(hook_socket_in_run());
    }
}

TEST_F(MainWindow, WithTheLogLevelAtWarnClosingHidesWithoutALogLine) {
    fakes::TempDir home;
    auto env = app_env(home.path());
    env["ORVANE_LOG_LEVEL"] = "warn";
    auto app = spawner_->start({.program = ORVANE_EXE, .env_overrides = env, .deadline = 600s});
    ASSERT_TRUE(app);
    app_ = std::move(*app);
    std::vector<std::string> windows;
    ASSERT_TRUE(eventually([&] { return !(windows = visible_windows("Orvane")).empty(); }, 60s));
    auto close = spawner_->run({.program = "wmctrl",
                                .args = {"-i", "-c", windows[0]},
                                .env_overrides = {{"DISPLAY", display_}},
                                .deadline = 10s});
    ASSERT_TRUE(close && close->succeeded());
    EXPECT_TRUE(eventually([&] { return visible_windows("Orvane").empty(); }, 20s))
        << "windows " << ::testing::PrintToString(visible_windows("Orvane")) << "\n"
        << read_file_bytes(home.path() / "data" / "com.quor.orvane" / "logs" / "Orvane.log");
    EXPECT_FALSE(app_->wait_for(500ms));
    const std::string log = read_file_bytes(home.path() / "data" / "com.quor.orvane" / "logs" / "Orvane.log");
    EXPECT_EQ(log.find("close requested"), std::string::npos) << log;
}

// What the window manager says of a window: "Normal", "Iconic", or "" when it manages none.
std::string window_state_of(orvane::platform::ProcessSpawner& spawner, const std::string& display,
                            const std::string& window) {
    auto state = spawner.run({.program = "xprop",
                              .args = {"-id", window, "WM_STATE"},
                              .env_overrides = {{"DISPLAY", display}},
                              .deadline = 10s});
    if (!state) return "";
    for (std::string_view word : {"Normal", "Iconic", "Withdrawn"}) {
        if (state->stdout_text.find("window state: " + std::string(word)) != std::string::npos) {
            return std::string(word);
        }
    }
    return "";
}

// The window the window manager holds active, as xdotool numbers windows.
std::string active_window_of(orvane::platform::ProcessSpawner& spawner, const std::string& display) {
    auto active = spawner.run(
        {.program = "xdotool", .args = {"getactivewindow"}, .env_overrides = {{"DISPLAY", display}}, .deadline = 10s});
    if (!active || !active->succeeded()) return "";
    std::string id = active->stdout_text;
    while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
    return id;
}

// Without a tray host nothing but a second start can bring a closed window back: closing
// iconifies it, and the second start (with a link or without) hands over to the running program,
// which shows and raises it, and ends at once.
TEST_F(MainWindow, WithoutATrayHostASecondStartBringsTheClosedWindowBack) {
    fakes::TempDir home;
    auto env = app_env(home.path());
    // The user's mimeapps.list is a link into their dotfiles: registering the scheme at start
    // edits the target, the link stays a link and the file keeps its mode and lines.
    const fs::path dotfile = home.path() / "dotfiles" / "mimeapps.list";
    fs::create_directories(dotfile.parent_path());
    fs::create_directories(home.path() / "config");
    std::ofstream(dotfile) << "# mine\n[Default Applications]\nx-scheme-handler/https=firefox.desktop;\n";
    fs::permissions(dotfile, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    fs::create_symlink(dotfile, home.path() / "config" / "mimeapps.list");
    auto app = spawner_->start({.program = ORVANE_EXE, .env_overrides = env, .deadline = 600s});
    ASSERT_TRUE(app) << app.error().message();
    app_ = std::move(*app);
    const fs::path log_file = home.path() / "data" / "com.quor.orvane" / "logs" / "Orvane.log";
    std::vector<std::string> windows;
    ASSERT_TRUE(eventually([&] { return !(windows = visible_windows("Orvane")).empty(); }, 120s));
    ASSERT_EQ(windows.size(), 1u);
    const std::string window = windows[0];
    ASSERT_TRUE(
        eventually([&] { return read_file_bytes(log_file).find("window shell running") != std::string::npos; }, 60s));

    for (std::vector<std::string> args : {std::vector<std::string>{}, {"orvane://open"}}) {
        SCOPED_TRACE(::testing::PrintToString(args));
        auto close = spawner_->run({.program = "wmctrl",
                                    .args = {"-i", "-c", window},
                                    .env_overrides = {{"DISPLAY", display_}},
                                    .deadline = 10s});
        ASSERT_TRUE(close && close->succeeded());
        ASSERT_TRUE(eventually([&] { return visible_windows("Orvane").empty(); }, 20s))
            << "the window is still shown after a close request";
        EXPECT_EQ(window_state_of(*spawner_, display_, window), "Iconic")
            << "with no tray icon to bring it back, a closed window is iconified";

        auto second = spawner_->run({.program = ORVANE_EXE, .args = args, .env_overrides = env, .deadline = 60s});
        ASSERT_TRUE(second) << second.error().message();
        EXPECT_EQ(second->exit_code, 0) << second->stderr_text;
        EXPECT_EQ(second->stderr_text, "");
        EXPECT_TRUE(eventually([&] { return visible_windows("Orvane") == std::vector<std::string>{window}; }, 20s))
            << "the running program did not show its window again";
        EXPECT_EQ(window_state_of(*spawner_, display_, window), "Normal");
        EXPECT_TRUE(eventually([&] { return active_window_of(*spawner_, display_) == window; }, 20s))
            << "the window is shown but not raised: active " << active_window_of(*spawner_, display_);
    }
    EXPECT_FALSE(app_->wait_for(0ms)) << "the running program ended";
    const std::string log = read_file_bytes(log_file);
    EXPECT_NE(log.find("[HandOver] a second start handed over links=1 shown=true"), std::string::npos) << log;

    EXPECT_TRUE(eventually(
        [&] { return read_file_bytes(dotfile).find("x-scheme-handler/orvane=") != std::string::npos; }, 30s));
    EXPECT_EQ(read_file_bytes(dotfile),
              "# mine\n[Default Applications]\nx-scheme-handler/https=firefox.desktop;\n"
              "x-scheme-handler/orvane=orvane-url-handler.desktop;\n");
    EXPECT_TRUE(fs::is_symlink(home.path() / "config" / "mimeapps.list"));
    EXPECT_EQ(fs::status(dotfile).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

// With a tray host showing the icon, closing hides the window as before: the tray brings it back.
TEST_F(MainWindow, WithATrayHostClosingHidesTheWindowAndALeftClickOnTheIconShowsIt) {
    fakes::TempDir home;
    auto env = app_env(home.path());
    const fs::path bus = home.path() / "bus";
    auto daemon = spawner_->start({.program = "dbus-daemon",
                                   .args = {"--session", "--nofork", "--address=unix:path=" + bus.string()},
                                   .deadline = 600s});
    ASSERT_TRUE(daemon) << daemon.error().message();
    ASSERT_TRUE(eventually([&] { return fs::exists(bus); }, 20s));
    env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + bus.string();
    const fs::path host_report = home.path() / "tray-host";
    auto host = spawner_->start(
        {.program = "/usr/bin/python3",
         .args = {(fs::path(__FILE__).parent_path() / "status_notifier_host.py").string(), host_report.string()},
         .env_overrides = {{"DBUS_SESSION_BUS_ADDRESS", env["DBUS_SESSION_BUS_ADDRESS"]}},
         .deadline = 600s});
    ASSERT_TRUE(host) << host.error().message();
    ASSERT_TRUE(eventually([&] { return read_file_bytes(host_report).find("ready") != std::string::npos; }, 30s));

    auto app = spawner_->start({.program = ORVANE_EXE, .env_overrides = env, .deadline = 600s});
    ASSERT_TRUE(app) << app.error().message();
    app_ = std::move(*app);
    const fs::path log_file = home.path() / "data" / "com.quor.orvane" / "logs" / "Orvane.log";
    std::vector<std::string> windows;
    ASSERT_TRUE(eventually([&] { return !(windows = visible_windows("Orvane")).empty(); }, 120s));
    ASSERT_TRUE(eventually(
        [&] { return read_file_bytes(log_file).find("[Tray] host connected=true") != std::string::npos; }, 30s))
        << read_file_bytes(log_file) << read_file_bytes(host_report);
    auto close = spawner_->run({.program = "wmctrl",
                                .args = {"-i", "-c", windows[0]},
                                .env_overrides = {{"DISPLAY", display_}},
                                .deadline = 10s});
    ASSERT_TRUE(close && close->succeeded());
    EXPECT_TRUE(eventually([&] { return visible_windows("Orvane").empty(); }, 20s));
    EXPECT_NE(window_state_of(*spawner_, display_, windows[0]), "Iconic") << "hidden, not iconified";
    EXPECT_FALSE(app_->wait_for(0ms)) << "closing the window ended the program";

    // A left click on the icon, as the host reports it (the item's Activate), shows it again.
    const std::string reported = read_file_bytes(host_report);
    const auto at = reported.find("item ");
    ASSERT_NE(at, std::string::npos) << reported;
    const std::string item = reported.substr(at + 5, reported.find('\n', at) - at - 5);
    const auto slash = item.find('/');
    ASSERT_NE(slash, std::string::npos) << item;
    auto activate =
        spawner_->run({.program = "gdbus",
                       .args = {"call", "--session", "--dest", item.substr(0, slash), "--object-path",
                                item.substr(slash), "--method", "org.kde.StatusNotifierItem.Activate", "10", "10"},
                       .env_overrides = {{"DBUS_SESSION_BUS_ADDRESS", env["DBUS_SESSION_BUS_ADDRESS"]}},
                       .deadline = 20s});
    ASSERT_TRUE(activate);
    EXPECT_TRUE(activate->succeeded()) << activate->stderr_text;
    EXPECT_TRUE(eventually([&] { return !visible_windows("Orvane").empty(); }, 20s)) << "a left click did not open it";
    app_->kill();
    (void)app_->wait_for(30s);
    app_.reset();
    (*host)->kill();
    (*daemon)->kill();
}

// The locale set over the local API relabels the tray's menu, as a tray host reads it.
TEST_F(MainWindow, TheLocaleSetOverTheLocalApiRelabelsTheTray) {
    fakes::TempDir home;
    auto env = app_env(home.path());
    const fs::path bus = home.path() / "bus";
    auto daemon = spawner_->start({.program = "dbus-daemon",
                                   .args = {"--session", "--nofork", "--address=unix:path=" + bus.string()},
                                   .deadline = 600s});
    ASSERT_TRUE(daemon) << daemon.error().message();
    ASSERT_TRUE(eventually([&] { return fs::exists(bus); }, 20s));
    env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + bus.string();
    const fs::path host_report = home.path() / "tray-host";
    auto host = spawner_->start(
        {.program = "/usr/bin/python3",
         .args = {(fs::path(__FILE__).parent_path() / "status_notifier_host.py").string(), host_report.string()},
         .env_overrides = {{"DBUS_SESSION_BUS_ADDRESS", env["DBUS_SESSION_BUS_ADDRESS"]}},
         .deadline = 600s});
    ASSERT_TRUE(host) << host.error().message();
    ASSERT_TRUE(eventually([&] { return read_file_bytes(host_report).find("ready") != std::string::npos; }, 30s));
    auto app = spawner_->start({.program = ORVANE_EXE, .env_overrides = env, .deadline = 600s});
    ASSERT_TRUE(app) << app.error().message();
    app_ = std::move(*app);
    const fs::path log_file = home.path() / "data" / "com.quor.orvane" / "logs" / "Orvane.log";
    std::string item;
    ASSERT_TRUE(eventually(
        [&] {
            const std::string text = read_file_bytes(host_report);
            const auto at = text.find("item ");
            if (at == std::string::npos) return false;
            item = text.substr(at + 5, text.find('\n', at) - at - 5);
            return true;
        },
        60s))
        << read_file_bytes(log_file);
    auto labels = [&] {
        auto read = spawner_->run({.program = "/usr/bin/python3",
                                   .args = {(fs::path(__FILE__).parent_path() / "tray_menu_labels.py").string(), item},
                                   .env_overrides = {{"DBUS_SESSION_BUS_ADDRESS", env["DBUS_SESSION_BUS_ADDRESS"]}},
                                   .deadline = 20s});
        return read && read->succeeded() ? read->stdout_text : std::string();
    };
    ASSERT_TRUE(eventually([&] { return labels().find("打开 Orvane") != std::string::npos; }, 30s)) << labels();
    std::smatch port;
    std::string log;
    ASSERT_TRUE(eventually(
        [&] {
            log = read_file_bytes(log_file);
            static const std::regex listening(R"(loopback API listening base_url=http://127\.0\.0\.1:(\d+) )");
            return std::regex_search(log, port, listening);
        },
        30s));
    const std::string base = "http://127.0.0.1:" + port[1].str();
    auto set = spawner_->run({.program = "curl",
                              .args = {"-s", "-X", "POST", "-H", "content-type: application/json", "-d",
                                       R"({"json":{"locale":"en"},"meta":[]})", base + "/rpc/appSettings/setLocale"},
                              .deadline = 20s});
    ASSERT_TRUE(set && set->succeeded());
    EXPECT_EQ(set->stdout_text, R"({"json":"en","meta":[]})");
    EXPECT_TRUE(eventually([&] { return labels().find("Open Orvane") != std::string::npos; }, 30s)) << labels();
    EXPECT_NE(labels().find("Quit"), std::string::npos);
    app_->kill();
    (void)app_->wait_for(30s);
    app_.reset();
    (*host)->kill();
    (*daemon)->kill();
}

// The program's child whose name starts with `name` (WebKit's processes), or 0.
int program_child(int program, std::string_view name) {
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = read_file_bytes(entry.path() / "stat");
        const auto open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 4 > stat.size()) continue;
        if (!stat.substr(open + 1, close - open - 1).starts_with(name)) continue;
        if (std::atoi(stat.c_str() + close + 4) == program) return std::atoi(stat.c_str());
    }
    return 0;
}
int pages_web_process(int program) { return program_child(program, "WebKitWebProces"); }

// What a process could give back now: the resident pages of its clean file mappings, in KiB.
long releasable_resident_kb(int pid) {
    long kb = 0;
    for (const auto& region :
         orvane::shell::parse_smaps(read_file_bytes(fs::path("/proc") / std::to_string(pid) / "smaps")))
        if (orvane::shell::releasable(region)) kb += region.rss_kb;
    return kb;
}

// Using the pages after start-up (the language set over the local API, which the page follows)
// maps code and data in the web process again; once the pages have been quiet a while, the window
// process has it give them back, and gives back its own. Clicks and keys that the page answers by
// itself, calling the program for nothing (a section shown from what the page already holds), are
// use too. The network process's pages are advised out from the window process where the system
// lets it.
TEST_F(MainWindow, WhatThePagesUseAfterStartUpGoesBackOnceTheyAreQuiet) {
    fakes::TempDir home;
    auto env = app_env(home.path());
    env["ORVANE_LOG_LEVEL"] = "debug";
    auto app = spawner_->start({.program = ORVANE_EXE, .env_overrides = env, .deadline = 600s});
    ASSERT_TRUE(app) << app.error().message();
    app_ = std::move(*app);
    const fs::path log_file = home.path() / "data" / "com.quor.orvane" / "logs" / "Orvane.log";
    const auto logged = [&](const std::string& line) {
        return read_file_bytes(log_file).find(line) != std::string::npos;
    };
    ASSERT_TRUE(eventually([&] { return logged("[Window] start-up pages given back"); }, 120s))
        << read_file_bytes(log_file);
    const int web = pages_web_process(app_->pid());
    ASSERT_NE(web, 0);
    std::smatch port;
    std::string log = read_file_bytes(log_file);
    static const std::regex listening(R"(loopback API listening base_url=http://127\.0\.0\.1:(\d+) )");
    ASSERT_TRUE(std::regex_search(log, port, listening)) << log;
    EXPECT_FALSE(logged("[Window] pages given back after use")) << "nothing was used yet";

    auto set = spawner_->run({.program = "curl",
                              .args = {"-s", "-X", "POST", "-H", "content-type: application/json", "-d",
                                       R"({"json":{"locale":"zh"},"meta":[]})",
                                       "http://127.0.0.1:" + port[1].str() + "/rpc/appSettings/setLocale"},
                              .deadline = 20s});
    ASSERT_TRUE(set && set->succeeded());
    std::this_thread::sleep_for(1s);  // the page draws in the new language
    const long used = releasable_resident_kb(web);
    ASSERT_TRUE(eventually([&] { return logged("[Window] pages given back after use"); }, 60s))
        << read_file_bytes(log_file);
    EXPECT_TRUE(eventually([&] { return releasable_resident_kb(web) < used; }, 30s))
        << used << " KiB before, " << releasable_resident_kb(web) << " KiB after";

    // As root the system lets it: the network process's clean file pages are advised out (those
    // only it maps leave; how many depends on what else maps WebKit's libraries, this test
    // program among them). Elsewhere the refusal is told once.
    ASSERT_TRUE(eventually(
        [&] {
            return logged("[Window] network process pages given back: ") ||
                   logged("[Window] the network process's pages stay: the system refused");
        },
        30s))
        << read_file_bytes(log_file);
    if (geteuid() == 0) {
        std::smatch figures;
        const std::string advised = read_file_bytes(log_file);
        static const std::regex given(
            R"(\[Window\] network process pages given back: \d+ of (\d+) KiB resident in (\d+) mappings)");
        ASSERT_TRUE(std::regex_search(advised, figures, given)) << advised;
        EXPECT_GT(std::stol(figures[1].str()), 0) << figures[0].str();
        EXPECT_GT(std::stol(figures[2].str()), 0) << figures[0].str();
    }

    const auto give_backs = [&] {
        const std::string text = read_file_bytes(log_file);
        int count = 0;
        for (auto at = text.find("[Window] pages given back after use"); at != std::string::npos;
             at = text.find("[Window] pages given back after use", at + 1))
            ++count;
        return count;
    };
    const int before_clicks = give_backs();
    std::vector<std::string> windows;
    ASSERT_TRUE(eventually([&] { return !(windows = visible_windows("Orvane")).empty(); }, 30s));
    ASSERT_NO_FATAL_FAILURE(xdotool({"windowactivate", "--sync", windows.front()}));
    // An empty spot of the page's right side, then the keys a reader pages with.
    ASSERT_NO_FATAL_FAILURE(xdotool({"mousemove", "--window", windows.front(), "700", "500", "click", "1"}));
    ASSERT_NO_FATAL_FAILURE(xdotool({"key", "--window", windows.front(), "Tab", "Tab", "Page_Down", "Home"}));
    EXPECT_TRUE(eventually([&] { return give_backs() > before_clicks; }, 60s)) << read_file_bytes(log_file);
    // What the clicks set going may have faulted pages in after that: once the quiet has lasted,
    // they go back again.
    const auto settled = [&] {
        const std::string text = read_file_bytes(log_file);
        const auto last_use = text.rfind("[Window] pages given back after use");
        return last_use != std::string::npos &&
               text.find("[Window] pages given back once the quiet lasted", last_use) != std::string::npos;
    };
    EXPECT_TRUE(eventually(settled, 60s)) << read_file_bytes(log_file);
    EXPECT_NE(program_child(app_->pid(), "WebKitNetworkPr"), 0) << "the network process ended";
}

// The real page sends every granted operation with each argument mistyped in turn: each is
// answered with an error, and the program, its window and its hook daemon go on.
TEST_F(MainWindow, AnswersEveryMistypedArgumentOfAGrantedOperationAndStaysUp) {
    fakes::TempDir home;
    const fs::path report = home.path() / "report.json";
    const fs::path calls_file = home.path() / "calls.json";
    const fs::path picture = home.path() / "picture.png";
    std::ofstream(picture) << "not a picture";
    Json calls = Json::array();
    for (const auto& [command, args] :
         orvane::testing_shell::mistyped_calls(orvane::testing_shell::granted_operation_args(picture.string()))) {
        calls.push_back(Json{{"cmd", command}, {"args", args}});
    }
    std::ofstream(calls_file) << Json{
        {"setup", orvane::testing_shell::mistyped_setup_calls()},
        {"calls", calls}}.dump();
    auto env = app_env(home.path());
    env["ORVANE_SHELL_PROBE"] = report.string();
    env["ORVANE_SHELL_PROBE_CALLS"] = calls_file.string();
    auto app = spawner_->start({.program = ORVANE_EXE, .env_overrides = env, .deadline = 600s});
    ASSERT_TRUE(app) << app.error().message();
    app_ = std::move(*app);
    const fs::path log_file = home.path() / "data" / "com.quor.orvane" / "logs" / "Orvane.log";

    Json seen;
    const bool reported = eventually(
        [&] {
            if (auto ended = app_->wait_for(std::chrono::milliseconds(0))) return true;
            return (seen = Json::parse(read_file_bytes(report), nullptr, false)).is_object();
        },
        180s);
    ASSERT_TRUE(reported && seen.is_object()) << "no report from the page\n" << read_file_bytes(log_file);
    if (auto ended = app_->wait_for(std::chrono::milliseconds(0))) {
        FAIL() << "the program ended: exit " << ended->exit_code.value_or(-1) << " signal "
               << ended->term_signal.value_or(0) << "\n"
               << read_file_bytes(log_file);
    }
    const Json& results = seen["calls"];
    EXPECT_EQ(results["setup"]["image"]["ok"], true) << results["setup"];
    EXPECT_EQ(results["setup"]["menu"]["ok"], true) << results["setup"];
    ASSERT_EQ(results["answers"].size(), calls.size());
    std::size_t window_calls = 0;
    for (const Json& one : results["answers"]) {
        EXPECT_EQ(one["answer"]["ok"], false) << one.dump();
        EXPECT_TRUE(one["answer"]["error"].is_string()) << one.dump();
        if (one["cmd"].get<std::string>().starts_with("plugin:window|")) ++window_calls;
    }
    EXPECT_GT(window_calls, 0u);
    EXPECT_EQ(results["alive"], (Json{{"ok", true}, {"value", true}}));
    // The window is still shown, and the hook daemon still listens.
    EXPECT_FALSE(visible_windows("Orvane").empty());
    ASSERT_TRUE(eventually(
        [&] {
            for (const auto& entry : fs::directory_iterator(home.path() / "run")) {
                if (entry.path().filename().string().rfind("quor-hooks-", 0) == 0) return true;
            }
            return false;
        },
        30s))
        << read_file_bytes(log_file);
    ASSERT_EQ(::kill(app_->pid(), SIGTERM), 0);
    auto ended = app_->wait_for(30s);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->exit_code, 0);
    app_.reset();
}

// A quit while the page's sign-in waits on a server that never answers (the request holds a
// thread of the blocking pool until its own deadline, 20 s): the program still ends soon after
// the quit, and says why.
TEST_F(MainWindow, QuittingWhileASignInWaitsOnASilentServerEndsTheProgram) {
    fakes::TempDir home;
    const fs::path calls_file = home.path() / "calls.json";
    // Listens and never accepts: a connection completes in the backlog and no answer ever comes.
    const int silent = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(silent, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(silent, 16), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string base = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    std::ofstream(calls_file)
        << Json{{"setup", Json::array()},
                {"calls",
                 Json::array({Json{{"cmd", "sign_in_orvane_account"},
                                   {"args", {{"request", {{"email", "a@example.com"}, {"password", "pw"}}}}}}})}}
               .dump();
    auto env = app_env(home.path());
    env["ORVANE_SHELL_PROBE"] = (home.path() / "report.json").string();
    env["ORVANE_SHELL_PROBE_CALLS"] = calls_file.string();
    env["ORVANE_AUTH_BASE_URL"] = base;
    auto app = spawner_->start({.program = ORVANE_EXE, .env_overrides = env, .deadline = 600s});
    ASSERT_TRUE(app) << app.error().message();
    app_ = std::move(*app);
    const fs::path log_file = home.path() / "data" / "com.quor.orvane" / "logs" / "Orvane.log";

    // The sign-in's request has reached the server when its connection waits in the backlog.
    pollfd waiting{silent, POLLIN, 0};
    ASSERT_TRUE(eventually([&] { return ::poll(&waiting, 1, 0) == 1; }, 120s))
        << "the sign-in never reached the server\n"
        << read_file_bytes(log_file);
    ASSERT_EQ(::kill(app_->pid(), SIGTERM), 0);
    // Well before the request's own deadline.
    auto ended = app_->wait_for(12s);
    ::close(silent);
    ASSERT_TRUE(ended) << "the program was still running 12 s after the quit\n" << read_file_bytes(log_file);
    EXPECT_EQ(ended->exit_code, 0);
    app_.reset();
    EXPECT_NE(read_file_bytes(log_file).find("jobs still running"), std::string::npos) << read_file_bytes(log_file);
}

// On a screen smaller than the window's configured size, with a tall panel along its bottom edge,
// the main window opens inside the work area the window manager gives (the screen less the panel):
// neither its configured size nor its smallest one puts it past the screen's edges or under the
// panel.
class MainWindowOnASmallScreen : public orvane::testing_window::ProgramWindow {
protected:
    std::string screen() const override { return "1024x768x24"; }
};

TEST_F(MainWindowOnASmallScreen, OpensInsideTheWorkAreaOfItsMonitor) {
    auto panel = spawner_->start({.program = "xterm",
                                  .args = {"-title", "bottom-panel", "-geometry", "80x2+0+648"},
                                  .env_overrides = {{"DISPLAY", display_}},
                                  .deadline = 600s});
    ASSERT_TRUE(panel);
    std::vector<std::string> panels;
    ASSERT_TRUE(eventually([&] { return !(panels = visible_windows("bottom-panel")).empty(); }, 30s));
    // The panel keeps the screen's bottom 120 pixels to itself, as a desktop's panel does: less
    // room than the window's smallest height is left.
    auto strut = spawner_->run({.program = "xprop",
                                .args = {"-id", panels.front(), "-f", "_NET_WM_STRUT_PARTIAL", "32c", "-set",
                                         "_NET_WM_STRUT_PARTIAL", "0, 0, 0, 120, 0, 0, 0, 0, 0, 0, 0, 1023"},
                                .env_overrides = {{"DISPLAY", display_}},
                                .deadline = 10s});
    ASSERT_TRUE(strut && strut->succeeded());
    ASSERT_TRUE(eventually(
        [&] {
            return run_text("xprop", {"-root", "_NET_WORKAREA"}).find("= 0, 0, 1024, 648") != std::string::npos;
        },
        20s))
        << run_text("xprop", {"-root", "_NET_WORKAREA"});

    fakes::TempDir home;
    auto app = spawner_->start({.program = ORVANE_EXE, .env_overrides = app_env(home.path()), .deadline = 600s});
    ASSERT_TRUE(app);
    app_ = std::move(*app);
    std::vector<std::string> windows;
    ASSERT_TRUE(eventually([&] { return !(windows = visible_windows("Orvane")).empty(); }, 120s));
    Geometry g;
    EXPECT_TRUE(eventually(
        [&] {
            g = geometry(windows.front());
            return g.width == 1024 && g.height == 648 && g.x == 0 && g.y == 0;
        },
        20s))
        << "the window opened at " << g.x << "," << g.y << " " << g.width << "x" << g.height;
    (*panel)->kill();
}

}  // namespace
