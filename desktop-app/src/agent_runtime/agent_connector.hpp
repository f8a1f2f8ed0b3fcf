#pragma once

// One coding agent as the integration reaches it: its surfaces on this computer (its command-line
// program, its desktop application) with what each can do, its managed hook entries, and the
// sessions its own store knows. Claude Code and Codex each have one; the integration holds the
// two, Claude Code first.

#include <boost/asio/awaitable.hpp>
#include <string>
#include <vector>

#include "agent_integration/surface_status.hpp"
#include "base/error.hpp"
#include "quor_pallo_core/agent.hpp"
#include "quor_pallo_core/session_summary.hpp"

namespace orvane::agent_runtime {

namespace asio = boost::asio;
using quor::core::AgentProvider;

class AgentConnector {
public:
    virtual ~AgentConnector() = default;
    virtual AgentProvider provider() const = 0;
    // The agent's surfaces as its discovery finds them now, each with its capability statuses
    // ("app_server", "query_quota", ...). Runs the discovery; callers keep what it answers.
    virtual asio::awaitable<Result<std::vector<agent_integration::AgentSurfaceStatus>>> surfaces() = 0;
    // On: writes the agent's managed hook (and status-line) entries into its own settings file,
    // the user's entries kept; off: removes only those entries. The bridge beside the program is
    // the caller's to prepare.
    virtual asio::awaitable<Result<void>> configure_hooks(bool enabled) = 0;
    // The sessions the agent's store knows; `active_only` keeps those whose process still runs.
    virtual asio::awaitable<Result<std::vector<quor::core::SessionSummary>>> list_sessions(bool active_only) = 0;
    // One session's messages, by the id the store gives it.
    virtual asio::awaitable<Result<quor::core::SessionConversation>> read_conversation(std::string session_id) = 0;
};

}  // namespace orvane::agent_runtime
