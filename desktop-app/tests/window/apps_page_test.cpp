// The installed applications in the real program: `orvane` on a private display reads a fixture
// desktop's XDG folders, the real page asks for the list through the page commands and receives
// the fixture's applications with their icon keys, and one of them, launched through the desktop's
// launcher, opens a window on that display.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include "desktop_apps_fixture.hpp"
#include "platform/desktop_backends.hpp"
#include "platform/environment.hpp"
#include "platform/testing/fakes.hpp"
#include "program_window.hpp"

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;
using orvane::testing_support::eventually;
using orvane::testing_support::read_file_bytes;
namespace apps_fixture = orvane::desktop::apps_fixture;

class AppsPage : public orvane::testing_window::ProgramWindow {
protected:
    orvane::platform::fakes::TempDir home_;
    apps_fixture::DesktopAppsFixture fixture_ = apps_fixture::make_desktop_apps_fixture(home_.path() / "desktop");

    std::map<std::string, std::string> fixture_env() {
        auto env = app_env(home_.path());
        env["XDG_DATA_HOME"] = fixture_.data_home.string();
        // The system's own folder stays last: the toolkit finds its schemas and themes there.
        env["XDG_DATA_DIRS"] = fixture_.data_dirs() + ":/usr/share";
        env["XDG_CURRENT_DESKTOP"] = fixture_.current_desktop;
        env["PATH"] = fixture_.path_variable() + ":" + orvane::platform::env_var("PATH").value_or("");
        return env;
    }
};

TEST_F(AppsPage, ThePageListsTheFixtureAppsWithIconKeysAndOneLaunches) {
    const fs::path report = home_.path() / "report.json";
    const fs::path calls_file = home_.path() / "calls.json";
    std::ofstream(calls_file) << Json{{"setup", Json::array()},
                                      {"calls", Json::array({Json{{"cmd", "list_keyflow_desktop_apps"},
                                                                  {"args", Json::object()}}})}}
                                     .dump();
    auto env = fixture_env();
    env["ORVANE_SHELL_PROBE"] = report.string();
    env["ORVANE_SHELL_PROBE_CALLS"] = calls_file.string();
    auto app = spawner_->start({.program = ORVANE_EXE, .env_overrides = env, .deadline = 600s});
    ASSERT_TRUE(app) << app.error().message();
    app_ = std::move(*app);
    const fs::path log_file = fixture_.data_home / "com.quor.orvane" / "logs" / "Orvane.log";

    Json seen;
    const bool reported = eventually(
        [&] {
            if (app_->wait_for(std::chrono::milliseconds(0))) return true;
            seen = Json::parse(read_file_bytes(report), nullptr, false);
            return seen.is_object() && seen.contains("calls");
        },
        180s);
    ASSERT_TRUE(reported && seen.is_object() && seen.contains("calls")) << read_file_bytes(log_file);
    const Json& answer = seen["calls"]["answers"].at(0)["answer"];
    ASSERT_EQ(answer["ok"], true) << answer.dump();

    std::map<std::string, Json> by_id;
    // Each row names every platform identity, null where the application has none.
    for (const Json& row : answer["value"]) {
        const Json& desktop_id = row["app"]["windowsAppUserModelId"];
        by_id[desktop_id.is_string() ? desktop_id.get<std::string>() : ""] = row;
    }
    for (const auto& [name, desktop_id] : apps_fixture::fixture_expected_listing()) {
        ASSERT_TRUE(by_id.contains(desktop_id)) << desktop_id << " missing from " << answer.dump();
        const Json& row = by_id[desktop_id];
        EXPECT_EQ(row["label"], name);
        EXPECT_EQ(row["available"], true);
        // Not common: the key is left out; "app" names its four platform identities and no display name.
        EXPECT_FALSE(row.contains("common")) << row.dump();
        EXPECT_EQ(row["app"].size(), 4u) << row.dump();
        EXPECT_FALSE(row["app"].contains("displayName")) << row.dump();
    }
    EXPECT_EQ(by_id["fixture-editor.desktop"]["iconCacheKey"],
              "windows-icon:" + (fixture_.data_home / "applications" / "fixture-editor.desktop").string());
    EXPECT_EQ(by_id["fixture-cjk.desktop"]["iconCacheKey"],
              "windows-icon:" + (fixture_.data_home / "applications" / "fixture-cjk.desktop").string());
    EXPECT_FALSE(by_id["fixture-beta.desktop"].contains("iconCacheKey"));
    for (const char* gone :
         {"fixture-console.desktop", "fixture-menu.desktop", "fixture-removed.desktop", "fixture-kde.desktop",
          "fixture-tryexec.desktop", "fixture-uninstall.desktop", "fixture-viewer-suite.desktop"})
        EXPECT_FALSE(by_id.contains(gone)) << gone;

    // The listed XTerm, launched as the desktop launches it, opens a window on this display.
    for (const auto& [name, value] : fixture_env()) setenv(name.c_str(), value.c_str(), 1);
    auto launcher = orvane::platform::make_gio_app_launcher();
    ASSERT_TRUE(launcher->launch_desktop_id("fixture-xterm.desktop"));
    std::string window;
    ASSERT_TRUE(eventually(
        [&] {
            auto found = spawner_->run({.program = "xdotool",
                                        .args = {"search", "--onlyvisible", "--name", "^FixtureXTerm$"},
                                        .env_overrides = {{"DISPLAY", display_}},
                                        .deadline = 10s});
            if (!found || found->stdout_text.empty()) return false;
            window = found->stdout_text.substr(0, found->stdout_text.find('\n'));
            return true;
        },
        60s));
    auto pid = spawner_->run({.program = "xdotool",
                              .args = {"getwindowpid", window},
                              .env_overrides = {{"DISPLAY", display_}},
                              .deadline = 10s});
    if (pid && !pid->stdout_text.empty()) ::kill(std::stoi(pid->stdout_text), SIGTERM);
}

}  // namespace
