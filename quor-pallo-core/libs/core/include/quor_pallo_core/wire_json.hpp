#pragma once

// The JSON forms shared by this library's records: the text sink their writers use, and the
// readers and writers of the value types that several records hold (UUIDs, agent providers).
// Only the sources that read or write records include this header: it brings in the record engine.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/record.hpp"
#include "quor_pallo_core/hook_records.hpp"

namespace quor::core {

// Writes JSON text with the number and string forms this library has always written: a float as
// nlohmann writes it (20.0, 1e+16), invalid UTF-8 in a text replaced by U+FFFD, free values with
// their object keys in byte order. Compact, or indented by two blanks a level (one member or
// element a line, ": " after a key, empty containers as {} and []).
class WireTextSink final : public orvane::json::Sink {
public:
    explicit WireTextSink(bool indented = false) : indented_(indented) {}

    std::string out;

    void null() override;
    void boolean(bool v) override;
    void unsigned_integer(std::uint64_t v) override;
    void signed_integer(std::int64_t v) override;
    void real(double v) override;
    void string(std::string_view v) override;
    void begin_array() override { open('['); }
    void end_array() override { close(']'); }
    void begin_object() override { open('{'); }
    void key(std::string_view k) override;
    void end_object() override { close('}'); }
    void value(const Json& v) override;

private:
    void item();
    void open(char c);
    void close(char c);
    void newline(std::size_t depth);

