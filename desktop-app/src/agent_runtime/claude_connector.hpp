#pragma once

// The Claude connector in both programs: the discovery of `claude` and the two session
// repositories over the user's "~/.claude" (the live one of running sessions, the history one of
// every transcript), opened once by the program. Nothing of it runs on its own: the coding-agent
// integration's switch, listings and conversation reads call it. The settings edits
// (hooks and status line) are agent_integration/claude_hooks.hpp.

#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent_runtime/agent_connector.hpp"
#include "base/error.hpp"
#include "base/runtime.hpp"
#include "quor_pallo_core/agent.hpp"
#include "quor_pallo_core/session_summary.hpp"
#include "session_store/hook_intake.hpp"

namespace quor::core {
class UsageStore;
}
namespace quor::claude {
class ClaudeDiscovery;
class ClaudeSessionRepository;
}  // namespace quor::claude

namespace orvane::agent_runtime {

inline constexpr std::string_view kClaudeRepositoryUnavailable = "Claude session repository is unavailable";

struct ClaudeConnector {
    std::shared_ptr<quor::claude::ClaudeDiscovery> discovery;
    std::shared_ptr<quor::claude::ClaudeSessionRepository> history;  // none without a home
    std::shared_ptr<quor::claude::ClaudeSessionRepository> live;     // none without a home
};

// Over `home`'s ".claude"; the usage store, when given, receives the transcripts' token usage.
std::shared_ptr<ClaudeConnector> create_claude_connector(const std::optional<std::filesystem::path>& home,
                                                         std::shared_ptr<quor::core::UsageStore> usage = nullptr);

// The connector over the user's home. With ORVANE_CODEX_LIST_AT_START=1 the Claude listings are
// logged once at start-up too ("[ClaudeSessions] claude session listing=live|history id=…", latest
// activity first): until the integration's procedures land, this is how they are looked at from
// outside.
std::shared_ptr<ClaudeConnector> open_user_claude_connector(Runtime& runtime);

// Claude Code as the coding-agent integration reaches it: the surfaces of its discovery, the hooks
// and status line in its settings, the live or history repository's sessions, a transcript's
// conversation.
std::shared_ptr<AgentConnector> make_claude_agent_connector(std::shared_ptr<ClaudeConnector> connector,
                                                            Runtime& runtime);

enum class ClaudeListing { live, history };

// A repository's sessions after a refresh, latest activity first; "Claude session repository is
// unavailable" without one.
asio::awaitable<Result<std::vector<quor::core::SessionSummary>>> list_claude_session_summaries(
    ClaudeConnector& connector, Runtime& runtime, ClaudeListing listing);
// One session's whole conversation from the history repository, after a refresh.
asio::awaitable<Result<quor::core::SessionConversation>> read_claude_conversation(ClaudeConnector& connector,
                                                                                  Runtime& runtime,
                                                                                  std::string session_id);

}  // namespace orvane::agent_runtime
