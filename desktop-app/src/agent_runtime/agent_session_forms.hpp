#pragma once

// The coding agents' sessions as the "agentSessions" procedures hand them to the pages: what the
// agents' session repositories answer (a summary per session, a conversation record), the page
// records built from them, and the procedures' inputs. The page side knows two providers,
// "codex" and "claude-code"; every other provider is shown as "unknown".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "quor_pallo_core/agent.hpp"
#include "surfaces/type_declarations.hpp"

namespace orvane::agent_runtime {

using quor::core::AgentProvider;

// ---- what the repositories answer --------------------------------------------------------------

enum class AgentSessionPhase : std::uint8_t {
    idle,
    resuming,
    processing,
    thinking,
    waiting_approval,
    waiting_input,
    ended
};
enum class AgentSessionHealth : std::uint8_t { ok, error, aborted, unavailable, unknown };
enum class AgentClientKindName : std::uint8_t { cli, desktop, managed, unknown };
// One of the four named kinds, or the repository's own label.
using AgentClientKind = std::variant<AgentClientKindName, std::string>;

struct AgentSessionSummary {
    AgentProvider provider;
    std::string source;
    std::string id;
    std::optional<std::string> title;
    std::optional<std::string> working_dir;
    std::optional<std::int64_t> updated_at_unix_seconds;
    AgentSessionPhase phase = AgentSessionPhase::idle;
    AgentSessionHealth health = AgentSessionHealth::unknown;
    std::optional<std::string> preview;
    std::optional<std::string> model;
    // The texts of the summary's nested details record, when it has one; its first is a model.
    std::optional<std::vector<std::string>> details;
    std::optional<AgentClientKind> client_kind;
    // The agent's (or its terminal's) process, when the repository knows it.
    std::optional<std::uint32_t> local_process_id;
};

struct AgentConversationMessageRecord {
    std::string id;
    std::string role;
    std::string content;
    std::optional<double> created_at_unix_ms;
};
struct AgentConversationRecord {
    std::vector<AgentConversationMessageRecord> messages;
    std::string source;  // "api", "local_file", "runtime_cache", "partial_tail", or another
    bool complete = false;
};

// ---- page records ------------------------------------------------------------------------------

struct ActiveAgentSession {
    std::string provider;
    std::string session_id;
    std::string status;
    std::string last_active;
    std::optional<std::string> project_name;
    std::optional<std::string> working_dir;
    std::string client_kind;
    std::optional<std::string> model;
    std::optional<std::uint32_t> local_process_id;
    // It waits for the user's answer to a request its agent now asks in its own terminal (sent
    // there, or not answered in time), none of its requests waiting in the program.
    bool waiting_in_terminal = false;
    friend bool operator==(const ActiveAgentSession&, const ActiveAgentSession&) = default;
};

struct RecentAgentSession {
    std::string provider;
    std::string source;
    std::string session_id;
    std::optional<std::string> title;
    std::optional<std::string> project_name;
    std::optional<std::string> working_dir;
    std::optional<std::int64_t> updated_at_unix_seconds;
    std::string phase;
    std::string health;
    std::optional<std::string> preview;
    std::optional<std::string> model;
    std::string client_kind;
    friend bool operator==(const RecentAgentSession&, const RecentAgentSession&) = default;
};

struct UnifiedAgentSession {
    std::string provider;
    std::string source;
    std::string session_id;
    std::optional<std::string> title;
    std::optional<std::string> project_name;
    std::optional<std::string> working_dir;
    std::optional<std::int64_t> updated_at_unix_seconds;
    std::string phase;
    std::string health;
    std::optional<std::string> preview;
    std::optional<std::string> model;
    std::string client_kind;
    bool active = false;
    std::string last_active;
    std::optional<std::uint32_t> local_process_id;
    // As the running session's (ActiveAgentSession); written only when true.
    bool waiting_in_terminal = false;
    friend bool operator==(const UnifiedAgentSession&, const UnifiedAgentSession&) = default;
};

struct AgentSessionConversationMessage {
    std::string id;
    std::string role;
    std::string content;
    std::optional<double> created_at_unix_ms;  // written as a floating-point number
    friend bool operator==(const AgentSessionConversationMessage&, const AgentSessionConversationMessage&) = default;
};
struct AgentSessionConversation {
    std::string provider;
    std::string session_id;
    bool complete = false;
    std::string source;
    std::vector<AgentSessionConversationMessage> messages;
    friend bool operator==(const AgentSessionConversation&, const AgentSessionConversation&) = default;
};

// ---- inputs ------------------------------------------------------------------------------------

struct ListRecentAgentSessionsInput {
    std::optional<std::uint32_t> limit;
};
struct ListUnifiedAgentSessionsInput {
    bool force_refresh = false;
};
struct GetAgentSessionConversationInput {
    std::string provider;
    std::string session_id;
    std::optional<std::uint32_t> limit;
};
struct SendAgentSessionReplyRequest {
    std::string provider;
    std::string session_id;
    std::string text;
};

// ---- the conversions ---------------------------------------------------------------------------

// "claude-code" for Claude Code, "codex" for Codex, "unknown" for every other provider.
std::string_view page_provider_text(const AgentProvider& provider);
std::string_view phase_text(AgentSessionPhase phase);
std::string_view health_text(AgentSessionHealth health);

// The request's provider, trimmed, lowered and its aliases mapped; Claude Code or Codex, else
// "Unsupported Agent provider: <normalised id>".
Result<AgentProvider> parse_agent_session_provider(std::string_view text);

// The newest `limit` messages, oldest first; complete only when none was skipped and the
// repository read everything. An unknown source reads "unknown".
AgentSessionConversation build_agent_session_conversation(std::string_view provider, std::string_view session_id,
                                                          std::uint32_t limit, AgentConversationRecord record);

RecentAgentSession recent_agent_session_from_summary(AgentSessionSummary summary);

// Text forms (members in declaration order, absent optionals as null).
std::string write_recent_agent_sessions(const std::vector<RecentAgentSession>& sessions);
std::string write_unified_agent_sessions(const std::vector<UnifiedAgentSession>& sessions);
std::string write_active_agent_sessions(const std::vector<ActiveAgentSession>& sessions);
std::string write_agent_session_conversation(const AgentSessionConversation& conversation);

// The declared output types of the "agentSessions" procedures.
surfaces::ProcedureTypeBuilder declared_active_agent_sessions();
surfaces::ProcedureTypeBuilder declared_recent_agent_sessions();
surfaces::ProcedureTypeBuilder declared_unified_agent_sessions();
surfaces::ProcedureTypeBuilder declared_agent_session_conversation();

}  // namespace orvane::agent_runtime
