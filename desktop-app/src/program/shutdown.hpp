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
#include "surfaces/exit_tasks.hpp"

namespace quor::core {
class HookDaemon;
}

namespace orvane::app {

// The daemon the start-up task published, if it got that far.
std::shared_ptr<quor::core::HookDaemon> running_hook_daemon(const StateRegistry& registry, Runtime& runtime);
// Stops the daemon so that its socket file goes with this process. A daemon that does not stop in
// time is left to the process exit.
void stop_hook_daemon(const std::shared_ptr<quor::core::HookDaemon>& daemon, Runtime& runtime);

using surfaces::ClipboardAtExit;
using surfaces::CodexRuntimeShutdown;
using surfaces::ExitTasks;
using surfaces::kClipboardHandoverBound;
using surfaces::kCodexShutdownBound;
using surfaces::SoftwareRemapRuntime;

// In order: the clipboard goes to the clipboard manager (when one runs), the remap stops, then the Codex shutdown runs
// on the runtime and is waited for at most the bound (a connector that ignores it is left behind with a warning), then
// the keyboard's audio supervisor stops (releasing the keyboard's microphone), then the hook daemon stops. Blocks the
// calling thread; needs nothing of the window event loop.
void run_exit_tasks(const ExitTasks& tasks, const StateRegistry& registry, Runtime& runtime);

}  // namespace orvane::app
