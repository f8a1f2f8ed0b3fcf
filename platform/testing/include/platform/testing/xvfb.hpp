#pragma once

// A private X server for one test, and a window manager on it. Tests run in parallel, and two of
// them can both find the same display number free: the one whose server does not end up holding
// that display's lock file moves on to the next number. The server is asked to stop with SIGTERM,
// so that it removes its lock file and socket.

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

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

inline std::optional<int> lock_owner(const std::filesystem::path& lock) {
    std::ifstream in(lock);
    int pid = 0;
    if (!(in >> pid)) return std::nullopt;
    return pid;
}

// Starts Xvfb on the first display from `first` on that it gets for itself.
inline std::optional<XvfbServer> start_xvfb(orvane::platform::ProcessSpawner& spawner, int first,
                                            const std::string& screen) {
    using namespace std::chrono_literals;
    namespace fs = std::filesystem;
    for (int n = first; n < first + 1000; ++n) {
        const fs::path lock = "/tmp/.X" + std::to_string(n) + "-lock";
        const fs::path socket = "/tmp/.X11-unix/X" + std::to_string(n);
        if (fs::exists(lock) || fs::exists(socket)) continue;
        XvfbServer server;
        server.display = ":" + std::to_string(n);
        auto started = spawner.start({.program = "Xvfb",
                                      .args = {server.display, "-screen", "0", screen, "-nolisten", "tcp"},
                                      .deadline = 600s});
        if (!started) return std::nullopt;
        server.process = std::move(*started);
        const auto end = std::chrono::steady_clock::now() + 20s;
        bool ours = false;
        while (std::chrono::steady_clock::now() < end) {
            if (server.process->wait_for(0ms)) break;  // the display was taken after all
            if (lock_owner(lock) == server.process->pid() && fs::exists(socket)) {
                ours = true;
                break;
            }
            std::this_thread::sleep_for(50ms);
        }
        if (ours) return server;
    }
    return std::nullopt;
}

// Starts openbox on `display` and answers it once it has claimed the display (the root window's
// _NET_SUPPORTING_WM_CHECK names its window), or null when none did. On a loaded machine an openbox
// can lose its start and never claim the display. It is then replaced: at once when it has ended,
// otherwise after a wait that grows with each try (5, 15, then 40 s). A lost start costs seconds,
// and a slow one still gets a minute in all.
inline std::unique_ptr<orvane::platform::ChildProcess> start_window_manager(
    orvane::platform::ProcessSpawner& spawner, const std::string& display) {
    using namespace std::chrono_literals;
    const auto claimed = [&] {
        auto done = spawner.run({.program = "xprop", .args = {"-root", "_NET_SUPPORTING_WM_CHECK"},
                                 .env_overrides = {{"DISPLAY", display}}, .deadline = 30s});
        return done && done->succeeded() && done->stdout_text.find("window id") != std::string::npos;
    };
    for (const auto budget : {5s, 15s, 40s}) {
        auto started = spawner.start({.program = "openbox", .args = {"--sm-disable"},
                                      .env_overrides = {{"DISPLAY", display}}, .deadline = 7200s});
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

}  // namespace orvane::testing_x
