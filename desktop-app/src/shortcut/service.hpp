#pragma once

// The shortcut objects of the running program, put together: the registry, the global-shortcut
// facility on the desktop's hotkeys, the gesture runtime and the routing of presses into
// decisions and flows, the voice shortcut targets and capture. Registry work runs on the main
// thread (the window event loop, or the serial thread of a headless run), reached through the
// poster; a timer tries failed registrations again every 30 s, ends a forgotten capture and lets
// go of synthesized keys held down too long.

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
#include "shortcut/flows.hpp"
#include "shortcut/routing.hpp"
#include "shortcut/system_input.hpp"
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
        // The saved shortcut actions as the plan takes them.
        std::function<std::vector<PlannedAction>()> actions = [] { return std::vector<PlannedAction>{}; };
        // Where the hold watch and the flows run (the async runtime).
        asio::any_io_executor executor;
        // The neighbours below are required (the program gives each, a real one or its stand-in).
        // The flows and the pending result decisions go to.
        std::shared_ptr<ShortcutFlows> flows;
        std::shared_ptr<PendingResultControl> pending;
        std::shared_ptr<VoiceSurface> surface;
        std::shared_ptr<AgentDeliverySettlement> agent_delivery;
        std::shared_ptr<CaptureNeighbours> capture_neighbours;
        // The voice process and the gesture runtime.
        std::shared_ptr<VoiceProcessQuery> process;
        std::shared_ptr<GestureRuntime> gestures;
        std::function<Result<void>(const AppEvent&)> emit_app_event;
        // The keys synthesized "down" by keyflows, let go of when held too long and at the end.
        std::optional<SystemInput> system_input;
        std::chrono::milliseconds retry_interval{30000};
        // Which actions' combinations are taken by a device key code (none: all by symbol).
        HotkeyShortcutFacility::DeviceKeyCode device_key_code;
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
    // The page of `window` went away: a capture it began ends (posted).
    void post_window_forgotten(std::string window);
    // Lets go of every synthesized key still held down (at exit).
    void release_held_keys();

    // Main thread only.
    ShortcutRegistry& registry() { return registry_; }
    ShortcutRuntime& runtime() { return runtime_; }
    HotkeyShortcutFacility& facility() { return facility_; }
    ShortcutCapture& capture() { return capture_; }

    // Any thread.
    // The delivery's staleness check of the voice-result layer (see ShortcutRegistry).
    std::pair<bool, std::uint64_t> voice_result_layer_matches(std::optional<std::uint64_t> expected) const {
        return registry_.voice_result_layer_matches(expected);
    }
    GestureRuntime& gestures() { return *gestures_; }
    VoiceShortcutTargets& targets() { return targets_; }
    ShortcutRouting& routing() { return *routing_; }
    VoiceProcessQuery& voice_process() { return *process_; }

private:
    void retry_loop();
    void on_facility_event(const ShortcutRegistrationEntry& entry, bool pressed);

    Options options_;
    ShortcutRegistry registry_;
    HotkeyShortcutFacility facility_;
    std::shared_ptr<GestureRuntime> gestures_;
    std::shared_ptr<VoiceProcessQuery> process_;
    ShortcutRuntime runtime_;
    std::shared_ptr<CaptureNeighbours> capture_neighbours_;
    ShortcutCapture capture_;
    VoiceShortcutTargets targets_;
    std::shared_ptr<ShortcutRouting> routing_;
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
