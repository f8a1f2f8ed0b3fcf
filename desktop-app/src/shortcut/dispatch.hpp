#pragma once

// The global-shortcut facility that reconciliation registers through, on the desktop's hotkeys,
// and the handling of the events it reports: presses and releases of shortcut actions become
// gestures (a hold found by polling every 25 ms while a key is down), presses of temporary-layer
// keys are handed on as they come.

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/global_hotkeys.hpp"
#include "shortcut/gesture_runtime.hpp"
#include "shortcut/reconcile.hpp"

namespace orvane::shortcut {

inline constexpr std::string_view kGlobalShortcutsUnavailable = "global shortcuts are not available";

platform::Hotkey to_platform_hotkey(const GlobalHotkey& hotkey);

class HotkeyShortcutFacility final : public ShortcutFacility {
public:
    // Called on the backend's thread for each press or release of a registered combination.
    using EventHandler = std::function<void(const ShortcutRegistrationEntry&, platform::HotkeyState)>;

    // `backend` may be null (no display): every registration then fails with `unavailable`.
    explicit HotkeyShortcutFacility(std::string unavailable = std::string(kGlobalShortcutsUnavailable));
    void set_backend(std::unique_ptr<platform::GlobalHotkeys> backend);
    void set_event_handler(EventHandler handler);
    // What the backend reports; hand this to make_global_hotkeys.
    void on_backend_event(const platform::Hotkey& hotkey, platform::HotkeyState state);

    Result<void> register_entry(const ShortcutRegistrationEntry& entry, const GlobalHotkey& hotkey) override;
    Result<void> unregister(const GlobalHotkey& hotkey) override;
    bool is_registered(const GlobalHotkey& hotkey) override;
    // Releases every registration this facility holds.
    Result<void> unregister_all() override;

private:
    std::string unavailable_;
    std::unique_ptr<platform::GlobalHotkeys> backend_;
    std::mutex mutex_;
    std::map<platform::Hotkey, ShortcutRegistrationEntry> entries_;
    EventHandler handler_;
};

// Feeds action events to the gesture runtime and polls for holds while a press is tracked. The
// gestures go to `on_gesture`, temporary-layer presses to `on_temporary_press`.
class ShortcutEventRouter {
public:
    using GestureSink = std::function<void(const RecognizedGesture&)>;
    using TemporarySink = std::function<void(TemporaryShortcutKey)>;
    using Sleeper = std::function<void(std::chrono::milliseconds)>;

    ShortcutEventRouter(std::shared_ptr<GestureRuntime> runtime, GestureSink on_gesture, TemporarySink on_temporary);
    ~ShortcutEventRouter();

    // `action` is what the gesture runtime tracks for the entry (its id, mode and full action).
    void on_global_shortcut_event(const GestureAction& action, bool pressed);
    void on_temporary_shortcut_key_event(TemporaryShortcutKey key, bool pressed);

private:
    void start_hold_timer(GestureAction action);

    std::shared_ptr<GestureRuntime> runtime_;
    GestureSink on_gesture_;
    TemporarySink on_temporary_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::uint64_t timer_generation_ = 0;
    std::thread timer_;
};

}  // namespace orvane::shortcut
