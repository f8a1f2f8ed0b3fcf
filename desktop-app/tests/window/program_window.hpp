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

#include "platform/process.hpp"
#include "platform/testing/eventually.hpp"
#include "platform/testing/files.hpp"
#include "platform/testing/xvfb.hpp"

namespace orvane::testing_window {

using testing_support::read_file_bytes;

using testing_support::eventually;

class ProgramWindow : public ::testing::Test {
protected:
    void SetUp() override {
        using namespace std::chrono_literals;
        spawner_ = platform::make_process_spawner();
        auto xvfb = testing_x::start_xvfb(*spawner_, "1600x1000x24");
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

    std::unique_ptr<platform::ProcessSpawner> spawner_;
    std::string display_;
    std::unique_ptr<platform::ChildProcess> wm_, app_;
    testing_x::XvfbServer xvfb_;
};

}  // namespace orvane::testing_window
