#pragma once

// The real program on a private X display (Xvfb, with openbox as window manager), under a
// temporary home: what the window tests share.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/desktop_backends.hpp"
#include "platform/process.hpp"
#include "platform/testing/eventually.hpp"
#include "platform/testing/files.hpp"
#include "platform/testing/xvfb.hpp"

namespace orvane::testing_window {

using testing_support::read_file_bytes;

using testing_support::eventually;

// A sheet of two 44 x 44 frames in one row: the first pure red, the second pure blue (a PNG).
inline const std::string kTwoFrameSheet(
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x58\x00\x00\x00\x2c"
    "\x08\x02\x00\x00\x00\x6e\x44\xe8\xb4\x00\x00\x00\x53\x49\x44\x41\x54\x78\xda\xed\xd0\x31\x0d\x00"
    "\x00\x0c\xc3\xb0\xf2\x27\xdd\x51\xd8\xb7\x1d\x96\x02\x20\x72\x9a\x9c\xf7\x60\xa1\x01\x01\x02\x04"
    "\x08\x10\x20\x40\x80\x00\x01\x02\x04\x08\x10\x20\x40\x80\x00\x01\x02\x04\x08\x10\x20\x40\x80\x00"
    "\x01\x02\x04\x08\x10\x20\x40\x80\x00\x01\x02\x04\x08\x10\x20\x40\x80\x00\x01\x02\x04\x88\x7d\x03"
    "\x96\x7e\x11\xc2\x55\x4a\xb9\xfc\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
    140);

class ProgramWindow : public ::testing::Test {
protected:
    // The test display's screen, as Xvfb takes it: width x height x depth.
    virtual std::string screen() const { return "1600x1000x24"; }

    void SetUp() override {
        using namespace std::chrono_literals;
        spawner_ = platform::make_process_spawner();
        auto xvfb = testing_x::start_xvfb(*spawner_, screen());
        ASSERT_TRUE(xvfb) << "Xvfb did not start";
        xvfb_ = std::move(*xvfb);
        display_ = xvfb_.display;
        wm_ = testing_x::start_window_manager(*spawner_, display_);
        ASSERT_TRUE(wm_) << "the window manager did not claim the display";
    }

    void TearDown() override {
        if (app_) app_->kill();
        if (wm_) wm_->kill();
        xvfb_.stop();
    }

