#pragma once

// The shortcut objects of the running program, put together over the shortcut registry and its
// runner (made before the voice road and the flows): the desktop's hotkeys under the registry's
// facility, the routing of presses into decisions and flows, and capture. Registry work runs on
// the main thread (the window event loop, or the serial thread of a headless run), reached through
// the poster; a timer tries failed registrations again every 30 s, ends a forgotten capture and
// lets go of synthesized keys held down too long.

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
#include "shortcut/registry_runner.hpp"
#include "shortcut/routing.hpp"
#include "shortcut/system_input.hpp"
#include "shortcut/targets.hpp"

namespace orvane::shortcut {

class ShortcutService {
public:
    using BackendFactory =
        std::function<Result<std::unique_ptr<platform::GlobalHotkeys>>(platform::GlobalHotkeys::Handler)>;

    struct Options {
        // The registry, its facility, the targets, the voice process and the gestures, with the
        // main thread their work runs on.
        std::shared_ptr<ShortcutRegistryRunner> keys;
        // The desktop's hotkeys (platform::make_global_hotkeys on the program's display).
        BackendFactory make_backend;
        // Where the hold watch and the flows run (the async runtime).
        asio::any_io_executor executor;
        // The neighbours below are required (the program gives each).
        // The flows and the pending result decisions go to.
        std::shared_ptr<ShortcutFlows> flows;
        std::shared_ptr<PendingResultControl> pending;
        std::shared_ptr<VoiceSurface> surface;
        std::shared_ptr<AgentDeliverySettlement> agent_delivery;
        std::shared_ptr<CaptureNeighbours> capture_neighbours;
        std::function<Result<void>(const AppEvent&)> emit_app_event;
        // The keys synthesized "down" by keyflows, let go of when held too long and at the end.
        std::optional<SystemInput> system_input;
        std::chrono::milliseconds retry_interval{30000};
        // Which actions' combinations are taken by a device key code (none: all by symbol).
        HotkeyShortcutFacility::DeviceKeyCode device_key_code;
        // No X display is expected (`--headless` without one): the desktop's hotkeys missing is
        // a debug line, not a warning.
        bool without_display = false;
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
    ShortcutRegistry& registry() { return keys_.registry(); }
    ShortcutRuntime& runtime() { return keys_.runtime(); }
    HotkeyShortcutFacility& facility() { return keys_.facility(); }
    ShortcutCapture& capture() { return capture_; }

    // Any thread.
    GestureRuntime& gestures() { return *keys_.gestures(); }
    VoiceShortcutTargets& targets() { return keys_.targets(); }
    ShortcutRouting& routing() { return *routing_; }
    VoiceProcessQuery& voice_process() { return keys_.voice_process(); }

private:
    void retry_loop();
    void on_facility_event(const ShortcutRegistrationEntry& entry, bool pressed);

    Options options_;
    ShortcutRegistryRunner& keys_;
    std::shared_ptr<CaptureNeighbours> capture_neighbours_;
    ShortcutCapture capture_;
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
