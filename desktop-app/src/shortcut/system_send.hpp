#pragma once

// Sending a hotkey or a key event to the focused application from async code: validate, log,
// wait (for the user to let go of the shortcut that started the step), then hand the blocking job
// to the blocking pool.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <string>

#include "base/error.hpp"
#include "base/runtime.hpp"
#include "shortcut/gesture_runtime.hpp"
#include "shortcut/system_input.hpp"

namespace orvane::shortcut {

struct SystemHotkeyRequest {
    std::string shortcut;
    SystemHotkeyBehavior behavior = SystemHotkeyBehavior::single_press;
    bool wait_for_trigger_release = false;
    std::uint64_t debounce_ms = 0;
    std::uint64_t timeout_ms = 0;
    // Asked while the send waits (for the trigger's release, or its debounce): once it says yes,
    // the send ends with kSystemHotkeyStopped and nothing is sent. None: the wait runs out.
    std::function<bool()> stop_requested;
};

struct SystemKeyEventRequest {
    std::string key;
    KeyflowKeyEvent event = KeyflowKeyEvent::Tap;
};

inline constexpr std::string_view kTriggerReleaseTimedOut = "Timed out waiting for shortcut trigger release";
inline constexpr std::string_view kSystemHotkeyStopped = "The hotkey was stopped before it was sent";

// Completes once no shortcut press is tracked, checking every 10 ms; fails with the time-out text
// when `timeout_ms` passes first, and with kSystemHotkeyStopped once `stop_requested` says so.
asio::awaitable<Result<void>> wait_for_shortcut_trigger_release(const GestureRuntime& gestures,
                                                                std::uint64_t timeout_ms,
                                                                const std::function<bool()>& stop_requested = {});

asio::awaitable<Result<void>> send_system_hotkey(Runtime& runtime, SystemInput input, const GestureRuntime& gestures,
                                                 SystemHotkeyRequest request);
// Runs a blocking job on the caller's blocking pool (with the caller's own bound) and hands back
// its outcome.
using BlockingJobRunner = std::function<asio::awaitable<Result<void>>(std::function<Result<void>()>)>;
// The key-event step of a keyflow: the key checked, the request logged, the key sent on the
// blocking pool through `on_blocking`.
asio::awaitable<Result<void>> send_system_key_event(const BlockingJobRunner& on_blocking, SystemInput input,
                                                    SystemKeyEventRequest request);

}  // namespace orvane::shortcut
