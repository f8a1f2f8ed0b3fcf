#pragma once

// The linked input device at run time: one monitor thread per applied configuration watches the
// device and routes each linked key's press and release to the link's shortcut action; the status
// the pages see, published as "input-device-linkage-status"; the three page commands' bodies and
// the restore of the stored linkage.
//
// Stopping never waits for the thread: a newer apply bumps the link generation under the routing
// lock, so an old thread still reading the device routes nothing once it has been replaced.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "input_linkage/linkage_records.hpp"

namespace orvane::platform {
class HidBackend;
}
namespace orvane::keyboard {
class MonitorClock;
}

namespace orvane::input_linkage {

inline constexpr std::string_view kInputDeviceLinkageStatusEvent = "input-device-linkage-status";
inline constexpr std::chrono::seconds kLinkageMonitorRunTime{86'400};
inline constexpr std::chrono::milliseconds kLinkagePollInterval{10};
// "orvane-input-device-linkage" would not fit: Linux keeps at most 15 characters of a thread's name.
inline constexpr std::string_view kLinkageThreadName = "orvane-linkage";

// Managed state: the status the pages see and the current monitor's stop flag, shared with the
// monitor threads.
class InputDeviceLinkageState {
public:
    InputDeviceLinkageStatus status() const;
    void replace_status(InputDeviceLinkageStatus status);

    // Takes the current stop flag out and sets it; the routing generation moves on, so a replaced
    // thread routes nothing more.
    void stop_current();
    // A new cleared flag in the slot, and the generation it routes under.
    std::pair<std::shared_ptr<std::atomic<bool>>, std::uint64_t> start_new();
    // Runs `route` when `generation` is still the current one; under the routing lock.
    void route_if_current(std::uint64_t generation, const std::function<void()>& route);

    // Monitor threads still running; the owner waits for none at its end.
    void thread_started();
    void thread_ended();
    void wait_for_threads();
    int running_threads() const;

private:
    mutable std::mutex status_lock_;
    InputDeviceLinkageStatus status_;
    std::mutex stop_lock_;
    std::shared_ptr<std::atomic<bool>> stop_;
    std::mutex route_lock_;
    std::uint64_t generation_ = 0;
    mutable std::mutex threads_lock_;
    std::condition_variable threads_done_;
    int threads_ = 0;
};

struct InputDeviceLinkageNeeds {
    std::shared_ptr<InputDeviceLinkageState> state;
    std::shared_ptr<settings_store::SettingsStore> settings;
    // Outlives the linkage: its threads read through it.
    platform::HidBackend& hid;
    // `route_shortcut_event`, called on the monitor thread.
    std::function<void(const shortcut::ShortcutAction& action, bool pressed)> route;
    // The status event to every window, from any thread.
    std::function<void(const InputDeviceLinkageStatus& status)> emit_status;
    keyboard::MonitorClock& clock;
};

class InputDeviceLinkage {
public:
    explicit InputDeviceLinkage(InputDeviceLinkageNeeds needs);
    // Stops the monitor and waits for its threads to leave (within a poll interval).
    ~InputDeviceLinkage();
    InputDeviceLinkage(const InputDeviceLinkage&) = delete;
    InputDeviceLinkage& operator=(const InputDeviceLinkage&) = delete;

    // The page commands.
    InputDeviceLinkageSnapshot get() const;
    Result<InputDeviceLinkageStatus> set(InputDeviceLinkageConfig config);
    Result<InputDeviceLinkageStatus> disable();
    // The stored linkage applied again; failures are logged and published as "error".
    void restore();

    Result<InputDeviceLinkageStatus> apply(InputDeviceLinkageConfig normalized);
    void stop();
    void publish(InputDeviceLinkageStatus status);
    InputDeviceLinkageState& state() { return *needs_.state; }

private:
    InputDeviceLinkageNeeds needs_;
};

}  // namespace orvane::input_linkage
