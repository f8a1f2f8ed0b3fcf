// Wire forms of the hook channel's records. Free JSON values are nlohmann trees; the records
// themselves are written member by member so that their order and omissions are exact.

#include "quor_pallo_core/hook_records.hpp"

#include <charconv>
#include <set>

#include "platform/process_info.hpp"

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
    {HookEventType::user_prompt_submit, "user_prompt_submit", "user-prompt-submit",
     "UserPromptSubmit"},
    {HookEventType::pre_tool_use, "pre_tool_use", "pre-tool-use", "PreToolUse"},
    {HookEventType::post_tool_use, "post_tool_use", "post-tool-use", "PostToolUse"},
    {HookEventType::stop, "stop", "stop", "Stop"},
    {HookEventType::session_end, "session_end", "session-end", "SessionEnd"},
    {HookEventType::subagent_stop, "subagent_stop", "subagent-stop", "SubagentStop"},
    {HookEventType::notification, "notification", "notification", "Notification"},
    {HookEventType::permission_request, "permission_request", "permission-request",
     "PermissionRequest"},
};
}  // namespace

std::string_view hook_event_type_name(HookEventType type) {
    return kEventNames[static_cast<int>(type)].wire;
}
std::string_view hook_event_debug_name(HookEventType type) {
    return kEventNames[static_cast<int>(type)].debug;
}
std::optional<HookEventType> hook_event_type_from_wire(std::string_view name) {
    for (const auto& entry : kEventNames) {
        if (entry.wire == name) return entry.type;
    }
    return std::nullopt;
}
Result<HookEventType> parse_hook_event_type(std::string_view text) {
    for (const auto& entry : kEventNames) {
        if (entry.wire == text || entry.cli == text) return entry.type;
    }
    return fail("unknown event type: " + std::string(text));
}

