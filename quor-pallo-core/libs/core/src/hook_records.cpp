// Wire forms of the hook channel's records, read and written by the record engine. Free JSON
// values (the context, tool inputs) are nlohmann trees.

#include "quor_pallo_core/hook_records.hpp"

#include "base/json/text.hpp"
#include "base/json/tree_text.hpp"
#include "base/utf8.hpp"
#include "platform/process_info.hpp"
#include "quor_pallo_core/wire_json.hpp"

namespace quor::core {

using orvane::fail;

// ---- UUID ---------------------------------------------------------------------------------------

namespace {
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<Uuid> parse_hex32(std::string_view digits) {
    if (digits.size() != 32) return std::nullopt;
    Uuid id;
    for (std::size_t i = 0; i < 16; ++i) {
        const int hi = hex_value(digits[2 * i]);
        const int lo = hex_value(digits[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        id.bytes[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    return id;
}

std::optional<Uuid> parse_hyphenated(std::string_view text) {
    if (text.size() != 36) return std::nullopt;
    std::string digits;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-') return std::nullopt;
        } else {
            digits += text[i];
        }
    }
    return parse_hex32(digits);
}
}  // namespace

std::optional<Uuid> Uuid::parse(std::string_view text) {
    if (text.size() == 32) return parse_hex32(text);
    if (text.size() == 36) return parse_hyphenated(text);
    if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
        return parse_hyphenated(text.substr(1, 36));
    }
    if (text.size() == 45 && text.starts_with("urn:uuid:")) return parse_hyphenated(text.substr(9));
    return std::nullopt;
}

Result<Uuid> Uuid::new_v4() {
    Uuid id;
    if (auto filled = orvane::platform::fill_random(id.bytes.data(), id.bytes.size()); !filled) {
        return std::unexpected(filled.error());
    }
    id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0f) | 0x40);
    id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3f) | 0x80);
    return id;
}

std::string Uuid::to_string() const {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += kHex[bytes[i] >> 4];
        out += kHex[bytes[i] & 0x0f];
    }
    return out;
}

std::size_t UuidHash::operator()(const Uuid& id) const noexcept {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (auto b : id.bytes) h = (h ^ b) * 0x100000001b3ULL;
    return static_cast<std::size_t>(h);
}

// ---- enumerations -------------------------------------------------------------------------------

namespace {
struct EventNames {
    HookEventType type;
    std::string_view wire;
    std::string_view cli;
    std::string_view debug;
};
constexpr EventNames kEventNames[] = {
    {HookEventType::session_start, "session_start", "session-start", "SessionStart"},
    {HookEventType::user_prompt_submit, "user_prompt_submit", "user-prompt-submit", "UserPromptSubmit"},
    {HookEventType::pre_tool_use, "pre_tool_use", "pre-tool-use", "PreToolUse"},
    {HookEventType::post_tool_use, "post_tool_use", "post-tool-use", "PostToolUse"},
    {HookEventType::stop, "stop", "stop", "Stop"},
    {HookEventType::session_end, "session_end", "session-end", "SessionEnd"},
    {HookEventType::subagent_stop, "subagent_stop", "subagent-stop", "SubagentStop"},
    {HookEventType::notification, "notification", "notification", "Notification"},
    {HookEventType::permission_request, "permission_request", "permission-request", "PermissionRequest"},
};
}  // namespace

std::string_view hook_event_debug_name(HookEventType type) { return kEventNames[static_cast<int>(type)].debug; }
Result<HookEventType> parse_hook_event_type(std::string_view text) {
    for (const auto& entry : kEventNames) {
        if (entry.wire == text || entry.cli == text) return entry.type;
    }
    return fail("unknown event type: " + std::string(text));
}

std::string_view bridge_decision_name(BridgeDecision decision) {
    switch (decision) {
        case BridgeDecision::allow: return "allow";
        case BridgeDecision::deny: return "deny";
        case BridgeDecision::ask: return "ask";
    }
    return "ask";
}

