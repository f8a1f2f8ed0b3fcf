#pragma once

// The shortcut objects of the running program, put together: the registry, the global-shortcut
// facility on the desktop's hotkeys, the gesture runtime and its event router, the voice
// shortcut targets and capture. Registry work runs on the main thread (the window event loop, or
// the serial thread of a headless run), reached through the poster; a timer tries failed
// registrations again every 30 s and ends a forgotten capture.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/global_hotkeys.hpp"
#include "platform/main_thread.hpp"
#include "shortcut/capture.hpp"
#include "shortcut/dispatch.hpp"
#include "shortcut/targets.hpp"

namespace orvane::shortcut {

class ShortcutService {
public:
    using BackendFactory =
        std::function<Result<std::unique_ptr<platform::GlobalHotkeys>>(platform::GlobalHotkeys::Handler)>;

    struct Options {
        std::shared_ptr<platform::MainThreadPoster> main_thread;
        // The desktop's hotkeys (platform::make_global_hotkeys on the program's display).
        BackendFactory make_backend;
        // The saved shortcut actions as the plan takes them (none until the action model fills it).
        std::function<std::vector<PlannedAction>()> actions = [] { return std::vector<PlannedAction>{}; };
        // Where recognised gestures and temporary-key presses go; by default they are logged.
        ShortcutEventRouter::GestureSink on_gesture;
        ShortcutEventRouter::TemporarySink on_temporary_press;
        std::chrono::milliseconds retry_interval{30000};
    };

    explicit ShortcutService(Options options);
    // Work still queued on the main thread then does nothing; work running there is waited for.
    ~ShortcutService();
    ShortcutService(const ShortcutService&) = delete;
    ShortcutService& operator=(const ShortcutService&) = delete;

    // Posts `work` to the main thread.
    void on_main_thread(std::function<void(ShortcutService&)> work);
    // Posts a reconciliation.
    void post_reconcile(ReconcileOptions options = {});

    // Main thread only.
    ShortcutRegistry& registry() { return registry_; }
    ShortcutRuntime& runtime() { return runtime_; }
    HotkeyShortcutFacility& facility() { return facility_; }

    // Any thread.
    GestureRuntime& gestures() { return *gestures_; }
    VoiceShortcutTargets& targets() { return targets_; }

private:
    void retry_loop();

    Options options_;
    ShortcutRegistry registry_;
    HotkeyShortcutFacility facility_;
    std::shared_ptr<GestureRuntime> gestures_;
    InMemoryVoiceProcessQuery process_;
    ShortcutRuntime runtime_;
    RecordingCaptureNeighbours capture_neighbours_;
    ShortcutCapture capture_;
    VoiceShortcutTargets targets_;
    std::unique_ptr<ShortcutEventRouter> router_;
    // Closures posted to the main thread run under this lock, only while the service lives.
    struct Liveness {
        std::mutex mutex;
        bool alive = true;
    };
    std::shared_ptr<Liveness> liveness_ = std::make_shared<Liveness>();
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread retry_;
};

}  // namespace orvane::shortcut
