#pragma once

// The running software remap: the key engine behind the desktop's key hook, on two threads. The
// hook thread ("orvane-software-remap") runs the hook: each press or release of a source key goes
// through the engine under its lock, and the keys it answers are sent at once; a macro press is
// handed to the macro worker ("orvane-software-macro"), which plays one job at a time with the
// steps' delays. Whenever the hook ends (stopped, failed, or its desktop connection lost) every key
// the remap holds is let go of. A runtime never changes its rules: a new configuration stops this
// one and starts another.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/error.hpp"
#include "keyboard/remap_key_engine.hpp"
#include "platform/key_remap.hpp"

namespace orvane::voice_keyboard {

// Opens the desktop's hook over the source keys and the keys the rules may send.
using KeyRemapHookOpener = std::function<Result<std::unique_ptr<platform::KeyRemapHook>>(
    std::vector<VirtualKey> source_keys, std::vector<VirtualKey> sent_keys)>;

// The desktop's own hook on $DISPLAY (or `display`).
KeyRemapHookOpener desktop_key_remap_hook_opener(std::string display = {});

// How long a start waits for the hook to have taken its keys.
inline constexpr std::chrono::milliseconds kSoftwareRemapStartupWait{2000};
// The macro worker's longest wait for a job, and the slice a step's delay is waited in, so that a
// stop ends either within that time.
inline constexpr std::chrono::milliseconds kMacroJobWait{50};
inline constexpr std::chrono::milliseconds kMacroDelaySlice{20};

struct SoftwareRemapRuntimeShared;

class SoftwareRemapRuntime {
public:
    SoftwareRemapRuntime(std::shared_ptr<SoftwareRemapRuntimeShared> shared, std::thread hook_thread,
                         std::thread macro_thread);
    SoftwareRemapRuntime(const SoftwareRemapRuntime&) = delete;
    SoftwareRemapRuntime& operator=(const SoftwareRemapRuntime&) = delete;
    // Stops it when still running.
    ~SoftwareRemapRuntime();

    // Sets the stop flag, wakes the hook and waits for both threads.
    void stop();

private:
    std::shared_ptr<SoftwareRemapRuntimeShared> shared_;
    std::thread hook_thread_;
    std::thread macro_thread_;
};

// Called on the hook thread, after its keys were let go of, when a running hook ended without a
// stop (its desktop connection lost, its wait failed), with the reason. It must not wait for the
// runtime.
using SoftwareRemapHookFailed = std::function<void(const std::string& reason)>;

// Starts a runtime with `rules` (source key to target; not empty) through `open_hook`; answers once
// the hook has taken its keys, or with the reason it did not within `startup_wait`. Every thread a
// failed start made has ended when it answers.
Result<std::unique_ptr<SoftwareRemapRuntime>> start_software_remap_runtime(
    const std::map<VirtualKey, SoftwareRemapTarget>& rules, const KeyRemapHookOpener& open_hook,
    std::chrono::milliseconds startup_wait = kSoftwareRemapStartupWait,
    SoftwareRemapHookFailed on_hook_failed = nullptr);

// Returns when both threads have ended.
void stop_software_remap_runtime(SoftwareRemapRuntime& runtime);

}  // namespace orvane::voice_keyboard