bool TerminalContext::is_empty() const {
    const std::optional<std::string>* texts[] = {
        &platform,           &process_name,        &tty,
        &current_directory,  &terminal_program,    &terminal_program_version,
        &terminal_bundle_id, &terminal_session_id, &iterm_session_id,
        &wezterm_pane_id,    &wezterm_unix_socket, &windows_terminal_session_id,
        &tmux_session,       &tmux_pane,           &tmux_socket_path,
        &tmux_session_id,    &cmux_surface_id,     &cmux_panel_id,
        &cmux_tab_id,        &cmux_workspace_id,   &cmux_socket_path,
        &ghostty_surface_id};
    for (auto* text : texts) {
        if (text->has_value()) return false;
    }
    return !process_id && !parent_process_id && !tmux_server_pid && !is_tmux && !is_cmux && integrations.empty();
}

// ---- JSON text ----------------------------------------------------------------------------------

void append_json_string(std::string& out, std::string_view text) {
    if (orvane::utf8::is_valid(text)) {
        orvane::json::append_json_string(out, text);
    } else {
        out += orvane::json::dump_tree_replacing_invalid(Json(std::string(text)));
    }
}

void append_json_value(std::string& out, const Json& value) { out += orvane::json::dump_tree_replacing_invalid(value); }

std::string json_compact(const Json& value) {
    std::string out;
    append_json_value(out, value);
    return out;
}

namespace {
// Builds the tree through nlohmann's own DOM builder and stops the parse, with no exception, at
// the first container that would nest deeper than the limit.
class DepthLimitedBuilder {
public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    DepthLimitedBuilder(Json& result, int max_depth)
        : dom_(result, /*allow_exceptions=*/false), max_depth_(max_depth) {}

    bool null() { return dom_.null(); }
    bool boolean(bool value) { return dom_.boolean(value); }
    bool number_integer(number_integer_t value) { return dom_.number_integer(value); }
    bool number_unsigned(number_unsigned_t value) { return dom_.number_unsigned(value); }
    bool number_float(number_float_t value, const string_t& text) { return dom_.number_float(value, text); }
    bool string(string_t& value) { return dom_.string(value); }
    bool binary(binary_t& value) { return dom_.binary(value); }
    bool start_object(std::size_t size) { return enter() && dom_.start_object(size); }
    bool key(string_t& value) { return dom_.key(value); }
    bool end_object() {
        --depth_;
        return dom_.end_object();
    }
    bool start_array(std::size_t size) { return enter() && dom_.start_array(size); }
    bool end_array() {
        --depth_;
        return dom_.end_array();
    }
    bool parse_error(std::size_t position, const std::string& last_token, const nlohmann::detail::exception& error) {
        error_ = error.what();
        return dom_.parse_error(position, last_token, error);
    }

    bool too_deep() const { return too_deep_; }
    const std::optional<std::string>& error() const { return error_; }

private:
    bool enter() {
        if (depth_ + 1 > max_depth_) {
            too_deep_ = true;
            return false;
        }
        ++depth_;
        return true;
    }

    nlohmann::detail::json_sax_dom_parser<Json> dom_;
    int max_depth_;
    int depth_ = 0;
    bool too_deep_ = false;
    std::optional<std::string> error_;
};
}  // namespace

Result<Json> parse_json_text(std::string_view text, int max_depth) {
    Json result;
    DepthLimitedBuilder builder(result, max_depth);
    const bool parsed = Json::sax_parse(text.begin(), text.end(), &builder, Json::input_format_t::json, /*strict=*/true,
                                        /*ignore_comments=*/false);
    if (builder.too_deep()) return fail("recursion limit exceeded");
    if (builder.error()) return fail(*builder.error());
    if (!parsed) return fail("parse error");
    return result;
}

// ---- wire forms ---------------------------------------------------------------------------------
//
// Every record object refuses a repeated key; free values (the context, tool inputs) keep the
// later of two. Undeclared keys are skipped with their values. The positional (array) form lists
// the fields in declaration order; fields marked `defaulted` may be left off its end.

using orvane::json::Omit;
using orvane::json::RecordSpec;

