#pragma once

// How the connectors hand coding-agent sessions to the rest of the program: a session's key, the
// source it was read from, its summary for listings, and its conversation.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quor_pallo_core/agent.hpp"
#include "quor_pallo_core/agent_types.hpp"

namespace quor::core {

struct SessionKey {
    std::string source_kind;  // "app-server", "jsonl", ...
    std::string session_id;
    AgentProvider provider;
};

struct SessionSource {
    std::string kind;
    std::string label;
    AgentProvider provider;
    std::uint8_t source_class = 0;
};

// Another id a session is known by; the kinds are the connector's (0 to 2 for Codex threads).
struct SessionAlias {
    std::uint8_t kind = 0;
    std::string value;
};

enum class SessionPhase : std::uint8_t {
    idle = 0,
    starting = 1,
    processing = 2,
    tool = 3,
    waiting_approval = 4,
    waiting_input = 5
};
enum class SessionHealth : std::uint8_t { ok = 0, error = 1 };
// 0 terminal client, 1 desktop app or editor, 3 unknown.
using SessionClientKind = std::uint8_t;

struct SessionSummary {
    std::optional<std::uint64_t> message_count;
    std::optional<std::int64_t> updated_at;  // Unix seconds
    SessionKey key;
    SessionSource source;
    std::vector<SessionAlias> aliases;
    std::optional<std::string> title;
    std::optional<std::string> working_dir;
    std::optional<std::string> preview;
    std::optional<SessionClientKind> client_surface;
    SessionClientKind client_kind = 3;
    AgentProvider provider;
    std::optional<std::uint32_t> local_process_id;
    SessionHealth health = SessionHealth::ok;
    SessionPhase phase = SessionPhase::idle;
    // Where the session was started, as its connector tells it ("cli", "desktop", "history", or
    // the connector's own text); none when the connector does not say.
    std::optional<std::string> origin;
};

struct SessionMessage {
    std::string text;
    std::string id;
    std::int64_t timestamp = 0;  // since the Unix epoch, seconds or milliseconds; 0 when unknown
    std::uint8_t role = 0;       // 0 user, 1 assistant
    friend bool operator==(const SessionMessage&, const SessionMessage&) = default;
};

// Where a conversation was read from: 0 the app server, 3 the session logs.
using ConversationOrigin = std::uint8_t;

struct SessionConversation {
    std::optional<std::uint64_t> message_limit;
    std::optional<std::int64_t> updated_at;
    SessionKey key;
    std::vector<SessionMessage> messages;  // oldest first
    std::optional<std::string> rollout_path;
    ConversationOrigin origin = 0;
    bool complete = false;
};

// Which sessions a listing wants: those its selector matches (the empty selector matches all).
// `local` asks for sessions of this machine's own processes, which no session log describes.
struct SessionQuery {
    SessionSelector selector;
    bool local = false;
};
// The query's selector on the key's reference: its source kind is the source id.
bool session_query_matches(const SessionQuery& query, const SessionKey& key);

}  // namespace quor::core
