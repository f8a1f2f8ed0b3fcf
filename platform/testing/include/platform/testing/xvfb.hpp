#pragma once

// A private X server for one test or benchmark, and a window manager on it. Xvfb picks a free
// display number itself (`-displayfd`) and names it, so tests running side by side never race for
// a number. The server is asked to stop with SIGTERM, so that it removes its lock file and socket.
// It runs with -noreset: by default Xvfb resets itself when its last client disconnects, and a
// client connecting during that reset is refused, so a test that closes its only connection and
// opens another would fail now and then.

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.hpp"

namespace orvane::testing_x {

struct XvfbServer {
    std::string display;  // ":N"
    std::unique_ptr<orvane::platform::ChildProcess> process;

    XvfbServer() = default;
    XvfbServer(XvfbServer&&) = default;
    XvfbServer& operator=(XvfbServer&&) = default;
    ~XvfbServer() { stop(); }

    void stop() {
        if (!process) return;
        ::kill(process->pid(), SIGTERM);
        if (!process->wait_for(std::chrono::seconds(5))) process->kill();
        process.reset();
    }
};

// Starts Xvfb with a screen of `screen` ("WxHxD") and answers it once it has named its display,
// or nothing when it did not within a bound that only catches a hang.
inline std::optional<XvfbServer> start_xvfb(orvane::platform::ProcessSpawner& spawner,
                                            const std::string& screen = "1024x768x24") {
    using namespace std::chrono_literals;
    namespace fs = std::filesystem;
    // The server writes its display number and a newline to descriptor 3, which the shell opens
    // on a file of our own before it becomes the server.
    std::string name = (fs::temp_directory_path() / "orvane-xvfb-XXXXXX").string();
    const int fd = ::mkstemp(name.data());
    if (fd < 0) return std::nullopt;
    ::close(fd);
    const fs::path display_file = name;
    struct RemoveFile {
        fs::path path;
        ~RemoveFile() {
            std::error_code ignored;
            fs::remove(path, ignored);
        }
    } remove_file{display_file};
    const auto named = [&]() -> std::string {
        std::ifstream in(display_file);
        std::string line;
        if (!std::getline(in, line) || in.eof()) return {};  // not yet ended by its newline
        return line;
    };

    auto started =
        spawner.start({.program = "sh",
                       .args = {"-c", "exec Xvfb -displayfd 3 -noreset -screen 0 \"$1\" -nolisten tcp 3>\"$0\"",
                                display_file.string(), screen},
                       .deadline = 7200s});
    if (!started) return std::nullopt;
    XvfbServer server;
    server.process = std::move(*started);
    const auto end = std::chrono::steady_clock::now() + 60s;
    std::string number;
    while ((number = named()).empty() && std::chrono::steady_clock::now() < end) {
        if (server.process->wait_for(0ms)) return std::nullopt;  // it ended without a display
        std::this_thread::sleep_for(20ms);
    }
    if (number.empty()) return std::nullopt;
    server.display = ":" + number;
    return server;
}

// Starts openbox (or the window manager `program` run with `args`) on `display` and answers it once
// it has claimed the display (the root window's _NET_SUPPORTING_WM_CHECK names its window), or null
// when none did. On a loaded machine a window manager can lose its start and never claim the
// display. It is then replaced: at once when it has ended, otherwise after a wait that grows with
// each try (5, 15, then 40 s). A lost start costs seconds, and a slow one still gets a minute in all.
inline std::unique_ptr<orvane::platform::ChildProcess> start_window_manager(
    orvane::platform::ProcessSpawner& spawner, const std::string& display, const std::string& program = "openbox",
    const std::vector<std::string>& args = {"--sm-disable"}) {
    using namespace std::chrono_literals;
    const auto claimed = [&] {
        auto done = spawner.run({.program = "xprop",
                                 .args = {"-root", "_NET_SUPPORTING_WM_CHECK"},
                                 .env_overrides = {{"DISPLAY", display}},
                                 .deadline = 30s});
        return done && done->succeeded() && done->stdout_text.find("window id") != std::string::npos;
    };
    for (const auto budget : {5s, 15s, 40s}) {
        auto started = spawner.start(
            {.program = program, .args = args, .env_overrides = {{"DISPLAY", display}}, .deadline = 7200s});
        if (!started) return nullptr;
        std::unique_ptr<orvane::platform::ChildProcess> wm = std::move(*started);
        const auto end = std::chrono::steady_clock::now() + budget;
        bool ended = false;
        while (!ended && std::chrono::steady_clock::now() < end) {
            if (claimed()) return wm;
            ended = wm->wait_for(0ms).has_value();
            if (!ended) std::this_thread::sleep_for(50ms);
        }
        if (!ended && claimed()) return wm;
        wm->kill();
        wm->wait_for(5s);
    }
    return nullptr;
}

// What a GTK process on a test display is given so that it starts no session bus (GIO's
// autolaunch) and no accessibility bus: either would outlive the display.
inline std::map<std::string, std::string> no_desktop_bus_environment() {
    return {{"NO_AT_BRIDGE", "1"}, {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/orvane-test-bus"}};
}

// The same for GTK started in this process.
inline void forgo_desktop_buses() {
    for (const auto& [name, value] : no_desktop_bus_environment()) ::setenv(name.c_str(), value.c_str(), 1);
}

// Where a window is, from `xdotool getwindowgeometry --shell`'s lines ("X=…", "WIDTH=…").
struct WindowGeometry {
    int x = -1, y = -1, width = 0, height = 0;
};
inline WindowGeometry window_geometry_from_shell_lines(const std::string& text) {
    WindowGeometry g;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq);
        const int value = std::atoi(line.c_str() + eq + 1);
        if (key == "X") g.x = value;
        if (key == "Y") g.y = value;
        if (key == "WIDTH") g.width = value;
        if (key == "HEIGHT") g.height = value;
    }
    return g;
}

}  // namespace orvane::testing_x