    std::map<std::string, std::string> app_env(const std::filesystem::path& home) {
        namespace fs = std::filesystem;
        std::map<std::string, std::string> env{
            {"HOME", home.string()},
            {"XDG_CONFIG_HOME", (home / "config").string()},
            {"XDG_DATA_HOME", (home / "data").string()},
            {"XDG_CACHE_HOME", (home / "cache").string()},
            {"XDG_RUNTIME_DIR", (home / "run").string()},
            {"DISPLAY", display_},
            {"NO_AT_BRIDGE", "1"},
            // No session bus: the tray has nowhere to show on this display anyway.
            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home / "no-bus").string()},
            {"ORVANE_LOG_LEVEL", "info"},
        };
        // WebKit's own sandbox cannot start as root; tests only.
        if (geteuid() == 0) env["WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"] = "1";
        fs::create_directories(home / "run");
        fs::permissions(home / "run", fs::perms::owner_all);
        return env;
    }

    std::vector<std::string> visible_windows(const std::string& title) {
        using namespace std::chrono_literals;
        auto found = spawner_->run({.program = "xdotool",
                                    .args = {"search", "--onlyvisible", "--name", "^" + title + "$"},
                                    .env_overrides = {{"DISPLAY", display_}},
                                    .deadline = 10s});
        std::vector<std::string> ids;
        if (!found) return ids;
        std::istringstream lines(found->stdout_text);
        for (std::string line; std::getline(lines, line);) {
            if (!line.empty()) ids.push_back(line);
        }
        return ids;
    }

    void xdotool(std::vector<std::string> args) {
        using namespace std::chrono_literals;
        auto done = spawner_->run(
            {.program = "xdotool", .args = std::move(args), .env_overrides = {{"DISPLAY", display_}}, .deadline = 30s});
        ASSERT_TRUE(done && done->succeeded());
    }

    // The output of `program` run on the test display, or "" when it failed.
    std::string run_text(const std::string& program, std::vector<std::string> args) {
        using namespace std::chrono_literals;
        auto done = spawner_->run(
            {.program = program, .args = std::move(args), .env_overrides = {{"DISPLAY", display_}}, .deadline = 20s});
        return done && done->succeeded() ? done->stdout_text : std::string();
    }
    // The window the window manager names active.
    std::string active_window() {
        std::string text = run_text("xdotool", {"getactivewindow"});
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
        return text;
    }
    using Geometry = testing_x::WindowGeometry;
    Geometry geometry(const std::string& id) {
        return testing_x::window_geometry_from_shell_lines(run_text("xdotool", {"getwindowgeometry", "--shell", id}));
    }
    // The program's log under the data folder of `env` (as app_env wrote it).
    static std::string program_log(const std::map<std::string, std::string>& env) {
        return read_file_bytes(std::filesystem::path(env.at("XDG_DATA_HOME")) / "com.quor.orvane" / "logs" /
                               "Orvane.log");
    }
    // Starts the window program with `env` (app_env's, perhaps with more) and waits until the
    // companion page is ready.
    ::testing::AssertionResult start_until_companion_ready(const std::map<std::string, std::string>& env) {
        using namespace std::chrono_literals;
        auto app = spawner_->start({.program = ORVANE_EXE, .env_overrides = env, .deadline = 600s});
        if (!app) return ::testing::AssertionFailure() << app.error().message();
        app_ = std::move(*app);
        const bool ready = eventually(
            [&] {
                return program_log(env).find("id=floater status=Ready message=Companion listeners ready") !=
                       std::string::npos;
            },
            120s);
        if (!ready) return ::testing::AssertionFailure() << program_log(env);
        return ::testing::AssertionSuccess();
    }
    // A window of the user's (an xterm) that has the focus; its id goes to `id`. A failure is the
    // test's (checked with HasFailure).
    std::unique_ptr<platform::ChildProcess> start_focus_holder(std::string& id) {
        using namespace std::chrono_literals;
        auto holder = spawner_->start({.program = "xterm",
                                       .args = {"-title", "focus-holder", "-geometry", "40x10+300+300"},
                                       .env_overrides = {{"DISPLAY", display_}},
                                       .deadline = 600s});
        EXPECT_TRUE(holder);
        if (!holder) return nullptr;
        std::vector<std::string> holders;
        EXPECT_TRUE(eventually([&] { return !(holders = visible_windows("focus-holder")).empty(); }, 30s));
        if (holders.empty()) return std::move(*holder);
        id = holders.front();
        xdotool({"windowactivate", "--sync", id});
        EXPECT_TRUE(eventually([&] { return active_window() == id; }, 20s));
        return std::move(*holder);
    }
    // How many web processes `pid` started; `found` gets the last one's id.
    static int web_processes_of(int pid, int* found = nullptr) {
        namespace fs = std::filesystem;
        int count = 0;
        for (const auto& entry : fs::directory_iterator("/proc")) {
            std::ifstream stat(entry.path() / "stat");
            std::string line;
            if (!std::getline(stat, line)) continue;
            // pid (comm) state ppid ...
            const auto open = line.find('('), close = line.rfind(')');
            if (open == std::string::npos || close == std::string::npos) continue;
            const std::string comm = line.substr(open + 1, close - open - 1);
            std::istringstream rest(line.substr(close + 2));
            std::string state;
            int ppid = 0;
            rest >> state >> ppid;
            if (ppid == pid && comm.starts_with("WebKitWebProces")) {
                ++count;
                if (found) *found = std::atoi(entry.path().filename().c_str());
            }
        }
        return count;
    }

    // Puts the pointer on `control` of window `window` until the page sees it there (a window
    // just shown may miss the first motion; a repeated move to the same spot would not be one).
    // `report` reads the page probe's latest report: the controls' centres under `targets_key` and
    // the control under the pointer as "hovered".
    void point_at(const std::string& window, const std::string& control, const std::function<nlohmann::json()>& report,
                  const std::string& targets_key) {
        using namespace std::chrono_literals;
        bool hovered = false;
        for (int attempt = 0; attempt < 12 && !hovered; ++attempt) {
            const nlohmann::json target = report()[targets_key][control];
            ASSERT_TRUE(target.is_object()) << "no control " << control << " on the page: " << report().dump();
            ASSERT_NO_FATAL_FAILURE(
                xdotool({"mousemove", "--window", window, std::to_string(target["x"].get<int>() + attempt % 2),
                         std::to_string(target["y"].get<int>())}));
            hovered = eventually([&] { return report().value("hovered", nlohmann::json()) == control; }, 10s);
        }
        ASSERT_TRUE(hovered) << "the page never saw the pointer on " << control << ": " << report().dump();
    }

    // The colour ("#RRGGBB") of the middle of the visible window titled `title` (the companion's
    // 44 x 44 pet), or "none".
    std::string middle_colour_of(const std::string& title) {
        using namespace std::chrono_literals;
        const auto windows = visible_windows(title);
        if (windows.empty()) return "none";
        auto found = spawner_->run({.program = "xdotool",
                                    .args = {"getwindowgeometry", "--shell", windows.front()},
                                    .env_overrides = {{"DISPLAY", display_}},
                                    .deadline = 10s});
        if (!found) return "none";
        std::map<std::string, int> g;
        std::istringstream lines(found->stdout_text);
        for (std::string line; std::getline(lines, line);)
            if (auto eq = line.find('='); eq != std::string::npos)
                g[line.substr(0, eq)] = std::atoi(line.c_str() + eq + 1);
        auto capture = platform::make_x11_screen_capture(display_, platform::CaptureTransport::PlainRequests);
        auto pixels = capture->capture(platform::ScreenRect{g["X"] + g["WIDTH"] / 2, g["Y"] + g["HEIGHT"] / 2, 1, 1});
        if (!pixels || pixels->pixels.size() < 3) return "none";
        char text[8];
        std::snprintf(text, sizeof text, "#%02X%02X%02X", pixels->pixels[0], pixels->pixels[1], pixels->pixels[2]);
        return text;
    }

    std::unique_ptr<platform::ProcessSpawner> spawner_;
    std::string display_;
    std::unique_ptr<platform::ChildProcess> wm_, app_;
    testing_x::XvfbServer xvfb_;
};

}  // namespace orvane::testing_window
