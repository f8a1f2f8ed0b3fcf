#pragma once

// The one way native code reaches the window event loop: post a closure that the loop runs on its
// own (main) thread. Posting never blocks and may happen from any thread.

#include <functional>
#include <memory>

namespace orvane::platform {

class MainThreadPoster {
public:
    virtual ~MainThreadPoster() = default;
    // Runs `task` once on the main thread, after the current loop iteration.
    virtual void post(std::function<void()> task) = 0;
};

// The poster of the process's window event loop (GLib's default main context on Linux).
std::shared_ptr<MainThreadPoster> make_main_loop_poster();

}  // namespace orvane::platform
