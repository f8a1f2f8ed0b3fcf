#pragma once

// Interactions between a coding agent and the user: the questions an agent asks, the keys by which
// the daemon recognises hook events about the same tool call, the ids given to assistant messages,
// and the deep links that open an agent's session in its desktop application.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quor_pallo_core/hook_records.hpp"

namespace quor::core {

// ---- questions an agent asks --------------------------------------------------------------------

struct InteractionOption {
    std::string label;
    std::optional<std::string> value;
    std::optional<std::string> description;
    friend bool operator==(const InteractionOption&, const InteractionOption&) = default;
};

struct InteractionQuestion {
    std::string question;
    std::vector<InteractionOption> options;
    std::optional<std::string> id;
    std::optional<std::string> header;
    bool multi_select = false;
    bool required = false;
    friend bool operator==(const InteractionQuestion&, const InteractionQuestion&) = default;
};

// The tool name of interactions that an agent embeds in its own messages.
inline constexpr std::string_view kPalloInteractionToolName = "PalloInteraction";
// The "type" an embedded interaction object carries.
inline constexpr std::string_view kPalloInteractionType = "pallo_interaction";

struct PalloInteraction {
    std::string id;
    std::string session_id;
    std::string tool_name;
    std::vector<InteractionQuestion> questions;  // never empty
    std::string description;
    Json raw;  // the whole object as found
    bool ask_user = false;

    // Finds an interaction object in an assistant message: the whole (trimmed) text, else the
    // first fenced ``` block, optionally tagged json, that holds one. Nothing when no object of
    // type "pallo_interaction" with at least one valid question is found.
    static std::optional<PalloInteraction> from_message_text(std::string_view session_id, std::string_view text);

    friend bool operator==(const PalloInteraction&, const PalloInteraction&) = default;
};

// An object with a string "question"; invalid options are skipped.
std::optional<InteractionQuestion> parse_question(const Json& value);
// A bare string (the label), or an object with a string "label".
std::optional<InteractionOption> parse_question_option(const Json& value);

// ---- interaction keys ---------------------------------------------------------------------------

// Letters and digits only, lower-cased: "Bash" -> "bash", "mcpServer/x" -> "mcpserverx".
std::string normalize_hook_token(std::string_view text);

// Whether a tool asks the user a question rather than acts (AskUserQuestion, request_user_input,
// Codex's item/tool/requestUserInput and mcpServer/elicitation/request, PalloInteraction). A tool an
// MCP server offers is named "mcp__<server>__<tool>": its own name is the part after the server's.
// The one rule for every reader of the agents' calls.
bool is_user_question_tool(std::string_view tool_name);

std::optional<std::string> interaction_id_text(const Json* value);
// The same value with the keys of every object, at every depth, in ascending byte order.
Json canonical_json_value(const Json& value);
// provider:session:tool:, the tool-call id of the hook context and ":" when it has one, then the
// canonical tool input with its wording fields dropped ("null" when there is none). Nothing when
// the tool input cannot be written exactly: such a call is never matched with another.
std::optional<std::string> interaction_key(const BridgeEnvelope& envelope);
// The same key without the tool-call id: provider:session:tool:canonical input. An agent that asks
// again about a call it already asked about may not name the call the second time (Codex's
// permission request after its pre-tool-use hook); this is the key that still finds the decision,
// for that session, tool and exact input only.
std::optional<std::string> interaction_input_key(const BridgeEnvelope& envelope);
// provider:session:tool.
std::string interaction_scope_key(const BridgeEnvelope& envelope);
// The tool call's own id as the hook context names it ("tool_use_id", "call_id" and their
// spellings), never from the tool input; none when it has none.
std::optional<std::string> hook_call_id(const Json& context);
// The helper agent of a session a hook speaks for (Claude Code's "agent_id"); none: the main agent.
std::optional<std::string> hook_agent_id(const Json& context);
// A prompt the agent sends itself, not one the user typed: Claude Code tells of a background
// task's end through a prompt that begins "<task-notification>".
bool is_agent_notice_prompt(std::string_view prompt);

// ---- assistant messages -------------------------------------------------------------------------

// "pallo-msg-" and 16 lower-case hex digits of a hash over the message's content, for messages
// that arrive without an id of their own. Equal inputs give equal ids.
std::string assistant_message_id(const AgentProvider& provider, std::string_view session_id, std::string_view role,
                                 std::string_view text, std::int64_t time_value);

// ---- deep links ---------------------------------------------------------------------------------

// The Claude service's web domain; the host of the Claude desktop application's new-chat link.
inline constexpr std::string_view kClaudeWebDomain = "claude.ai";
inline constexpr std::string_view kClaudeDesktopClientId = "claude_desktop_code";
inline constexpr std::string_view kCodexDesktopClientId = "codex_desktop";

// Session ids in links: letters, digits and "-._~" pass, every other byte becomes %XX.
std::string encode_deep_link_id(std::string_view text);
std::optional<AgentNavigation> agent_session_navigation(const AgentProvider& provider, std::string_view session_id);
// A link that opens a new session in the agent's desktop application, with the prompt filled in
// when one is given and not blank.
std::optional<AgentNavigation> agent_new_session_deep_link(const AgentProvider& provider,
                                                           const std::optional<std::string>& prompt);

// ---- Codex developer instructions ---------------------------------------------------------------

// The text to send as developer instructions: the setting's text, untrimmed, when it is enabled
// and not blank.
std::optional<std::string> developer_instructions_text(std::string_view text, bool enabled);

}  // namespace quor::core