// Written as the bridge sends it.
BOOST_DESCRIBE_STRUCT(BridgeEnvelope, (),
                      (id, provider, session_id, event_type, tool_name, tool_input, context, terminal_context,
                       agent_navigation, expects_response, agent_process))
inline RecordSpec json_spec(const BridgeEnvelope*) {
    return RecordSpec("BridgeEnvelope")
        .field("tool_name", {.omit = Omit::when_none})
        .field("tool_input", {.omit = Omit::when_none})
        .field("terminal_context", {.omit = Omit::when_empty})
        .field("agent_navigation", {.omit = Omit::when_none})
        .field("agent_process", {.omit = Omit::when_none});
}

namespace {

// The envelope's context: a JSON object, nothing else (null included).
struct ContextObject {
    Json value = Json::object();
};

bool json_read(orvane::json::Reader& r, orvane::json::NodeRef n, ContextObject& out) {
    if (n.kind() != orvane::json::Kind::object) return r.invalid_type(n, "a map");
    return orvane::json::read(r, n, out.value);
}

void json_write(orvane::json::Sink& s, const ContextObject& context) { s.value(context.value); }

// The envelope as the daemon reads it; moved into a `BridgeEnvelope` once whole.
struct EnvelopeForm {
    Uuid id;
    AgentProvider provider;
    std::string session_id;
    HookEventType event_type = HookEventType::session_start;
    std::optional<std::string> tool_name;
    std::optional<Json> tool_input;
    ContextObject context;
    TerminalContext terminal_context;
    std::optional<AgentNavigation> agent_navigation;
    bool expects_response = false;
    std::optional<AgentProcess> agent_process;
};
BOOST_DESCRIBE_STRUCT(EnvelopeForm, (),
                      (id, provider, session_id, event_type, tool_name, tool_input, context, terminal_context,
                       agent_navigation, expects_response, agent_process))
RecordSpec json_spec(const EnvelopeForm*) {
    return RecordSpec("BridgeEnvelope")
        .field("context", {.defaulted = true})
        .field("terminal_context", {.defaulted = true})
        .field("agent_navigation", {.defaulted = true})
        .field("expects_response", {.defaulted = true})
        .field("agent_process", {.defaulted = true});
}

// Envelope bodies nest at most this deep, the envelope object counting as the first level.
constexpr std::uint32_t kEnvelopeDepth = 127;
constexpr std::uint32_t kResponseDepth = 128;

}  // namespace

std::string write_bridge_envelope(const BridgeEnvelope& e) {
    if (!e.context.is_object()) {
        // Only an object is a context: anything else goes out as the empty one.
        BridgeEnvelope copy = e;
        copy.context = Json::object();
        return to_wire_text(copy);
    }
    return to_wire_text(e);
}

Result<BridgeEnvelope> read_bridge_envelope(std::string_view body) {
    auto form = from_wire_text<EnvelopeForm>(body, kEnvelopeDepth);
    if (!form) return std::unexpected(std::move(form).error());
    BridgeEnvelope e;
    e.id = form->id;
    e.provider = std::move(form->provider);
    e.session_id = std::move(form->session_id);
    e.event_type = form->event_type;
    e.tool_name = std::move(form->tool_name);
    e.tool_input = std::move(form->tool_input);
    e.context = std::move(form->context.value);
    e.terminal_context = std::move(form->terminal_context);
    e.agent_navigation = std::move(form->agent_navigation);
    e.expects_response = form->expects_response;
    e.agent_process = std::move(form->agent_process);
    return e;
}

std::string write_bridge_response(const BridgeResponse& r) {
    if (r.updated_input && r.updated_input->is_null()) {
        // A null replacement input reads as none: it is left out, as none is.
        return to_wire_text(BridgeResponse{r.id, r.decision, r.reason, std::nullopt});
    }
    return to_wire_text(r);
}

Result<BridgeResponse> parse_bridge_response(std::string_view body) {
    return from_wire_text<BridgeResponse>(body, kResponseDepth);
}

}  // namespace quor::core
