#pragma once

// A private X server for one test. Tests run in parallel, and two of them can both find the same
// display number free: the one whose server does not end up holding that display's lock file
// moves on to the next number. The server is asked to stop with SIGTERM, so that it removes its
// lock file and socket.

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

}  // namespace orvane::testing_x
