#pragma once

// A private X display for one test, with a window manager and helper programs on it. Every wait
// polls with a deadline that only catches a hang.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.hpp"
#include "platform/testing/eventually.hpp"
#include "platform/testing/xvfb.hpp"

namespace orvane::desktop::testing {

using namespace std::chrono_literals;

using orvane::testing_support::eventually;

class X11Session : public ::testing::Test {
protected:
    void start_display(const std::string& screen = "800x600x24", bool window_manager = true) {
        spawner_ = platform::make_process_spawner();
        auto xvfb = testing_x::start_xvfb(*spawner_, screen);
        ASSERT_TRUE(xvfb) << "Xvfb did not start";
        xvfb_ = std::move(*xvfb);
        display_ = xvfb_.display;
        if (!window_manager) return;
        auto wm = testing_x::start_window_manager(*spawner_, display_);
        ASSERT_TRUE(wm) << "the window manager did not claim the display";
        children_.push_back(std::move(wm));
    }

    void TearDown() override {
        for (auto& child : children_) {
            child->kill();
            child->wait_for(5s);
        }
        children_.clear();
        xvfb_.stop();
    }

    // A GTK child (zenity) gets no desktop bus that would outlive the display.
    platform::ChildProcess& start_child(const std::string& program, std::vector<std::string> args) {
        auto env = testing_x::no_desktop_bus_environment();
        env["DISPLAY"] = display_;
        auto started = spawner_->start(
            {.program = program, .args = std::move(args), .env_overrides = std::move(env), .deadline = 600s});
        EXPECT_TRUE(started) << program << ": " << (started ? "" : started.error().message());
        children_.push_back(std::move(*started));
        return *children_.back();
    }

    // Runs a tool on the display; its standard output, or "" when it failed.
    std::string run(const std::string& program, std::vector<std::string> args, std::string input = {}) {
        auto done = spawner_->run({.program = program,
                                   .args = std::move(args),
                                   .env_overrides = {{"DISPLAY", display_}},
                                   .stdin_text = std::move(input),
                                   .deadline = 30s});
        if (!done || !done->succeeded()) return {};
        return done->stdout_text;
    }

    // Starts an xterm titled `title` and answers its window once the window manager shows it.
    std::uint64_t start_xterm(const std::string& title, std::vector<std::string> extra = {}) {
        return start_terminal("xterm", title, std::move(extra));
    }

    // The same with an xterm-like `program` (a copy of xterm under another name is another
    // application).
    std::uint64_t start_terminal(const std::string& program, const std::string& title,
                                 std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"-T", title, "-geometry", "60x10"};
        args.insert(args.end(), extra.begin(), extra.end());
        if (std::find(args.begin(), args.end(), "-e") == args.end()) {
            args.insert(args.end(), {"-e", "sleep", "3600"});
        }
        start_child(program, args);
        std::uint64_t window = 0;
        EXPECT_TRUE(eventually([&] {
            const std::string found = run("xdotool", {"search", "--name", "^" + title + "$"});
            if (found.empty()) return false;
            window = std::stoull(found);
            return run("xprop", {"-root", "_NET_CLIENT_LIST"}).find(hex(window)) != std::string::npos;
        })) << "xterm "
            << title << " did not appear";
        return window;
    }

    static std::string hex(std::uint64_t window) {
        char text[32];
        std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(window));
        return text;
    }

    std::uint64_t active_by_xdotool() {
        const std::string out = run("xdotool", {"getactivewindow"});
        return out.empty() ? 0 : std::stoull(out);
    }

    std::unique_ptr<platform::ProcessSpawner> spawner_;
    testing_x::XvfbServer xvfb_;
    std::string display_;
    std::vector<std::unique_ptr<platform::ChildProcess>> children_;
};

}  // namespace orvane::desktop::testing
