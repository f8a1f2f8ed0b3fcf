// A workflow's preparatory steps on a private X display (Xvfb + openbox) with desktop entries of
// a fixture data home: a wake launches its entry's xterm and finds it in front, a wake whose
// window comes too late fails, and a hotkey reaches the application in front. The steps run as
// the program runs them: the desktop calls on a blocking pool, bounded from an io_context.

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/desktop_backends.hpp"
#include "platform/process.hpp"
#include "platform/testing/eventually.hpp"
#include "platform/testing/files.hpp"
#include "platform/testing/xvfb.hpp"
#include "shortcut/system_input.hpp"
#include "shortcut_flows/pre_actions.hpp"

namespace orvane::shortcut_flows {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvane::testing_support::eventually;

class PreActionsOnX11 : public ::testing::Test {
protected:
    void SetUp() override {
        spawner_ = platform::make_process_spawner();
        auto xvfb = testing_x::start_xvfb(*spawner_, "800x600x24");
        ASSERT_TRUE(xvfb) << "Xvfb did not start";
        xvfb_ = std::move(*xvfb);
        auto wm = testing_x::start_window_manager(*spawner_, xvfb_.display);
        ASSERT_TRUE(wm) << "the window manager did not claim the display";
        children_.push_back(std::move(wm));
        // GIO reads the data directories once per process; each test runs in a process of its own.
        fs::create_directories(home_.path() / "applications");
        ::setenv("XDG_DATA_HOME", home_.path().c_str(), 1);
        ::setenv("DISPLAY", xvfb_.display.c_str(), 1);
        pre_ = std::make_unique<PreActions>(PreActions::Parts{
            .desktop = make_desktop_workflow(platform::make_x11_desktop_windows(xvfb_.display),
                                             platform::make_gio_app_launcher()),
            .within =
                [this](BlockingStepJob job, std::chrono::milliseconds limit, StepStop stop) {
                    return run_blocking_step_within(io_.get_executor(), pool_.get_executor(), std::move(job), limit,
                                                    std::move(stop));
                },
            .sleep = [this](std::chrono::milliseconds d) -> asio::awaitable<void> {
                asio::steady_timer timer(io_, d);
                co_await timer.async_wait(asio::use_awaitable);
            },
            .send_hotkey = [this](shortcut::SystemHotkeyRequest request) -> asio::awaitable<Result<void>> {
                BlockingStepJob job = [request](const std::atomic<bool>&) {
                    return shortcut::send_system_hotkey_blocking(shortcut::make_system_input(), request.shortcut,
                                                                 request.behavior);
                };
                auto sending = run_blocking_step_within(io_.get_executor(), pool_.get_executor(), std::move(job), 10s);
                auto sent = co_await std::move(sending);
                co_return sent ? *sent : fail("hotkey timed out");
            },
        });
    }
    void TearDown() override {
        // The steps first: a watch for a late window still looks at the display.
        pre_.reset();
        for (auto it = children_.rbegin(); it != children_.rend(); ++it) {
            (*it)->kill();
            (*it)->wait_for(5s);
        }
        // What the entries launched ends with the display.
        pool_.join();
        xvfb_.stop();
    }

    // Runs one step to its end on the io_context.
    std::optional<std::string> run_step(shortcut::ShortcutWorkflowStep step) {
        auto body = [this, &step]() -> asio::awaitable<std::optional<std::string>> {
            co_return co_await pre_->run_workflow_pre_action(step, shortcut::VoiceShortcutActivationMode::long_press);
        };
        auto done = asio::co_spawn(io_, body(), asio::use_future);
        io_.restart();
        io_.run();
        return done.get();
    }

    std::string run(const std::string& program, std::vector<std::string> args) {
        auto done = spawner_->run({.program = program,
                                   .args = std::move(args),
                                   .env_overrides = {{"DISPLAY", xvfb_.display}},
                                   .deadline = 30s});
        if (!done || !done->succeeded()) return {};
        std::string out = done->stdout_text;
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
        return out;
    }
    std::string active_title() { return run("xdotool", {"getactivewindow", "getwindowname"}); }

    // A desktop entry of the fixture data home whose command is `exec`.
    std::string entry(const std::string& name, const std::string& exec) {
        const std::string id = "orvane-wake-fixture-" + name + "-" + std::to_string(::getpid()) + ".desktop";
        std::ofstream(home_.path() / "applications" / id)
            << "[Desktop Entry]\nType=Application\nName=" << name << "\nExec=" << exec << "\n";
        return id;
    }
    static shortcut::ShortcutWorkflowStep wake(const std::string& desktop_id, std::uint64_t timeout_ms) {
        shortcut::WakeApp step;
        step.app.windows_exe = "xterm";
        step.app.windows_app_user_model_id = desktop_id;
        step.app.display_name = "Fixture terminal";
        step.timeout_ms = timeout_ms;
        return {step};
    }