std::string_view bridge_decision_name(BridgeDecision decision) {
    switch (decision) {
        case BridgeDecision::allow:
            return "allow";
        case BridgeDecision::deny:
            return "deny";
        case BridgeDecision::ask:
            return "ask";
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
    return !process_id && !parent_process_id && !tmux_server_pid && !is_tmux && !is_cmux &&
           integrations.empty();
}

// ---- JSON text ----------------------------------------------------------------------------------

void append_json_string(std::string& out, std::string_view text) {
    out += Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

void append_json_value(std::string& out, const Json& value) {
    out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string json_compact(const Json& value) {
    std::string out;
    append_json_value(out, value);
    return out;
}

namespace {
struct TooDeep {};
struct Duplicate {
    std::string key;
};

// Parses with a nesting limit; with `top_level_keys` it also rejects a member that occurs twice in
// the outermost object (a record), while nested free values keep the later of two members.
Result<Json> parse_checked(std::string_view text, int max_depth, bool reject_duplicates) {
    std::set<std::string> seen;
    auto callback = [&](int depth, Json::parse_event_t event, Json& parsed) {
        if ((event == Json::parse_event_t::object_start ||
             event == Json::parse_event_t::array_start) &&
            depth + 1 > max_depth) {
            throw TooDeep{};
        }
        if (reject_duplicates && event == Json::parse_event_t::key && depth == 1) {
            if (!seen.insert(parsed.get<std::string>()).second) {
                throw Duplicate{parsed.get<std::string>()};
            }
        }
        return true;
    };
    try {
        return Json::parse(text.begin(), text.end(), callback, true, false);
    } catch (const TooDeep&) {
        return fail("recursion limit exceeded");
    } catch (const Duplicate& duplicate) {
        return fail("duplicate field `" + duplicate.key + "`");
    } catch (const Json::exception& error) {
        return fail(error.what());
    }
}
}  // namespace

Result<Json> parse_json_text(std::string_view text, int max_depth) {
    return parse_checked(text, max_depth, false);
}

Result<Json> parse_record_json(std::string_view text) { return parse_checked(text, 128, true); }

// ---- writers ------------------------------------------------------------------------------------

namespace {

class ObjectWriter {
  public:
    explicit ObjectWriter(std::string& out) : out_(out) { out_ += '{'; }
    void key(std::string_view name) {
        if (!first_) out_ += ',';
        first_ = false;
        out_ += '"';
        out_ += name;
        out_ += "\":";
    }
    void text(std::string_view name, std::string_view value) {
        key(name);
        append_json_string(out_, value);
    }
    void opt_text(std::string_view name, const std::optional<std::string>& value) {
        if (value) text(name, *value);
    }
    void number(std::string_view name, const std::optional<std::uint32_t>& value) {
        if (!value) return;
        key(name);
        out_ += std::to_string(*value);
    }
    void boolean(std::string_view name, bool value) {
        key(name);
        out_ += value ? "true" : "false";
    }
    void value(std::string_view name, const Json& value) {
        key(name);
        append_json_value(out_, value);
    }
    void close() { out_ += '}'; }

  private:
    std::string& out_;
    bool first_ = true;
};

void write_integration(std::string& out, const TerminalIntegration& integration) {
    ObjectWriter w(out);
    w.text("id", integration.id);
    if (!integration.capabilities.empty()) {
        w.key("capabilities");
        out += '[';
        for (std::size_t i = 0; i < integration.capabilities.size(); ++i) {
            if (i) out += ',';
            out += integration.capabilities[i] == TerminalIntegrationCapability::deep_link
                       ? "\"deep_link\""
                       : "\"api_integration\"";
        }
        out += ']';
    }
    w.opt_text("deep_link", integration.deep_link);
    w.close();
}

void write_terminal_context(std::string& out, const TerminalContext& c) {
    ObjectWriter w(out);
    w.opt_text("platform", c.platform);
    w.number("process_id", c.process_id);
    w.number("parent_process_id", c.parent_process_id);
    w.opt_text("process_name", c.process_name);
    w.opt_text("tty", c.tty);
    w.opt_text("current_directory", c.current_directory);
    w.opt_text("terminal_program", c.terminal_program);
    w.opt_text("terminal_program_version", c.terminal_program_version);
    w.opt_text("terminal_bundle_id", c.terminal_bundle_id);
    w.opt_text("terminal_session_id", c.terminal_session_id);
    w.opt_text("iterm_session_id", c.iterm_session_id);
    w.opt_text("wezterm_pane_id", c.wezterm_pane_id);
    w.opt_text("wezterm_unix_socket", c.wezterm_unix_socket);
    w.opt_text("windows_terminal_session_id", c.windows_terminal_session_id);
    w.opt_text("tmux_session", c.tmux_session);
    w.opt_text("tmux_pane", c.tmux_pane);
    w.opt_text("tmux_socket_path", c.tmux_socket_path);
    w.number("tmux_server_pid", c.tmux_server_pid);
    w.opt_text("tmux_session_id", c.tmux_session_id);
    w.opt_text("cmux_surface_id", c.cmux_surface_id);
    w.opt_text("cmux_panel_id", c.cmux_panel_id);
    w.opt_text("cmux_tab_id", c.cmux_tab_id);
    w.opt_text("cmux_workspace_id", c.cmux_workspace_id);
    w.opt_text("cmux_socket_path", c.cmux_socket_path);
    w.opt_text("ghostty_surface_id", c.ghostty_surface_id);
    if (c.is_tmux) w.boolean("is_tmux", true);
    if (c.is_cmux) w.boolean("is_cmux", true);
    if (!c.integrations.empty()) {
        w.key("integrations");
        out += '[';
        for (std::size_t i = 0; i < c.integrations.size(); ++i) {
            if (i) out += ',';
            write_integration(out, c.integrations[i]);
        }
        out += ']';
    }
    w.close();
}

}  // namespace

std::string write_bridge_envelope(const BridgeEnvelope& e) {
    std::string out;
    out.reserve(128);
    ObjectWriter w(out);
    w.text("id", e.id.to_string());
    w.text("provider", e.provider.json_name());
    w.text("session_id", e.session_id);
    w.text("event_type", hook_event_type_name(e.event_type));
    w.opt_text("tool_name", e.tool_name);
    if (e.tool_input) w.value("tool_input", *e.tool_input);
    w.value("context", e.context.is_object() ? e.context : Json::object());
    if (!e.terminal_context.is_empty()) {
        w.key("terminal_context");
        write_terminal_context(out, e.terminal_context);
    }
    if (e.agent_navigation) {
        w.key("agent_navigation");
        ObjectWriter nav(out);
        nav.text("client_id", e.agent_navigation->client_id);
        nav.text("deep_link", e.agent_navigation->deep_link);
        nav.text("stability", e.agent_navigation->stability == NavigationStability::stable
                                  ? "stable"
                                  : "best_effort");
        nav.close();
    }
    w.boolean("expects_response", e.expects_response);
    w.close();
    return out;
}

std::string write_bridge_response(const BridgeResponse& r) {
    std::string out;
    out.reserve(128);
    ObjectWriter w(out);
    w.text("id", r.id.to_string());
    w.text("decision", bridge_decision_name(r.decision));
    w.opt_text("reason", r.reason);
    if (r.updated_input && !r.updated_input->is_null()) w.value("updated_input", *r.updated_input);
    w.close();
    return out;
}

// ---- readers ------------------------------------------------------------------------------------

namespace {

std::string type_error(std::string_view field, std::string_view expected) {
    return "invalid type for `" + std::string(field) + "`: expected " + std::string(expected);
}

Result<std::optional<std::string>> optional_text(const Json& object, const char* field) {
    auto it = object.find(field);
    if (it == object.end() || it->is_null()) return std::optional<std::string>{};
    if (!it->is_string()) return fail(type_error(field, "a string"));
    return std::optional<std::string>(it->get<std::string>());
}

Result<std::optional<std::uint32_t>> optional_u32(const Json& object, const char* field) {
    auto it = object.find(field);
    if (it == object.end() || it->is_null()) return std::optional<std::uint32_t>{};
    if (it->is_number_unsigned() && it->get<std::uint64_t>() <= 0xffffffffULL) {
        return std::optional<std::uint32_t>(static_cast<std::uint32_t>(it->get<std::uint64_t>()));
    }
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0 &&
        it->get<std::int64_t>() <= 0xffffffffLL) {
        return std::optional<std::uint32_t>(static_cast<std::uint32_t>(it->get<std::int64_t>()));
    }
    return fail(type_error(field, "u32"));
}

Result<bool> flag(const Json& object, const char* field) {
    auto it = object.find(field);
    if (it == object.end()) return false;
    if (!it->is_boolean()) return fail(type_error(field, "a boolean"));
    return it->get<bool>();
}

Result<std::string> required_text(const Json& object, const char* field) {
    auto it = object.find(field);
    if (it == object.end()) return fail("missing field `" + std::string(field) + "`");
    if (!it->is_string()) return fail(type_error(field, "a string"));
    return it->get<std::string>();
}

Result<TerminalIntegration> read_integration(const Json& value) {
    if (!value.is_object()) return fail(type_error("integrations", "an object"));
    TerminalIntegration integration;
    integration.id = ORVANE_TRY(required_text(value, "id"));
    if (auto it = value.find("capabilities"); it != value.end()) {
        if (!it->is_array()) return fail(type_error("capabilities", "a sequence"));
        for (const auto& entry : *it) {
            if (entry == "deep_link") {
                integration.capabilities.push_back(TerminalIntegrationCapability::deep_link);
            } else if (entry == "api_integration") {
                integration.capabilities.push_back(TerminalIntegrationCapability::api_integration);
            } else {
                return fail("unknown variant, expected `deep_link` or `api_integration`");
            }
        }
    }
    integration.deep_link = ORVANE_TRY(optional_text(value, "deep_link"));
    return integration;
}

Result<TerminalContext> read_terminal_context(const Json& v) {
    if (!v.is_object()) return fail(type_error("terminal_context", "struct TerminalContext"));
    TerminalContext c;
    struct TextField {
        const char* name;
        std::optional<std::string> TerminalContext::*member;
    };
    static constexpr TextField kTexts[] = {
        {"platform", &TerminalContext::platform},
        {"process_name", &TerminalContext::process_name},
        {"tty", &TerminalContext::tty},
        {"current_directory", &TerminalContext::current_directory},
        {"terminal_program", &TerminalContext::terminal_program},
        {"terminal_program_version", &TerminalContext::terminal_program_version},
        {"terminal_bundle_id", &TerminalContext::terminal_bundle_id},
        {"terminal_session_id", &TerminalContext::terminal_session_id},
        {"iterm_session_id", &TerminalContext::iterm_session_id},
        {"wezterm_pane_id", &TerminalContext::wezterm_pane_id},
        {"wezterm_unix_socket", &TerminalContext::wezterm_unix_socket},
        {"windows_terminal_session_id", &TerminalContext::windows_terminal_session_id},
        {"tmux_session", &TerminalContext::tmux_session},
        {"tmux_pane", &TerminalContext::tmux_pane},
        {"tmux_socket_path", &TerminalContext::tmux_socket_path},
        {"tmux_session_id", &TerminalContext::tmux_session_id},
        {"cmux_surface_id", &TerminalContext::cmux_surface_id},
        {"cmux_panel_id", &TerminalContext::cmux_panel_id},
        {"cmux_tab_id", &TerminalContext::cmux_tab_id},
        {"cmux_workspace_id", &TerminalContext::cmux_workspace_id},
        {"cmux_socket_path", &TerminalContext::cmux_socket_path},
        {"ghostty_surface_id", &TerminalContext::ghostty_surface_id},
    };
    for (const auto& field : kTexts) c.*field.member = ORVANE_TRY(optional_text(v, field.name));
    c.process_id = ORVANE_TRY(optional_u32(v, "process_id"));
    c.parent_process_id = ORVANE_TRY(optional_u32(v, "parent_process_id"));
    c.tmux_server_pid = ORVANE_TRY(optional_u32(v, "tmux_server_pid"));
    c.is_tmux = ORVANE_TRY(flag(v, "is_tmux"));
    c.is_cmux = ORVANE_TRY(flag(v, "is_cmux"));
    if (auto it = v.find("integrations"); it != v.end()) {
        if (!it->is_array()) return fail(type_error("integrations", "a sequence"));
        for (const auto& entry : *it) c.integrations.push_back(ORVANE_TRY(read_integration(entry)));
    }
    return c;
}

Result<AgentProvider> read_provider(const Json& value) {
    if (value.is_string()) return AgentProvider::from_json_name(value.get<std::string>());
    if (value.is_object() && value.size() == 1 && value.begin().value().is_null()) {
        const auto provider = AgentProvider::from_json_name(value.begin().key());
        if (provider.kind() != AgentProvider::Kind::custom) return provider;
    }
    return fail("data did not match any variant of untagged enum AgentProvider");
}

constexpr std::string_view kEventVariants =
    "expected one of `session_start`, `user_prompt_submit`, `pre_tool_use`, `post_tool_use`, "
    "`stop`, `session_end`, `subagent_stop`, `notification`, `permission_request`";

}  // namespace

Result<BridgeEnvelope> read_bridge_envelope(std::string_view body) {
    auto parsed = parse_checked(body, 127, true);
    if (!parsed) return std::unexpected(parsed.error());
    const Json& v = *parsed;
    if (!v.is_object()) return fail("invalid type: expected struct BridgeEnvelope");
    BridgeEnvelope e;
    {
        auto it = v.find("id");
        if (it == v.end()) return fail("missing field `id`");
        if (!it->is_string()) return fail(type_error("id", "a UUID string"));
        auto id = Uuid::parse(it->get<std::string>());
        if (!id) return fail("invalid value for `id`: expected a UUID");
        e.id = *id;
    }
    {
        auto it = v.find("provider");
        if (it == v.end()) return fail("missing field `provider`");
        e.provider = ORVANE_TRY(read_provider(*it));
    }
    e.session_id = ORVANE_TRY(required_text(v, "session_id"));
    {
        const std::string name = ORVANE_TRY(required_text(v, "event_type"));
        auto type = hook_event_type_from_wire(name);
        if (!type) return fail("unknown variant `" + name + "`, " + std::string(kEventVariants));
        e.event_type = *type;
    }
    e.tool_name = ORVANE_TRY(optional_text(v, "tool_name"));
    if (auto it = v.find("tool_input"); it != v.end() && !it->is_null()) e.tool_input = *it;
    if (auto it = v.find("context"); it != v.end()) {
        if (!it->is_object()) return fail(type_error("context", "a map"));
        e.context = *it;
    }
    if (auto it = v.find("terminal_context"); it != v.end()) {
        e.terminal_context = ORVANE_TRY(read_terminal_context(*it));
    }
    if (auto it = v.find("agent_navigation"); it != v.end() && !it->is_null()) {
        if (!it->is_object()) return fail(type_error("agent_navigation", "struct AgentNavigation"));
        AgentNavigation nav;
        nav.client_id = ORVANE_TRY(required_text(*it, "client_id"));
        nav.deep_link = ORVANE_TRY(required_text(*it, "deep_link"));
        const std::string stability = ORVANE_TRY(required_text(*it, "stability"));
        if (stability == "stable") {
            nav.stability = NavigationStability::stable;
        } else if (stability == "best_effort") {
            nav.stability = NavigationStability::best_effort;
        } else {
            return fail("unknown variant `" + stability + "`, expected `stable` or `best_effort`");
        }
        e.agent_navigation = std::move(nav);
    }
    e.expects_response = ORVANE_TRY(flag(v, "expects_response"));
    return e;
}

Result<BridgeResponse> parse_bridge_response(std::string_view body) {
    auto parsed = parse_checked(body, 128, true);
    if (!parsed) return std::unexpected(parsed.error());
    const Json& v = *parsed;
    if (!v.is_object()) return fail("invalid type: expected struct BridgeResponse");
    BridgeResponse r;
    {
        auto it = v.find("id");
        if (it == v.end()) return fail("missing field `id`");
        if (!it->is_string()) return fail(type_error("id", "a UUID string"));
        auto id = Uuid::parse(it->get<std::string>());
        if (!id) return fail("invalid value for `id`: expected a UUID");
        r.id = *id;
    }
    {
        const std::string name = ORVANE_TRY(required_text(v, "decision"));
        if (name == "allow") {
            r.decision = BridgeDecision::allow;
        } else if (name == "deny") {
            r.decision = BridgeDecision::deny;
        } else if (name == "ask") {
            r.decision = BridgeDecision::ask;
        } else {
            return fail("unknown variant `" + name + "`, expected one of `allow`, `deny`, `ask`");
        }
    }
    r.reason = ORVANE_TRY(optional_text(v, "reason"));
    if (auto it = v.find("updated_input"); it != v.end() && !it->is_null()) r.updated_input = *it;
    return r;
}

}  // namespace quor::core
