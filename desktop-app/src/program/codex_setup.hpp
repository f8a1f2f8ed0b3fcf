#pragma once

// The Codex app-server runtime in both programs: the managed runtime manager, its shutdown among
// the exit tasks, and the Codex side of the agents' session listing. The runtime starts only when
// asked (the coding-agent integration's switch, a listing, or the start-up entry below).

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <vector>

#include "base/error.hpp"
#include "base/runtime.hpp"
#include "base/state_registry.hpp"
#include "program/exit_tasks.hpp"
#include "session_store/hook_intake.hpp"

namespace orvane::codex_runtime {
class CodexRuntimeManager;
}

namespace orvane::app {

// Set to a ws:// address, the runtime is started at start-up against it (reused when a server of
// this user listens there, else one of its own); until the integration's switch lands this is
// how the program is asked to own a Codex app server.
inline constexpr std::string_view kCodexAppServerAtStartVariable = "ORVANE_CODEX_APP_SERVER";

// The manager's shutdown as an exit task, and the start-up entry.
void install_codex_runtime(StateRegistry& registry, Runtime& runtime, ExitTasks& exit_tasks);

// The exit task over a manager.
std::shared_ptr<CodexRuntimeShutdown> make_codex_runtime_shutdown(
    std::shared_ptr<codex_runtime::CodexRuntimeManager> manager);

// Set to 1, the Codex session listing is taken once at start-up and each session is logged
// ("[CodexRuntime] codex session …", newest first): until the integration's switch lands, this
// is how the listing is looked at from outside.
inline constexpr std::string_view kCodexListAtStartVariable = "ORVANE_CODEX_LIST_AT_START";

// The Codex sessions as known sessions, newest first: the app server's threads with the local
// session logs, or the logs alone when no app server answers.
asio::awaitable<Result<std::vector<session_store::KnownSession>>> list_codex_sessions(
    codex_runtime::CodexRuntimeManager& manager, Runtime& runtime);

}  // namespace orvane::app
