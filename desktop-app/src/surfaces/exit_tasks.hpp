#pragma once

// What the program does when it is asked to exit, as the owners fill it: the software key remap
// stops, the Codex connector's app server is shut down within a bound. Running the tasks is the
// program's.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>

namespace orvane::surfaces {

// The software key remap: stopping it lets go of every key it holds; its configuration is kept.
class SoftwareRemapRuntime {
public:
    virtual ~SoftwareRemapRuntime() = default;
    virtual void stop_software_remap_runtime() = 0;
};

// The Codex connector's managed app server.
class CodexRuntimeShutdown {
public:
    virtual ~CodexRuntimeShutdown() = default;
    virtual boost::asio::awaitable<void> shutdown_codex_runtime() = 0;
};

inline constexpr std::chrono::seconds kCodexShutdownBound{5};

// The voice keyboard's audio connection supervisor: stopping it releases the retained microphone
// subscription, which gives the keyboard its own microphone mode back. Waits at most the bound.
class KeyboardAudioSupervision {
public:
    virtual ~KeyboardAudioSupervision() = default;
    virtual void stop_keyboard_audio_supervisor(std::chrono::milliseconds bound) = 0;
};
inline constexpr std::chrono::seconds kKeyboardAudioStopBound{5};

// The voice keyboard microphone's background source repairs: each is bounded at 9 s; the exit
// ends them early and waits at most the bound.
class KeyboardMicrophoneRepairStop {
public:
    virtual ~KeyboardMicrophoneRepairStop() = default;
    virtual void stop_keyboard_microphone_repairs(std::chrono::milliseconds bound) = 0;
};
inline constexpr std::chrono::seconds kKeyboardMicrophoneRepairStopBound{9};

// What the program offers on the clipboard (the user's own clipboard, given back after a paste)
// handed to the desktop's clipboard manager, so that it outlives the program. Registered by the
// owner of the clipboard; waits at most the bound.
struct ClipboardAtExit {
    std::function<void(std::chrono::milliseconds bound)> hand_over;
};
inline constexpr std::chrono::seconds kClipboardHandoverBound{3};

struct ExitTasks {
    std::shared_ptr<SoftwareRemapRuntime> software_remap;  // none in a program without the remap
    std::shared_ptr<CodexRuntimeShutdown> codex;           // none until the Codex connector lands
    std::chrono::milliseconds codex_bound = kCodexShutdownBound;
    std::shared_ptr<KeyboardAudioSupervision> keyboard_audio;  // none in a program without the keyboard
    std::shared_ptr<KeyboardMicrophoneRepairStop> keyboard_microphone_repairs;  // likewise
};

}  // namespace orvane::surfaces