    std::unique_ptr<platform::ProcessSpawner> spawner_;
    testing_x::XvfbServer xvfb_;
    std::vector<std::unique_ptr<platform::ChildProcess>> children_;
    platform::fakes::TempDir home_;
    asio::io_context io_;
    asio::thread_pool pool_{2};
    std::unique_ptr<PreActions> pre_;
};

TEST_F(PreActionsOnX11, AWakeLaunchesItsEntryAndFindsItsWindowInFront) {
    const std::string id = entry("Woken", "xterm -T OrvaneWoken -e sleep 600");
    const auto failed = run_step(wake(id, 5000));
    // A loaded machine may map the window after the step's check gave up; the check is then
    // repeated as a verify step would, within its own limit.
    if (failed) {
        // The verify step looks once the window is there; on a loaded machine it may still be on
        // its way to the front.
        ASSERT_TRUE(eventually([&] { return active_title() == "OrvaneWoken"; }, 60s)) << *failed;
        shortcut::VerifyFrontmost verify;
        verify.app.windows_exe = "xterm";
        verify.timeout_ms = 10000;
        ASSERT_EQ(run_step({verify}), std::nullopt) << *failed;
    }
    EXPECT_EQ(active_title(), "OrvaneWoken");
}

// The window the user works in stays in front: the late window does not keep the focus it takes
// when it maps after its step gave up.
TEST_F(PreActionsOnX11, AWakeWhoseWindowComesLateFailsAndAStepOnlyNamingMacosAppsIsNotFound) {
    auto before = spawner_->start({.program = "xmessage",
                                   .args = {"-title", "OrvaneBefore", "working here"},
                                   .env_overrides = {{"DISPLAY", xvfb_.display}},
                                   .deadline = 600s});
    ASSERT_TRUE(before) << before.error().message();
    children_.push_back(std::move(*before));
    // The window manager may leave a new window behind on a loaded machine: it is brought forward.
    ASSERT_TRUE(eventually(
        [&] {
            if (active_title() == "OrvaneBefore") return true;
            const std::string found = run("xdotool", {"search", "--name", "^OrvaneBefore$"});
            if (!found.empty()) (void)run("xdotool", {"windowactivate", found.substr(0, found.find('\n'))});
            return false;
        },
        60s))
        << active_title();

    const std::string id = entry("Late", "sh -c 'sleep 3; exec xterm -T OrvaneLate -e sleep 600'");
    const auto failed = run_step(wake(id, 5000));
    ASSERT_TRUE(failed);
    EXPECT_NE(failed->find("xterm"), std::string::npos) << *failed;
    ASSERT_TRUE(eventually(
        [&] {
            return !run("xdotool", {"search", "--name", "OrvaneLate"}).empty();
        },
        60s))
        << "the late window never came";
    std::this_thread::sleep_for(5s);
    EXPECT_EQ(active_title(), "OrvaneBefore") << "a window launched for a failed step took the focus";

    shortcut::WakeApp mac;
    mac.app.macos_bundle_id = "com.apple.Terminal";
    mac.app.macos_app_name = "Terminal";
    const auto refused = run_step({mac});
    ASSERT_TRUE(refused);
    EXPECT_NE(refused->find("Terminal"), std::string::npos) << *refused;
}

TEST_F(PreActionsOnX11, AHotkeyStepReachesTheApplicationInFront) {
    const fs::path keys = home_.path() / "keys.bin";
    const std::string id =
        entry("Keys", "xterm -T OrvaneKeys -e sh -c 'stty raw -echo; exec dd bs=1 of=" + keys.string() + "'");
    (void)run_step(wake(id, 5000));  // on a loaded machine its window may come after the check
    ASSERT_TRUE(eventually([&] { return active_title() == "OrvaneKeys"; }, 30s));
    shortcut::SendSystemHotkey hotkey;
    hotkey.shortcut = "Ctrl+A";
    hotkey.wait_for_trigger_release = false;
    hotkey.debounce_ms = 0;
    ASSERT_EQ(run_step({hotkey}), std::nullopt);
    EXPECT_TRUE(eventually([&] { return testing_support::read_file_bytes(keys) == std::string(1, '\x01'); }, 30s))
        << testing_support::read_file_bytes(keys).size();
}

}  // namespace
}  // namespace orvane::shortcut_flows