    bool indented_;
    bool after_key_ = false;
    std::vector<bool> has_items_;  // one per open container: whether it holds anything yet
};

template <class T>
std::string to_wire_text(const T& record) {
    WireTextSink sink;
    orvane::json::write(sink, record);
    return std::move(sink.out);
}

template <class T>
std::string to_wire_pretty_text(const T& record) {
    WireTextSink sink(true);
    orvane::json::write(sink, record);
    return std::move(sink.out);
}

// Reads one record from strict JSON text: nothing but white space after it, a key repeated in any
// record object refused, arrays and objects nested at most `max_depth` levels.
template <class T>
Result<T> from_wire_text(std::string_view text, std::uint32_t max_depth = 128) {
    orvane::json::ReadOptions options;
    options.limits.max_depth = max_depth + 1;  // the engine's limit is the first level refused
    return orvane::json::from_text<T>(text, options);
}

// A UUID: read from any of its standard text forms, written lower-case hyphenated.
bool json_read(orvane::json::Reader& r, orvane::json::NodeRef n, Uuid& out);
void json_write(orvane::json::Sink& s, const Uuid& id);

// An agent provider in its JSON form: a known name (or a one-member object naming it, with null)
// gives that agent, any other string a custom provider.
bool json_read(orvane::json::Reader& r, orvane::json::NodeRef n, AgentProvider& out);
void json_write(orvane::json::Sink& s, const AgentProvider& provider);

// The hook channel's enumerations, by their wire names (exact, case-sensitive).
BOOST_DESCRIBE_ENUM(HookEventType, session_start, user_prompt_submit, pre_tool_use, post_tool_use, stop, session_end,
                    subagent_stop, notification, permission_request)
BOOST_DESCRIBE_ENUM(BridgeDecision, allow, deny, ask)
BOOST_DESCRIBE_ENUM(NavigationStability, stable, best_effort)
BOOST_DESCRIBE_ENUM(TerminalIntegrationCapability, deep_link, api_integration)

inline orvane::json::EnumSpec json_spec(const HookEventType*) { return orvane::json::EnumSpec("HookEventType"); }
inline orvane::json::EnumSpec json_spec(const BridgeDecision*) { return orvane::json::EnumSpec("BridgeDecision"); }
inline orvane::json::EnumSpec json_spec(const NavigationStability*) {
    return orvane::json::EnumSpec("NavigationStability");
}
inline orvane::json::EnumSpec json_spec(const TerminalIntegrationCapability*) {
    return orvane::json::EnumSpec("TerminalIntegrationCapability");
}

// The records nested in an envelope, and the response. Every object refuses a repeated key and
// skips undeclared ones; the positional (array) form lists the fields in declaration order, and
// fields marked `defaulted` may be left off its end. (The envelope itself has its own reading
// form: see read_bridge_envelope.)
BOOST_DESCRIBE_STRUCT(AgentNavigation, (), (client_id, deep_link, stability))
inline orvane::json::RecordSpec json_spec(const AgentNavigation*) {
    return orvane::json::RecordSpec("AgentNavigation");
}

BOOST_DESCRIBE_STRUCT(AgentProcess, (), (process_id, started, name, no_terminal))
inline orvane::json::RecordSpec json_spec(const AgentProcess*) {
    return orvane::json::RecordSpec("AgentProcess")
        .field("started", {.defaulted = true, .omit = orvane::json::Omit::when_none})
        .field("name", {.defaulted = true, .omit = orvane::json::Omit::when_none})
        .field("no_terminal", {.defaulted = true, .omit = orvane::json::Omit::when_false});
}

BOOST_DESCRIBE_STRUCT(TerminalIntegration, (), (id, capabilities, deep_link))
inline orvane::json::RecordSpec json_spec(const TerminalIntegration*) {
    return orvane::json::RecordSpec("TerminalIntegration")
        .field("capabilities", {.defaulted = true, .omit = orvane::json::Omit::when_empty})
        .field("deep_link", {.defaulted = true, .omit = orvane::json::Omit::when_none});
}

BOOST_DESCRIBE_STRUCT(TerminalContext, (),
                      (platform, process_id, parent_process_id, process_name, tty, current_directory, terminal_program,
                       terminal_program_version, terminal_bundle_id, terminal_session_id, iterm_session_id,
                       wezterm_pane_id, wezterm_unix_socket, windows_terminal_session_id, tmux_session, tmux_pane,
                       tmux_socket_path, tmux_server_pid, tmux_session_id, cmux_surface_id, cmux_panel_id, cmux_tab_id,
                       cmux_workspace_id, cmux_socket_path, ghostty_surface_id, is_tmux, is_cmux, integrations))
inline orvane::json::RecordSpec json_spec(const TerminalContext*) {
    orvane::json::RecordSpec spec("TerminalContext");
    spec.all_defaulted();
    for (std::string_view text : {"platform",
                                  "process_id",
                                  "parent_process_id",
                                  "process_name",
                                  "tty",
                                  "current_directory",
                                  "terminal_program",
                                  "terminal_program_version",
                                  "terminal_bundle_id",
                                  "terminal_session_id",
                                  "iterm_session_id",
                                  "wezterm_pane_id",
                                  "wezterm_unix_socket",
                                  "windows_terminal_session_id",
                                  "tmux_session",
                                  "tmux_pane",
                                  "tmux_socket_path",
                                  "tmux_server_pid",
                                  "tmux_session_id",
                                  "cmux_surface_id",
                                  "cmux_panel_id",
                                  "cmux_tab_id",
                                  "cmux_workspace_id",
                                  "cmux_socket_path",
                                  "ghostty_surface_id"}) {
        spec.field(text, {.omit = orvane::json::Omit::when_none});
    }
    return spec.field("is_tmux", {.omit = orvane::json::Omit::when_false})
        .field("is_cmux", {.omit = orvane::json::Omit::when_false})
        .field("integrations", {.omit = orvane::json::Omit::when_empty});
}

BOOST_DESCRIBE_STRUCT(BridgeResponse, (), (id, decision, reason, updated_input))
inline orvane::json::RecordSpec json_spec(const BridgeResponse*) {
    return orvane::json::RecordSpec("BridgeResponse")
        .field("reason", {.omit = orvane::json::Omit::when_none})
        .field("updated_input", {.omit = orvane::json::Omit::when_none});
}

}  // namespace quor::core
