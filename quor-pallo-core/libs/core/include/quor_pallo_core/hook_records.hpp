#pragma once

// The records of the hook channel: what quor_hook_bridge sends for one hook event, what the hook
// daemon answers, and their compact JSON wire forms. Both programs build from this one definition.

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "quor_pallo_core/agent.hpp"

namespace quor::core {

using orvane::Result;
using Json = nlohmann::json;  // free JSON values; objects keep their keys in byte order

struct Uuid {
    std::array<std::uint8_t, 16> bytes{};

    // Accepts the simple, hyphenated, braced and URN forms, hex digits of either case.
    static std::optional<Uuid> parse(std::string_view text);
    // A fresh version-4 UUID from the system's random source.
    static Result<Uuid> new_v4();
    std::string to_string() const;  // lower-case hyphenated

    friend bool operator==(const Uuid&, const Uuid&) = default;
};

struct UuidHash {
    std::size_t operator()(const Uuid& id) const noexcept;
};

enum class HookEventType : std::uint8_t {
    session_start,
    user_prompt_submit,
    pre_tool_use,
    post_tool_use,
    stop,
    session_end,
    subagent_stop,
    notification,
    permission_request,
};

std::string_view hook_event_debug_name(HookEventType type);  // "PreToolUse"
// The command-line name ("pre-tool-use") or the wire name; fails "unknown event type: <text>".
Result<HookEventType> parse_hook_event_type(std::string_view text);

enum class BridgeDecision : std::uint8_t { allow, deny, ask };
std::string_view bridge_decision_name(BridgeDecision decision);

enum class NavigationStability : std::uint8_t { stable, best_effort };

struct AgentNavigation {
    std::string client_id;
    std::string deep_link;
    NavigationStability stability = NavigationStability::stable;
    friend bool operator==(const AgentNavigation&, const AgentNavigation&) = default;
};

enum class TerminalIntegrationCapability : std::uint8_t { deep_link, api_integration };

struct TerminalIntegration {
    std::string id;
    std::vector<TerminalIntegrationCapability> capabilities;
    std::optional<std::string> deep_link;
    friend bool operator==(const TerminalIntegration&, const TerminalIntegration&) = default;
};

struct TerminalContext {
    std::optional<std::string> platform;
    std::optional<std::uint32_t> process_id;
    std::optional<std::uint32_t> parent_process_id;
    std::optional<std::string> process_name;
    std::optional<std::string> tty;
    std::optional<std::string> current_directory;
    std::optional<std::string> terminal_program;
    std::optional<std::string> terminal_program_version;
    std::optional<std::string> terminal_bundle_id;
    std::optional<std::string> terminal_session_id;
    std::optional<std::string> iterm_session_id;
    std::optional<std::string> wezterm_pane_id;
    std::optional<std::string> wezterm_unix_socket;
    std::optional<std::string> windows_terminal_session_id;
    std::optional<std::string> tmux_session;
    std::optional<std::string> tmux_pane;
    std::optional<std::string> tmux_socket_path;
    std::optional<std::uint32_t> tmux_server_pid;
    std::optional<std::string> tmux_session_id;
    std::optional<std::string> cmux_surface_id;
    std::optional<std::string> cmux_panel_id;
    std::optional<std::string> cmux_tab_id;
    std::optional<std::string> cmux_workspace_id;
    std::optional<std::string> cmux_socket_path;
    std::optional<std::string> ghostty_surface_id;
    bool is_tmux = false;
    bool is_cmux = false;
    std::vector<TerminalIntegration> integrations;

    bool is_empty() const;
    bool empty() const { return is_empty(); }  // the writer's omission test
    friend bool operator==(const TerminalContext&, const TerminalContext&) = default;
};

// The process of the agent a hook run answers for, as the bridge found it: its id, when it started
// (the system's clock ticks since boot) and its short name, so that a later look can tell it from
// another process given the same id once it has ended.
struct AgentProcess {
    std::uint32_t process_id = 0;
    std::optional<std::uint64_t> started;
    std::optional<std::string> name;
    // It runs with no terminal to ask its user in (Claude Code's print mode, `codex exec`): what it
    // would ask there it refuses.
    bool no_terminal = false;
    friend bool operator==(const AgentProcess&, const AgentProcess&) = default;
};

struct BridgeEnvelope {
    Uuid id;
    AgentProvider provider;
    std::string session_id;
    HookEventType event_type = HookEventType::session_start;
    std::optional<std::string> tool_name;
    std::optional<Json> tool_input;  // may hold a JSON null on the bridge side
    Json context = Json::object();
    TerminalContext terminal_context;
    std::optional<AgentNavigation> agent_navigation;
    bool expects_response = false;
    // None from a bridge that could not read its agent's process (or an older one).
    std::optional<AgentProcess> agent_process;
};

struct BridgeResponse {
    Uuid id;
    BridgeDecision decision = BridgeDecision::ask;
    std::optional<std::string> reason;
    std::optional<Json> updated_input;
};

// Compact JSON of an envelope, members in wire order, absent members left out.
std::string write_bridge_envelope(const BridgeEnvelope& envelope);
// Daemon side: one JSON object (or the array of its fields in order), nothing but white space
// after it, at most 127 levels deep.
Result<BridgeEnvelope> read_bridge_envelope(std::string_view body);

std::string write_bridge_response(const BridgeResponse& response);
// Bridge side: at most 128 levels deep.
Result<BridgeResponse> parse_bridge_response(std::string_view body);

// JSON text helpers shared by the writers of this library.
void append_json_string(std::string& out, std::string_view text);
// Compact JSON of a free value: objects in key byte order, integers as integers, other numbers in
// their shortest round-trip form, invalid UTF-8 replaced.
void append_json_value(std::string& out, const Json& value);
std::string json_compact(const Json& value);
// Parses one free JSON value (of two equal keys the later wins); only white space may follow it;
// nesting deeper than `max_depth` fails.
Result<Json> parse_json_text(std::string_view text, int max_depth);

}  // namespace quor::core
