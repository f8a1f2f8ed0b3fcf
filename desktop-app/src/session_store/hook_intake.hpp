#pragma once

// What the program makes of each hook session event before it forwards it: one canonical id per
// session (a hook session that a stored record already names is adopted into the record's id),
// the session's provider, the hidden title-generation sessions of Codex, the classification of a
// permission or input request, and the "[HookBridge]" log lines. Owned by the forwarder's task.

#include <chrono>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "quor_pallo_core/hook_daemon.hpp"
#include "quor_pallo_core/session_record.hpp"

namespace orvane::session_store {

using quor::core::AgentProvider;
using quor::core::HookSessionEvent;
using quor::core::HookSessionSnapshot;
using quor::core::Json;

// A session as its agent's own listing names it. The hook adoption reads the id and provider; the
// pet's active-session views take the rest from it where the hook daemon and the stored record
// leave a gap.
struct KnownSession {
    std::string id;
    AgentProvider provider;
    std::optional<std::string> title;
    std::optional<std::string> working_dir;
    std::optional<std::string> client_kind;  // the pages' text: "cli", "desktop", ...
    std::optional<std::uint32_t> local_process_id;
    std::optional<std::string> model;
};

struct HookAdoption {
    std::string provider;
    std::string from_id;
    std::string to_id;
};

struct HookAdoptionState {
    std::vector<quor::core::SessionRecord> identities;
    std::vector<KnownSession> known_sessions;
    std::vector<HookAdoption> adoptions;
    std::unordered_map<std::string, std::string> aliases;
    std::unordered_set<std::string> hidden_sessions;
    std::unordered_map<std::string, HookSessionSnapshot> sessions;
};

HookAdoptionState new_hook_adoption_state(std::vector<quor::core::SessionRecord> identities,
                                          std::vector<KnownSession> known_sessions);
std::string resolve_session_alias(const HookAdoptionState& state, const std::string& id);
std::string adopt_hook_session_id(HookAdoptionState& state, const std::string& id);
// The event with its session id made canonical.
HookSessionEvent canonicalize_hook_session_event(HookAdoptionState& state, HookSessionEvent event);
std::optional<std::string> hook_event_provider_name(const HookAdoptionState& state, const HookSessionEvent& event);
// "claude-code", "codex", or the provider's own trimmed text.
std::string canonical_provider_name(const AgentProvider& provider);

// The first non-blank text under one of `keys`, at this level and then depth first through the
// usual containers ("metadata", "tool_input", "input", "params", ...).
std::optional<std::string> collect_tool_input_metadata(const Json& value, std::span<const std::string_view> keys);

// One answer option of an agent's question, and the question itself, read tolerantly: each field
// from the first of several keys through `collect_tool_input_metadata`, what cannot be used
// skipped. The texts are the agent's own: pages show them as text.
struct ParsedAgentQuestionOption {
    std::string label;
    std::optional<std::string> value;
    std::optional<std::string> description;
    friend bool operator==(const ParsedAgentQuestionOption&, const ParsedAgentQuestionOption&) = default;
};
struct ParsedAgentQuestion {
    std::string text;
    std::vector<ParsedAgentQuestionOption> options;
    std::optional<std::string> id;
    std::optional<std::string> header;
    bool multi_select = false;
    bool required = true;
    friend bool operator==(const ParsedAgentQuestion&, const ParsedAgentQuestion&) = default;
};
// A text element is an option of that label and value; an object needs a "label", "value" or
// "text".
std::optional<ParsedAgentQuestionOption> parse_agent_question_option(const Json& element);
// None for an object without "question", "message", "prompt" or "label".
std::optional<ParsedAgentQuestion> parse_agent_question(const Json& object);

enum class HookApprovalRoute { PetUserQuestion, PetApproval, AutoAllow, DelegateOrdinaryTool, DelegateUnknown };
std::string_view hook_approval_route_name(HookApprovalRoute route);

// One question of a pending request, with what the agent gave of it: its options, id and header.
struct HookQuestion {
    std::string question;
    std::vector<ParsedAgentQuestionOption> options;
    std::optional<std::string> id;
    std::optional<std::string> header;
    bool multi_select = false;
    bool required = true;
};

struct HookApprovalClassification {
    std::string title;
    std::vector<HookQuestion> questions;
    HookApprovalRoute route = HookApprovalRoute::DelegateUnknown;
};

// The agent's own automatic mode is read from the hook's context (what the agent wrote around
// the call), never from the tool input: the model writes that, and a key it slips in there is an
// ordinary request the user answers.
HookApprovalClassification classify_hook_approval(std::string_view tool_name, const Json& tool_input,
                                                  const Json& context);
// An ordinary tool request raised through the agent's own permission prompt (Codex, or Claude
// Code's PermissionRequest) becomes one the user approves.
bool promote_provider_native_approval(std::string_view provider, quor::core::HookEventType event_type,
                                      HookApprovalClassification& classification);

// How a shown approval ended, as its feed entry keeps it: so a page that reloads says the same.
// The user's decision: allowed (an answered question too), denied, or sent to the agent's terminal.
inline constexpr std::string_view kApprovalAllowed = "allowed";
inline constexpr std::string_view kApprovalDenied = "denied";
inline constexpr std::string_view kApprovalAskedInTerminal = "asked_in_terminal";
// Nobody decided within the bridge's wait: the bridge gave up and the agent asks in its terminal.
inline constexpr std::string_view kApprovalExpired = "expired";
// The agent stopped waiting sooner (the user interrupted it, its own hook deadline ran out).
inline constexpr std::string_view kApprovalWithdrawn = "withdrawn";
// Handed back undecided: the page that showed it went away, or the program ends.
inline constexpr std::string_view kApprovalHandedBack = "handed_back";
// Answered in the agent's own terminal: its call went ahead, or the agent moved on, without the pet.
inline constexpr std::string_view kApprovalAnsweredInTerminal = "answered_in_terminal";
// Its agent's process ended while it waited.
inline constexpr std::string_view kApprovalAgentGone = "agent_gone";
// Sent to the terminal of an agent that has none (print or exec mode), which refuses it.
inline constexpr std::string_view kApprovalDeclinedNoTerminal = "declined_no_terminal";

// The ending of a request the user decided.
std::string_view decided_approval_ending(quor::core::BridgeDecision decision);
// An agent with no terminal to ask in (print or exec mode) refuses whatever goes back there: a
// request sent to its terminal, unanswered in time or handed back ends declined.
std::string_view ending_for_agent(std::string_view ending, bool agent_without_terminal);

// How a shown request that left without the user's answer on its own card ends, from what the
// daemon told of its end (`withdrawal`) and how long it was shown: the ending its entry keeps, how
// that is logged, and the log's word for why.
struct ShownRequestEnding {
    enum class Told { answered_with_its_call, without_the_pet, before_a_decision };
    Told told = Told::before_a_decision;
    std::string_view ending;
    std::string_view why;
};
ShownRequestEnding shown_request_ending(const HookSessionEvent& withdrawal,
                                        std::chrono::steady_clock::duration shown_for,
                                        std::chrono::steady_clock::duration bridge_limit);

inline constexpr std::string_view kAutoAllowReason = "Orvane acknowledges provider auto/bypass hook approval";

// What becomes of a request that waits for an answer, decided here once: put to the user in the
// pet (a question, or a tool request raised through the agent's own permission prompt), or
// answered at once with `answer` and `reason` (the agent's own automatic mode acknowledged, or
// handed back for the agent to ask in its own way).
struct HookApprovalRouting {
    HookApprovalClassification classification;
    bool promoted = false;
    bool ask_the_user = false;
    quor::core::BridgeDecision answer = quor::core::BridgeDecision::ask;
    std::string_view reason = quor::core::kHandedBackReason;
};
// `pet_asks`: the pet is on and a page that shows approvals listens. A request of a session whose
// provider is unknown is never shown.
HookApprovalRouting route_hook_approval(const HookSessionEvent& event, const std::optional<std::string>& provider,
                                        bool pet_asks);

struct PendingHookApproval {
    std::string request_id;
    std::string session_id;
    std::string tool_name;
    std::vector<HookQuestion> questions;
    std::string title;
    Json tool_input;
    bool expects_answers = false;
    // Why the agent asks, in its own words; none when its hook gave none.
    std::optional<std::string> reason;
    // Its agent has no terminal to ask in (print or exec mode): sent there, it is refused.
    bool agent_without_terminal = false;
};
PendingHookApproval new_pending_hook_approval(const std::string& session_id, const quor::core::Uuid& request_id,
                                              const std::string& tool_name, const Json& tool_input,
                                              const HookApprovalClassification& classification);
nlohmann::json pending_hook_approval_json(const PendingHookApproval& approval);

// The agent's stated reason for a call, where its hook puts it: Codex words it as the tool input's
// "description" of its permission request (its PreToolUse carries none); otherwise the tool
// input's "justification" or "reason". None when blank or missing.
std::optional<std::string> stated_approval_reason(std::string_view provider, quor::core::HookEventType event_type,
                                                  const Json& tool_input);

// Codex's PreToolUse gives no reason, but before the hook runs Codex has written the model's call
// to the session log the hook names ("transcript_path"): the reason stated in the arguments of the
// call whose parsed call id is exactly the hook's "tool_use_id". The log is read only when it is a
// regular file of the program's user, belongs to the hook's session (named for it, or its
// session_meta line names it), and lies in `sessions_root`, Codex's own log folder, once every
// link and ".." is resolved, or is the session's own named log reached without a link or "..";
// only its first line and its last 4 MiB are read, and the search gives up after `budget`. None
// when anything is missing, unreadable or late.
inline constexpr std::size_t kCodexLogTailBytes = 4u << 20;
inline constexpr std::size_t kCodexLogHeadBytes = 256u << 10;
inline constexpr std::chrono::milliseconds kCodexLogReadBudget{250};
std::optional<std::string> codex_logged_call_reason(const Json& hook_context,
                                                    const std::optional<std::filesystem::path>& sessions_root,
                                                    std::chrono::milliseconds budget = kCodexLogReadBudget);

// Whether a line of a Codex session log names the call as its "call_id" member's value, exactly:
// the cheap test that lets only the call's own lines be parsed. `quoted_id` is the call id as a
// JSON string, quotes and escapes included, made once for all the lines of a log.
bool codex_log_line_names_call(std::string_view line, std::string_view quoted_id);

// "[HookBridge] event=… session_id=… provider=… state=… tool=…"; prompt and message texts go to
// a "[HookBridge:verbose]" line at debug level, as their lengths only.
void log_hook_session_event(const HookSessionEvent& event, const std::optional<std::string>& provider);

std::string session_display_title(const std::optional<quor::core::SessionRecord>& record, std::string_view id);

}  // namespace orvane::session_store
