#pragma once

// What an agent's switch does beyond the stored settings: its hooks brought in line (the hook
// bridge beside the program prepared first, so a failed preparation writes nothing), and, for
// Codex, the managed app server started or stopped with it. At start-up the app server is started
// in the background when Codex is on and its program can serve one.

#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <functional>
#include <memory>

#include "agent_integration/surface_status.hpp"
#include "base/error.hpp"
#include "base/runtime.hpp"

namespace orvane::codex_runtime {
class CodexRuntimeManager;
}

namespace orvane::agent_runtime {

namespace asio = boost::asio;
class AgentRuntimeFacade;

// Makes sure the hook bridge sits beside the program; its path or the reason it cannot.
using BridgePreparation = std::function<asio::awaitable<Result<std::filesystem::path>>()>;

// On: the bridge prepared, then the agent's entries written; off: the entries removed, the bridge
// left alone. Providers other than "claude-code" and "codex" fail with "Unsupported hook provider: …".
std::shared_ptr<agent_integration::AgentHookInstaller> make_agent_hook_installer(
    std::shared_ptr<AgentRuntimeFacade> facade, BridgePreparation prepare_bridge);

// Off: the managed app server stopped. On: started when an enabled Codex surface offers an app
// server (a fresh discovery), stopped otherwise. Failures are logged, never answered.
asio::awaitable<void> set_codex_runtime_enabled(AgentRuntimeFacade& facade, codex_runtime::CodexRuntimeManager& manager,
                                                bool enabled);

// The setup's step: with Codex on, a background task starts the managed app server when an
// enabled surface offers one (the kept discovery may serve). Nobody waits for it.
void spawn_codex_runtime_startup(Runtime& runtime, std::shared_ptr<AgentRuntimeFacade> facade,
                                 std::shared_ptr<codex_runtime::CodexRuntimeManager> manager);

}  // namespace orvane::agent_runtime
