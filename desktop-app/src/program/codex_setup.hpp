#pragma once

// The Codex side of the agents' session listing, over the managed runtime manager (whose exit task
// and start-up entries `codex_runtime::CodexModule` installs).

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <vector>

#include "base/error.hpp"
#include "base/runtime.hpp"
#include "codex_runtime/module.hpp"
#include "session_store/hook_intake.hpp"

namespace orvane::app {

using codex_runtime::kCodexListAtStartVariable;

// The Codex sessions as known sessions, newest first: the app server's threads with the local
// session logs, or the logs alone when no app server answers.
asio::awaitable<Result<std::vector<session_store::KnownSession>>> list_codex_sessions(
    codex_runtime::CodexRuntimeManager& manager, Runtime& runtime);

}  // namespace orvane::app
