#include "session_store/hook_intake.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>

#include "base/json/tree_text.hpp"
#include "base/logging.hpp"
#include "base/utf8.hpp"
#include "config/config.hpp"
#include "quor_agent_codex/local_sessions.hpp"
#include "quor_agent_codex/rollout.hpp"
#include "quor_pallo_core/interaction.hpp"
#include "session_store/session_record_store.hpp"

namespace orvane::session_store {

using Kind = HookSessionEvent::Kind;

namespace {

constexpr std::string_view kHookIntakeLog = "app_lib::session_store";

std::string key_form(std::string_view text) {
    std::string out;
    for (char c : text) {
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out += c;
        if (c >= 'A' && c <= 'Z') out += static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string trimmed(std::string_view text) { return std::string(utf8::trim_white_space(text)); }

std::optional<std::string> top_level_text(const Json& value, std::span<const std::string_view> keys) {
    if (!value.is_object()) return std::nullopt;
    for (auto key : keys) {
        auto it = value.find(std::string(key));
        if (it != value.end() && it->is_string()) {
            std::string text = trimmed(it->get_ref<const std::string&>());
            if (!text.empty()) return text;
        }
    }
    return std::nullopt;
}

bool is_title_generation_prompt(std::string_view prompt) {
    std::string lower(prompt);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    for (std::string_view phrase : {"generate a concise ui title", "return only the title", "short title"}) {
        if (lower.find(phrase) == std::string::npos) return false;
    }
    return true;
}

std::size_t char_count(std::string_view text) {
    std::size_t n = 0;
    for (unsigned char c : text) n += (c & 0xC0) != 0x80;
    return n;
}

std::string_view state_name(quor::core::HookSessionStatus status) {
    using S = quor::core::HookSessionStatus;
    switch (status) {
        case S::idle: return "Idle";
        case S::resuming: return "Resuming";
        case S::processing: return "Processing";
        case S::thinking: return "Thinking";
        case S::waiting_approval: return "WaitingApproval";
        case S::waiting_input: return "WaitingInput";
        case S::ended: return "Ended";
    }
    return "Idle";
}

std::string_view pet_state_name(std::uint8_t activity) {
    switch (activity) {
        case 1: return "Busy";
        case 2: return "Listening";
        case 3: return "Pending";
        default: return "Idle";
    }
}

}  // namespace

HookAdoptionState new_hook_adoption_state(std::vector<quor::core::SessionRecord> identities,
                                          std::vector<KnownSession> known_sessions) {
    HookAdoptionState state;
    state.identities = std::move(identities);
    state.known_sessions = std::move(known_sessions);
    return state;
}

std::string resolve_session_alias(const HookAdoptionState& state, const std::string& id) {
    std::string current = id;
    std::set<std::string> visited;
    while (true) {
        auto it = state.aliases.find(current);
        if (it == state.aliases.end()) return current;
        if (!visited.insert(current).second) return current;
        current = it->second;
    }
}

std::string adopt_hook_session_id(HookAdoptionState& state, const std::string& id) {
    std::string resolved = resolve_session_alias(state, id);
    if (resolved != id) return resolved;
    auto snapshot = state.sessions.find(id);
    if (snapshot == state.sessions.end()) return id;
    const AgentProvider& provider = snapshot->second.provider;
    const auto native = strip_provider_session_prefix(provider, snapshot->second.key);
    if (!native) return id;
    for (const auto& record : state.identities) {
        if (!(record.provider == provider)) continue;
        const auto record_native = strip_provider_session_prefix(provider, record.id);
        if (!record_native || *record_native != *native) continue;
        if (record.id == id) return id;
        state.aliases[id] = record.id;
        state.adoptions.push_back({canonical_provider_name(provider), id, record.id});
        return record.id;
    }
    return id;
}

HookSessionEvent canonicalize_hook_session_event(HookAdoptionState& state, HookSessionEvent event) {
    switch (event.kind) {
        case Kind::started:
        case Kind::updated: {
            if (!event.snapshot) break;
            state.sessions.insert_or_assign(event.snapshot->key, *event.snapshot);
            if (event.snapshot->provider.kind() == AgentProvider::Kind::codex) break;
            const std::string canonical = adopt_hook_session_id(state, event.snapshot->key);
            if (canonical != event.snapshot->key) {
                event.snapshot->key = canonical;
                state.sessions.insert_or_assign(canonical, *event.snapshot);
                event.key = canonical;
            }
            break;
        }
        case Kind::tool_approval_pending:
        case Kind::tool_decided:
        case Kind::approval_withdrawn:
        case Kind::assistant_replied: event.key = adopt_hook_session_id(state, event.key); break;
        case Kind::activity:
        case Kind::ended: event.key = resolve_session_alias(state, event.key); break;
        case Kind::prompt_submitted: {
            auto snapshot = state.sessions.find(event.key);
            const bool codex =
                event.key.starts_with("codex:") ||
                (snapshot != state.sessions.end() && snapshot->second.provider.kind() == AgentProvider::Kind::codex);
            if (codex && is_title_generation_prompt(event.text)) {
                state.hidden_sessions.insert(event.key);
                event.key = resolve_session_alias(state, event.key);
            } else {
                event.key = adopt_hook_session_id(state, event.key);
            }
            break;
        }
    }
    return event;
}

std::optional<std::string> hook_event_provider_name(const HookAdoptionState& state, const HookSessionEvent& event) {
    if ((event.kind == Kind::started || event.kind == Kind::updated) && event.snapshot) {
        return canonical_provider_name(event.snapshot->provider);
    }
    if (state.sessions.empty()) return std::nullopt;
    if (auto it = state.sessions.find(event.key); it != state.sessions.end()) {
        return canonical_provider_name(it->second.provider);
    }
    for (const auto& [key, snapshot] : state.sessions) {
        if (resolve_session_alias(state, key) == event.key) return canonical_provider_name(snapshot.provider);
    }
    return std::nullopt;
}

std::string canonical_provider_name(const AgentProvider& provider) {
    return config::normalize_agent_provider_id(provider.as_str());
}

std::optional<std::string> collect_tool_input_metadata(const Json& value, std::span<const std::string_view> keys) {
    if (!value.is_object()) return std::nullopt;
    if (auto found = top_level_text(value, keys)) return found;
    for (std::string_view container :
         {"metadata", "_metadata", "tool_input", "toolInput", "input", "params", "arguments"}) {
        auto it = value.find(std::string(container));
        if (it == value.end()) continue;
        if (auto found = collect_tool_input_metadata(*it, keys)) return found;
    }
    return std::nullopt;
}

std::optional<ParsedAgentQuestionOption> parse_agent_question_option(const Json& element) {
    if (element.is_string()) {
        std::string text = trimmed(element.get_ref<const std::string&>());
        if (text.empty()) return std::nullopt;
        return ParsedAgentQuestionOption{text, text, std::nullopt};
    }
    static constexpr std::string_view kLabel[] = {"label", "value", "text"};
    static constexpr std::string_view kValue[] = {"value", "id", "key"};
    static constexpr std::string_view kDescription[] = {"description", "hint"};
    auto label = collect_tool_input_metadata(element, kLabel);
    if (!label) return std::nullopt;
    return ParsedAgentQuestionOption{std::move(*label), collect_tool_input_metadata(element, kValue),
                                     collect_tool_input_metadata(element, kDescription)};
}

std::optional<ParsedAgentQuestion> parse_agent_question(const Json& object) {
    static constexpr std::string_view kText[] = {"question", "message", "prompt", "label"};
    static constexpr std::string_view kId[] = {"id", "name", "key"};
    static constexpr std::string_view kHeader[] = {"header", "title"};
    auto text = collect_tool_input_metadata(object, kText);
    if (!text) return std::nullopt;
    ParsedAgentQuestion question;
    question.text = std::move(*text);
    auto list = object.find("options");
    if (list == object.end()) list = object.find("choices");
    if (list != object.end() && list->is_array()) {
        for (const Json& element : *list)
            if (auto option = parse_agent_question_option(element)) question.options.push_back(std::move(*option));
    }
    question.id = collect_tool_input_metadata(object, kId);
    question.header = collect_tool_input_metadata(object, kHeader);
    auto boolean_at = [&object](const char* key) -> std::optional<bool> {
        auto it = object.find(key);
        if (it == object.end() || !it->is_boolean()) return std::nullopt;
        return it->get<bool>();
    };
    question.multi_select =
        boolean_at("multi_select").or_else([&] { return boolean_at("multiSelect"); }).value_or(false);
    question.required = boolean_at("required").value_or(true);
    return question;
}

std::string_view hook_approval_route_name(HookApprovalRoute route) {
    switch (route) {
        case HookApprovalRoute::PetUserQuestion: return "PetUserQuestion";
        case HookApprovalRoute::PetApproval: return "PetApproval";
        case HookApprovalRoute::AutoAllow: return "AutoAllow";
        case HookApprovalRoute::DelegateOrdinaryTool: return "DelegateOrdinaryTool";
        case HookApprovalRoute::DelegateUnknown: return "DelegateUnknown";
    }
    return "DelegateUnknown";
}

HookApprovalClassification classify_hook_approval(std::string_view tool_name, const Json& tool_input,
                                                  const Json& context) {
    static constexpr std::string_view kQuestionKeys[] = {"description", "message", "prompt",
                                                         "question",    "title",   "label"};
    HookApprovalClassification out;
    const Json* questions = nullptr;
    if (tool_input.is_object()) {
        if (auto it = tool_input.find("questions"); it != tool_input.end()) {
            questions = &*it;
        } else if (auto upper = tool_input.find("Questions"); upper != tool_input.end()) {
            questions = &*upper;
        }
    }
    if (questions && questions->is_array()) {
        for (const auto& element : *questions) {
            if (element.is_string()) {
                std::string text = trimmed(element.get_ref<const std::string&>());
                if (!text.empty()) out.questions.push_back({text});
            } else if (auto question = parse_agent_question(element)) {
                out.questions.push_back({std::move(question->text), std::move(question->options),
                                         std::move(question->id), std::move(question->header), question->multi_select,
                                         question->required});
            }
        }
    } else if (auto q = collect_tool_input_metadata(tool_input, kQuestionKeys)) {
        out.questions.push_back({*q});
    }

    const std::string name_key = key_form(tool_name);
    static constexpr std::string_view kSandbox[] = {"sandbox_permissions", "sandboxPermissions", "sandbox-permissions"};
    static constexpr std::string_view kPermissionMode[] = {"permission_mode", "permissionMode", "permission-mode",
                                                           "approval_mode", "approvalMode"};
    static constexpr std::string_view kApprovalPolicy[] = {"approval_policy", "approvalPolicy", "approval-policy",
                                                           "approval_mode", "approvalMode"};
    auto mode_is = [&](std::span<const std::string_view> keys, std::initializer_list<std::string_view> values) {
        // Read where the daemon reads the agent's settings: the context's top level and its
        // settings containers, never the tool input it also carries.
        auto text = quor::core::find_policy_setting(context, keys);
        if (!text) return false;
        const std::string form = key_form(*text);
        for (auto v : values) {
            if (form == v) return true;
        }
        return false;
    };
    auto sandbox = collect_tool_input_metadata(tool_input, kSandbox);
    if (quor::core::is_user_question_tool(tool_name)) {
        out.route = HookApprovalRoute::PetUserQuestion;
    } else if (name_key == "codexrequestapproval" || name_key == "requestapproval") {
        out.route = HookApprovalRoute::PetApproval;
    } else if (sandbox && key_form(*sandbox) == "requireescalated") {
        out.route = HookApprovalRoute::PetApproval;
    } else if (mode_is(kPermissionMode,
                       {"bypass", "autoapprove", "autoapproved", "bypasspermission", "bypasspermissions"}) ||
               mode_is(kApprovalPolicy, {"never", "bypass", "autoapprove", "autoapproved", "bypasspermissions"})) {
        out.route = HookApprovalRoute::AutoAllow;
    } else if (!trimmed(tool_name).empty()) {
        out.route = HookApprovalRoute::DelegateOrdinaryTool;
    } else {
        out.route = HookApprovalRoute::DelegateUnknown;
    }

    if (out.route == HookApprovalRoute::PetUserQuestion) {
        auto title = collect_tool_input_metadata(tool_input, kQuestionKeys);
        out.title = title ? *title : std::string(tool_name) + " needs input";
    } else {
        const std::string name = trimmed(tool_name);
        out.title = name.empty() ? "Agent requested tool permission" : name + " requires approval";
    }
    return out;
}

bool promote_provider_native_approval(std::string_view provider, quor::core::HookEventType event_type,
                                      HookApprovalClassification& classification) {
    if (classification.route != HookApprovalRoute::DelegateOrdinaryTool) return false;
    const std::string normalized = config::normalize_agent_provider_id(provider);
    const bool promote = normalized == "codex" ||
                         (normalized == "claude-code" && event_type == quor::core::HookEventType::permission_request);
    if (promote) classification.route = HookApprovalRoute::PetApproval;
    return promote;
}

std::string_view decided_approval_ending(quor::core::BridgeDecision decision) {
    switch (decision) {
        case quor::core::BridgeDecision::allow: return kApprovalAllowed;
        case quor::core::BridgeDecision::deny: return kApprovalDenied;
        case quor::core::BridgeDecision::ask: return kApprovalAskedInTerminal;
    }
    return kApprovalAskedInTerminal;
}

std::string_view ending_for_agent(std::string_view ending, bool agent_without_terminal) {
    const bool to_terminal =
        ending == kApprovalAskedInTerminal || ending == kApprovalExpired || ending == kApprovalHandedBack;
    return agent_without_terminal && to_terminal ? kApprovalDeclinedNoTerminal : ending;
}

ShownRequestEnding shown_request_ending(const HookSessionEvent& withdrawal,
                                        std::chrono::steady_clock::duration shown_for,
                                        std::chrono::steady_clock::duration bridge_limit) {
    using Left = quor::core::RequestLeft;
    using Told = ShownRequestEnding::Told;
    if (withdrawal.answered_with)
        return {Told::answered_with_its_call, decided_approval_ending(*withdrawal.answered_with), ""};
    switch (withdrawal.left) {
        case Left::answered_in_terminal:
            return {Told::without_the_pet, kApprovalAnsweredInTerminal, "answered_in_terminal"};
        case Left::agent_gone: return {Told::without_the_pet, kApprovalAgentGone, "agent_gone"};
        // The agent's own hook timeout ran out first: the question went back to its terminal.
        case Left::handed_back:
            return {Told::without_the_pet, ending_for_agent(kApprovalHandedBack, withdrawal.agent_without_terminal),
                    "hook_timed_out"};
        default: break;
    }
    // The bridge says when its own wait is up; one that does not gives up within a second of its
    // limit (its wait began a little before the request was shown).
    const bool expired = withdrawal.left == Left::expired || shown_for + std::chrono::seconds(1) >= bridge_limit;
    return {Told::before_a_decision,
            expired ? ending_for_agent(kApprovalExpired, withdrawal.agent_without_terminal) : kApprovalWithdrawn,
            expired ? "bridge_limit" : "agent_left"};
}

HookApprovalRouting route_hook_approval(const HookSessionEvent& event, const std::optional<std::string>& provider,
                                        bool pet_asks) {
    HookApprovalRouting routing;
    routing.classification = classify_hook_approval(event.tool_name, event.tool_input, event.context);
    HookApprovalClassification& c = routing.classification;
    routing.promoted = provider && promote_provider_native_approval(*provider, event.event_type, c);
    const std::string canonical = provider ? config::normalize_agent_provider_id(*provider) : "";
    // What the agent asks through its own permission prompt: Codex's requests, Claude Code's
    // PermissionRequest.
    const bool native = canonical == "codex" || (canonical == "claude-code" &&
                                                 event.event_type == quor::core::HookEventType::permission_request);
    const bool showable =
        c.route == HookApprovalRoute::PetUserQuestion || (c.route == HookApprovalRoute::PetApproval && native);
    routing.ask_the_user = provider && showable && pet_asks;
    if (!routing.ask_the_user && c.route == HookApprovalRoute::AutoAllow) {
        routing.answer = quor::core::BridgeDecision::allow;
        routing.reason = kAutoAllowReason;
    }
    return routing;
}

PendingHookApproval new_pending_hook_approval(const std::string& session_id, const quor::core::Uuid& request_id,
                                              const std::string& tool_name, const Json& tool_input,
                                              const HookApprovalClassification& classification) {
    return PendingHookApproval{request_id.to_string(),
                               session_id,
                               tool_name,
                               classification.questions,
                               classification.title,
                               tool_input,
                               classification.route == HookApprovalRoute::PetUserQuestion};
}

nlohmann::json pending_hook_approval_json(const PendingHookApproval& approval) {
    nlohmann::json questions = nlohmann::json::array();
    for (const auto& q : approval.questions) {
        nlohmann::json options = nlohmann::json::array();
        for (const auto& option : q.options) {
            nlohmann::json one = {{"label", option.label}};
            if (option.value) one["value"] = *option.value;
            if (option.description) one["description"] = *option.description;
            options.push_back(std::move(one));
        }
        nlohmann::json question = {{"question", q.question},
                                   {"options", std::move(options)},
                                   {"multi_select", q.multi_select},
                                   {"required", q.required}};
        if (q.id) question["id"] = *q.id;
        if (q.header) question["header"] = *q.header;
        questions.push_back(std::move(question));
    }
    nlohmann::json out = {{"requestId", approval.request_id},
                          {"sessionId", approval.session_id},
                          {"toolName", approval.tool_name},
                          {"questions", questions},
                          {"title", approval.title},
                          {"toolInput", approval.tool_input},
                          {"expectsAnswers", approval.expects_answers}};
    if (approval.reason) out["reason"] = *approval.reason;
    return out;
}

std::optional<std::string> stated_approval_reason(std::string_view provider, quor::core::HookEventType event_type,
                                                  const Json& tool_input) {
    // Claude Code's "description" says what a command does, not why it is asked for.
    static constexpr std::string_view kCodexAsks[] = {"description", "justification", "reason"};
    static constexpr std::string_view kOthers[] = {"justification", "reason"};
    const bool codex_asks = config::normalize_agent_provider_id(provider) == "codex" &&
                            event_type == quor::core::HookEventType::permission_request;
    return codex_asks ? top_level_text(tool_input, kCodexAsks) : top_level_text(tool_input, kOthers);
}

namespace {

std::optional<std::string> context_text(const Json& context, const char* key) {
    if (!context.is_object()) return std::nullopt;
    auto it = context.find(key);
    if (it == context.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
    return it->get<std::string>();
}

bool is_session_named_log(const std::filesystem::path& path, std::string_view session_id) {
    return path.stem().string().starts_with("rollout-") && quor::codex::rollout_file_session_id(path) == session_id;
}

bool lies_under(const std::filesystem::path& real, const std::filesystem::path& folder) {
    auto [in_folder, in_real] = std::mismatch(folder.begin(), folder.end(), real.begin(), real.end());
    return in_folder == folder.end() && in_real != real.end();
}

// The log's place, judged on the file that was opened: under Codex's own log folder once every
// link and ".." is resolved, or the session's own named log where it was named (no link, no
// ".." on the way).
bool trusted_codex_log_place(const std::filesystem::path& given, const std::filesystem::path& real,
                             std::string_view session_id, const std::optional<std::filesystem::path>& sessions_root) {
    if (sessions_root) {
        std::error_code ec;
        const auto root = std::filesystem::canonical(*sessions_root, ec);
        if (!ec && lies_under(real, root)) return true;
    }
    return is_session_named_log(given, session_id) && given.lexically_normal() == given && real == given;
}

// The session a log belongs to, as its first line (session_meta) names it.
bool session_meta_names(std::string_view first_line, std::string_view session_id) {
    const nlohmann::json meta = json::parse_tree_or_discarded(first_line);
    if (!meta.is_object() || meta.value("type", "") != "session_meta") return false;
    const auto payload = meta.find("payload");
    if (payload == meta.end() || !payload->is_object()) return false;
    for (const char* key : {"id", "session_id"}) {
        const auto id = payload->find(key);
        if (id != payload->end() && id->is_string() && id->get_ref<const std::string&>() == session_id) return true;
    }
    return false;
}

}  // namespace

bool codex_log_line_names_call(std::string_view line, std::string_view quoted_id) {
    static constexpr std::string_view kMember = "\"call_id\"";
    for (std::size_t at = line.find(kMember); at != std::string_view::npos; at = line.find(kMember, at + 1)) {
        std::size_t i = at + kMember.size();
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i >= line.size() || line[i] != ':') continue;
        ++i;
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (line.substr(i).starts_with(quoted_id)) return true;
    }
    return false;
}

std::optional<std::string> codex_logged_call_reason(const Json& hook_context,
                                                    const std::optional<std::filesystem::path>& sessions_root,
                                                    std::chrono::milliseconds budget) {
    const auto until = std::chrono::steady_clock::now() + budget;
    const auto log_path = context_text(hook_context, "transcript_path");
    const auto call_id = context_text(hook_context, "tool_use_id");
    const auto session_id = context_text(hook_context, "session_id");
    if (!log_path || !call_id || !session_id) return std::nullopt;
    const std::filesystem::path path(*log_path);
    if (!path.is_absolute() || path.extension() != ".jsonl") return std::nullopt;
    const auto log = quor::codex::read_owned_rollout_log(path, kCodexLogTailBytes, kCodexLogHeadBytes);
    if (!log || !trusted_codex_log_place(path, log->real_path, *session_id, sessions_root)) return std::nullopt;
    // Another session's log is not this hook's to show, wherever it lies: a log named for a
    // session is that session's, another by the session its session_meta line names.
    const std::filesystem::path& real = log->real_path;
    const bool named = real.stem().string().starts_with("rollout-") &&
                       quor::codex::rollout_file_session_id(real) != real.stem().string();
    if (named ? !is_session_named_log(real, *session_id) : !session_meta_names(log->first_line, *session_id)) {
        return std::nullopt;
    }
    const std::string quoted_id = json::dump_tree(nlohmann::json(*call_id));
    // Only the lines that name the call are parsed: a long log costs a text search, not a parse,
    // and the search itself stops at the budget.
    std::string naming;
    std::size_t lines = 0;
    for (std::string_view rest = log->tail; !rest.empty();) {
        if ((++lines & 0x3ff) == 0 && std::chrono::steady_clock::now() >= until) return std::nullopt;
        const std::size_t end = std::min(rest.find('\n'), rest.size());
        if (const std::string_view line = rest.substr(0, end); codex_log_line_names_call(line, quoted_id)) {
            naming.append(line).push_back('\n');
        }
        rest.remove_prefix(std::min(end + 1, rest.size()));
    }
    if (std::chrono::steady_clock::now() >= until) return std::nullopt;
    const auto thread = quor::codex::codex_rollout_parse(naming, *session_id, path, 0);
    if (!thread) return std::nullopt;
    for (auto it = thread->messages.rbegin(); it != thread->messages.rend(); ++it) {
        if (it->kind != quor::codex::CodexThreadMessage::Kind::tool || it->id != *call_id) continue;
        if (!it->input) return std::nullopt;
        return stated_approval_reason("codex", quor::core::HookEventType::pre_tool_use, *it->input);
    }
    return std::nullopt;
}

void log_hook_session_event(const HookSessionEvent& event, const std::optional<std::string>& provider) {
    if (!log::enabled(log::Level::info)) return;
    const std::string given = provider.value_or("-");
    std::string name, prov = given, state = "-", tool = "-";
    switch (event.kind) {
        case Kind::started:
        case Kind::updated:
            name = event.kind == Kind::started ? "created" : "updated";
            if (event.snapshot) {
                prov = std::string(event.snapshot->provider.as_str());
                state = std::string(state_name(event.snapshot->status));
                tool = event.snapshot->pending_tool.value_or("-");
            }
            break;
        case Kind::tool_approval_pending:
            name = "approvalRequested";
            tool = event.tool_name;
            break;
        case Kind::tool_decided: {
            static constexpr std::string_view kDecision[] = {"Allow", "Deny", "Ask"};
            name = "autoResolved:" + std::string(kDecision[static_cast<int>(event.decision)]);
            tool = event.tool_name;
            break;
        }
        case Kind::activity:
            name = "petStateChanged";
            state = std::string(pet_state_name(event.activity));
            break;
        case Kind::prompt_submitted:
            name = (event.helper_task ? "helperTask:" : "userPrompt:") + std::to_string(char_count(event.text));
            break;
        case Kind::assistant_replied: name = "stopAssistantMessage:" + std::to_string(char_count(event.text)); break;
        case Kind::ended: name = "ended"; break;
        case Kind::approval_withdrawn:
            name = "approvalWithdrawn";
            tool = event.tool_name;
            break;
    }
    ORVANE_LOG_INFO(kHookIntakeLog, "[HookBridge] event={} session_id={} provider={} state={} tool={}", name, event.key,
                    prov, state, tool);
    // What the user typed and the agent answered stays out of the log; its length is enough.
    if (event.kind == Kind::prompt_submitted || event.kind == Kind::assistant_replied) {
        const bool prompt = event.kind == Kind::prompt_submitted;
        ORVANE_LOG_DEBUG(kHookIntakeLog, "[HookBridge:verbose] event={} session_id={} provider={} {}_chars={}",
                         prompt ? "userPrompt" : "stopAssistantMessage", event.key, given,
                         prompt ? "prompt" : "message", char_count(event.text));
    }
}

std::string session_display_title(const std::optional<quor::core::SessionRecord>& record, std::string_view id) {
    if (record && record->project_name) {
        std::string name = trimmed(*record->project_name);
        if (!name.empty()) return name;
    }
    if (record && record->working_dir) {
        std::string dir = *record->working_dir;
        while (!dir.empty() && (dir.back() == '/' || dir.back() == '\\')) dir.pop_back();
        const auto cut = dir.find_last_of("/\\");
        std::string last = trimmed(cut == std::string::npos ? dir : dir.substr(cut + 1));
        if (!last.empty()) return last;
    }
    std::string trimmed_id = trimmed(id);
    // The hook daemon keys a session by its agent too ("codex:…"): the id is what follows.
    for (std::string_view provider : {"claude-code:", "claude:", "codex:"}) {
        if (trimmed_id.starts_with(provider)) {
            trimmed_id.erase(0, provider.size());
            break;
        }
    }
    // A time-ordered id (a UUID of version 7, as Codex's threads have) begins with its time, alike
    // for sessions started within a minute: its random end tells them apart.
    if (const auto uuid = quor::core::Uuid::parse(trimmed_id);
        uuid && trimmed_id.size() == 36 && (uuid->bytes[6] >> 4) == 7) {
        return "Session " + trimmed_id.substr(28);
    }
    std::string head;
    std::size_t chars = 0;
    for (std::size_t i = 0; i < trimmed_id.size() && chars < 8; ++chars) {
        std::size_t len = 1;
        const auto lead = static_cast<unsigned char>(trimmed_id[i]);
        if (lead >= 0xF0)
            len = 4;
        else if (lead >= 0xE0)
            len = 3;
        else if (lead >= 0xC0)
            len = 2;
        head += trimmed_id.substr(i, len);
        i += len;
    }
    return "Session " + head;
}

}  // namespace orvane::session_store
