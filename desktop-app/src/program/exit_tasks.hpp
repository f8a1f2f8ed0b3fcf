#pragma once

// What the program does when it is asked to exit, before the process ends: the software key
// remap stops, the Codex connector's app server is shut down within a bound, and the hook daemon
// stops so that its socket file goes with the process. The window program and `--headless` share
// these steps.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>

#include "base/runtime.hpp"
#include "base/state_registry.hpp"

namespace quor::core {
class HookDaemon;
}

namespace orvane::app {

// The daemon the start-up task published, if it got that far.
std::shared_ptr<quor::core::HookDaemon> running_hook_daemon(const StateRegistry& registry, Runtime& runtime);
// Stops the daemon so that its socket file goes with this process. A daemon that does not stop in
// time is left to the process exit.
void stop_hook_daemon(const std::shared_ptr<quor::core::HookDaemon>& daemon, Runtime& runtime);

// The software key remap of the keyboard edition: stopping it also clears its active configuration.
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

// What the program offers on the clipboard (the user's own clipboard, given back after a paste)
// handed to the desktop's clipboard manager, so that it outlives the program. Registered by the
// owner of the clipboard; waits at most the bound.
struct ClipboardAtExit {
    std::function<void(std::chrono::milliseconds bound)> hand_over;
};
inline constexpr std::chrono::seconds kClipboardHandoverBound{3};

struct ExitTasks {
    std::shared_ptr<SoftwareRemapRuntime> software_remap;  // none until the keyboard edition lands
    std::shared_ptr<CodexRuntimeShutdown> codex;           // none until the Codex connector lands
    std::chrono::milliseconds codex_bound = kCodexShutdownBound;
};

// In order: the clipboard goes to the clipboard manager (when one runs), the remap stops, then the Codex shutdown runs
// on the runtime and is waited for at most the bound (a connector that ignores it is left behind with a warning), then
// the hook daemon stops. Blocks the calling thread; needs nothing of the window event loop.
void run_exit_tasks(const ExitTasks& tasks, const StateRegistry& registry, Runtime& runtime);

}  // namespace orvane::app
