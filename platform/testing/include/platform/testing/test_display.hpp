#pragma once

// A private X display for one test fixture: a process spawner for the programs the test runs on
// it (xdotool, xset, xclip), Xvfb on a display of its own and, when asked, one connection of the
// test's own held open while the display is up, for the test's direct queries (the keymap, the
// keys down) and so that the server always has a client.
//
//     void SetUp() override { ASSERT_TRUE(x_.open("640x480x24", TestDisplay::hold)) << "no X display"; }
//     make_input_synthesis(x_.name());
//
// It ends in the reverse order: the held connection first, so that Xlib never meets a server that
// is gone (it ends the process then), and the server before its spawner.

#include <X11/Xlib.h>

#include <memory>
#include <string>

#include "platform/process.hpp"
#include "platform/testing/xvfb.hpp"

namespace orvane::testing_x {

class TestDisplay {
public:
    enum Connection : bool { none = false, hold = true };

    TestDisplay() = default;
    TestDisplay(const TestDisplay&) = delete;
    TestDisplay& operator=(const TestDisplay&) = delete;
    ~TestDisplay() { stop(); }

    // Starts Xvfb with a screen of `screen` ("WxHxD") and, with `hold`, opens the held connection;
    // false when the server did not name a display or the connection did not open.
    bool open(const std::string& screen = "640x480x24", Connection connection = none) {
        spawner_ = orvane::platform::make_process_spawner();
        auto started = start_xvfb(*spawner_, screen);
        if (!started) return false;
        server_ = std::move(*started);
        if (connection == none) return true;
        held_ = XOpenDisplay(server_.display.c_str());
        return held_ != nullptr;
    }

    // Ends the server (a test of a lost display); the held connection is closed first.
    void stop() {
        if (held_) XCloseDisplay(held_);
        held_ = nullptr;
        server_.stop();
    }

    const std::string& name() const { return server_.display; }  // ":N"
    orvane::platform::ProcessSpawner& spawner() { return *spawner_; }
    Display* held() const { return held_; }

private:
    std::unique_ptr<orvane::platform::ProcessSpawner> spawner_;
    XvfbServer server_;
    Display* held_ = nullptr;
};

}  // namespace orvane::testing_x
