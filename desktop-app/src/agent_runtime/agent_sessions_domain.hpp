#pragma once

// The "agentSessions" domain on the router: the coding agents' sessions now running (as the hook
// daemon tracks them, with their stored records), the recent ones of the agents' session
// repositories, the two joined, and one session's latest messages. Which agents take part is read
// from the stored integration settings on every call.

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent_runtime/agent_session_forms.hpp"
#include "base/runtime.hpp"
#include "base/state_registry.hpp"
#include "session_store/hook_intake.hpp"
#include "surfaces/procedures.hpp"
#include "settings_store/settings_store.hpp"

namespace orvane::session_store {
struct AgentSessionRecords;
}
namespace orvane::agent_runtime {
class ObservedAgentSessions;
}
namespace orvane::agent_integration {
class IntegrationConfigWatch;
}

namespace orvane::agent_runtime {

namespace asio = boost::asio;

// A listing of both repositories, shared and never changed: the same pointer is the same
// listing, so what is built from it may be kept while the pointer stays.
using SharedAgentSessionSnapshot = std::shared_ptr<const std::vector<AgentSessionSummary>>;

// The agents' own session repositories.
class AgentSessionRepositories {
public:
    virtual ~AgentSessionRepositories() = default;
    // One provider's recent sessions.
    virtual asio::awaitable<Result<std::vector<AgentSessionSummary>>> list_recent_sessions(AgentProvider provider) = 0;
    // Both repositories' sessions, kept a short while unless `force_refresh`.
    virtual asio::awaitable<Result<std::vector<AgentSessionSummary>>> unified_agent_sessions(bool force_refresh) = 0;
    // The same without a copy. By default a new listing each time (so nothing built from it is
    // kept); a repository that keeps its listing answers the kept one.
    virtual asio::awaitable<Result<SharedAgentSessionSnapshot>> shared_unified_agent_sessions(bool force_refresh);
    // One session's messages as the repository holds them (`session_id` without its prefix).
    virtual asio::awaitable<Result<AgentConversationRecord>> read_conversation(AgentProvider provider,
                                                                               std::string session_id) = 0;
};

// Whether the running sessions are completed from the agents' own listings.
enum class ProviderListings : std::uint8_t { fetched, skipped };

// The sessions running now.
class ActiveAgentSessionSource {
public:
    virtual ~ActiveAgentSessionSource() = default;
    virtual asio::awaitable<std::vector<ActiveAgentSession>> active_sessions(ProviderListings listings) = 0;
};

// The sessions the hook daemon tracks, as the pages see them: one entry per session not ended,
// Codex and Claude Code only, under the session's bare id, with its stored record and the agent's
// listed entry of it (`listed`) found by that id; the last activity of the record ("" before one
// is stored); the directory of the record, else the session's terminal, else the listed entry;
// the client kind of the listed entry ("unknown" without one); the model from the listed entry,
// else the record; the process from the listed entry, else the record, else the terminal; newest
// activity first, at most 8.
std::vector<ActiveAgentSession> active_agent_sessions_from(const session_store::AgentSessionRecords& tracked,
                                                           const std::vector<session_store::KnownSession>& listed = {});
// Over the hook daemon's sessions and their stored records in the application state and, when
// fetched, the listings of the agents that have one of those sessions, through the registry's
// AgentSessionListing (looked up at each call: it is registered after this source is made).
std::shared_ptr<ActiveAgentSessionSource> make_tracked_active_agent_sessions(const StateRegistry& registry);

// The bare session id: trimmed, "codex:" off for Codex, "claude-code:" or "claude:" off for
// Claude Code. None for an empty id, one that carries the other agent's prefix, or a provider
// other than "codex" and "claude-code".
std::optional<std::string> normalize_provider_session_id(std::string_view provider_text, std::string_view session_id);

// The repositories' snapshot of enabled agents joined with the active sessions (one per session,
// the later of two): a summary that matches an active session absorbs it, taking the running
// session's id, folder and project, process and last activity, and its client kind where the
// summary's is "unknown"; the model stays the summary's where it has one. An unmatched summary
// stays only for a "cli" or "desktop" client; unmatched active sessions are added as source
// "hook", phase "active", health "ok". Active first, then newest update, newest activity,
// provider and id; at most 20.
std::vector<UnifiedAgentSession> merge_unified_agent_sessions(std::vector<ActiveAgentSession> active,
                                                              std::vector<AgentSessionSummary> snapshot,
                                                              bool codex_enabled, bool claude_code_enabled);

// An error text of these procedures as the local API answers it: "session not found" (case aside)
// or "Agent session identity <id> was not found" 404, "required" or "unsupported agent provider"
// 400 (case aside), "Codex provider is disabled" 409, otherwise 500.
surfaces::RpcError agent_sessions_api_error(const std::string& text);
// The same for "listRecent": a listing no enabled agent could answer because each is switched on
// without its program installed is the user's setup standing in the way, 409; otherwise 500.
surfaces::RpcError recent_sessions_api_error(const std::string& text);

struct AgentSessionNeighbours {
    std::shared_ptr<settings_store::SettingsStore> settings;
    std::shared_ptr<AgentSessionRepositories> repositories;
    std::shared_ptr<ActiveAgentSessionSource> active;
    // The sessions the hooks reported since start-up; none observed when null.
    std::shared_ptr<agent_runtime::ObservedAgentSessions> observed;
    // The switches as last read from `settings`, kept while the file is unchanged; made from
    // `settings` when null.
    std::shared_ptr<agent_integration::IntegrationConfigWatch> switches;
};

std::vector<surfaces::ProcedureSpec> agent_session_procedures(Runtime& runtime, AgentSessionNeighbours neighbours);
// The descriptions of the domain's declared types.
std::vector<surfaces::ProcedureTypesSpec> agent_session_types();

// The sessions "listUnified" answers, for the program's other readers (the keyboard's voice
// activation choices, the edition's agent keys).
class UnifiedAgentSessionSource {
public:
    virtual ~UnifiedAgentSessionSource() = default;
    // The running sessions joined with the repositories' kept listing of the enabled agents;
    // never fails: without a listing, the running sessions alone (logged).
    virtual asio::awaitable<std::vector<UnifiedAgentSession>> unified_agent_sessions_refresh() = 0;
};
std::shared_ptr<UnifiedAgentSessionSource> make_unified_agent_session_source(Runtime& runtime,
                                                                             AgentSessionNeighbours neighbours);

}  // namespace orvane::agent_runtime
