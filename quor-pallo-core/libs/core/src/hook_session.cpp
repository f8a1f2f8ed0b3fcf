#include <fstream>
#include <sstream>

#include "base/logging.hpp"
#include "base/utf8.hpp"
#include "quor_pallo_core/hook_daemon.hpp"
#include "quor_pallo_core/interaction.hpp"
#include "quor_pallo_core/terminal_identity.hpp"

namespace quor::core {
namespace {
constexpr const char* kLog = "quor_pallo_core::hooks::session";

constexpr std::string_view kPermissionModeKeys[] = {"permission_mode", "permissionMode",
                                                    "permission-mode", "approval_mode",
                                                    "approvalMode",    "approval-mode"};
constexpr std::string_view kApprovalPolicyKeys[] = {"approval_policy", "approvalPolicy",
                                                    "approval-policy"};
constexpr std::string_view kApprovalsReviewerKeys[] = {"approvals_reviewer", "approvalsReviewer",
                                                       "approvals-reviewer", "approval_reviewer",
                                                       "approvalReviewer",   "approval-reviewer"};
constexpr std::string_view kContainerKeys[] = {"metadata", "permission", "permissions", "approval",
                                               "config"};

std::optional<std::string> first_string_setting(const Json& object, PolicyKeys keys) {
    if (!object.is_object()) return std::nullopt;
    for (auto key : keys) {
        auto it = object.find(std::string(key));
        if (it == object.end() || !it->is_string()) continue;
        std::string text(orvane::utf8::trim_white_space(it->get_ref<const std::string&>()));
        if (text.empty()) return std::nullopt;
        return text;
    }
    return std::nullopt;
}

std::string or_dash(const std::optional<std::string>& value) { return value.value_or("-"); }

std::string tool_or_dash(const BridgeEnvelope& e) { return e.tool_name.value_or("-"); }

std::optional<Json> codex_global_entry(const std::filesystem::path& home,
                                       const std::string& thread) {
    std::ifstream in(home / ".codex" / ".codex-global-state.json", std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream buffer;
    buffer << in.rdbuf();
    auto parsed = parse_json_text(buffer.str(), 128);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    auto atoms = parsed->find("electron-persisted-atom-state");
    if (atoms == parsed->end() || !atoms->is_object()) return std::nullopt;
    auto by_id = atoms->find("heartbeat-thread-permissions-by-id");
    if (by_id == atoms->end() || !by_id->is_object()) return std::nullopt;
    auto entry = by_id->find(thread);
    if (entry == by_id->end()) return std::nullopt;
    return *entry;
}
}  // namespace

std::uint8_t session_activity_code(HookSessionStatus status) {
    switch (status) {
        case HookSessionStatus::idle:
            return 0;
        case HookSessionStatus::resuming:
        case HookSessionStatus::processing:
        case HookSessionStatus::thinking:
            return 1;
        case HookSessionStatus::waiting_approval:
        case HookSessionStatus::waiting_input:
            return 3;
        case HookSessionStatus::ended:
            return 0;
    }
    return 0;
}

HookSessionSnapshot snapshot(const HookSession& s) {
    return {s.key, s.pending_tool, s.terminal_context, s.provider, s.status};
}

bool is_user_question_tool(std::string_view tool_name) {
    const std::string n = normalize_hook_token(tool_name);
    for (std::string_view word :
         {"askuserinput", "askuserquestion", "requestuserinput", "pallointeraction",
          "askfollowupquestion", "itemtoolrequestuserinput", "mcpserverelicitationrequest"}) {
        if (n == word) return true;
    }
    return false;
}

bool is_auto_approval_value(std::string_view setting) {
    const std::string n = normalize_hook_token(setting);
    for (std::string_view word :
         {"auto", "never", "bypass", "autoallow", "onfailure", "autoreview", "fullaccess",
          "autoapprove", "autoapproved", "dangerfullaccess", "bypasspermissions"}) {
        if (n == word) return true;
    }
    return false;
}

std::optional<std::string> find_policy_setting(const Json& value, PolicyKeys keys) {
    if (auto found = first_string_setting(value, keys)) return found;
    if (!value.is_object()) return std::nullopt;
    for (auto container : kContainerKeys) {
        auto it = value.find(std::string(container));
        if (it == value.end()) continue;
        if (auto found = first_string_setting(*it, keys)) return found;
    }
    return std::nullopt;
}

BridgeDecision DefaultToolApprovalPolicy::decide(std::string_view tool_name,
                                                 const std::optional<Json>& /*tool_input*/) const {
    if (is_user_question_tool(tool_name)) return BridgeDecision::ask;
    std::string lower(tool_name);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    for (std::string_view guarded : {"bash", "edit", "write", "delete", "multiedit", "permissions",
                                     "file_change", "exitplanmode"}) {
        if (lower == guarded) return BridgeDecision::ask;
    }
    return BridgeDecision::allow;
}

std::optional<BridgeDecision> codex_auto_approval(
    const BridgeEnvelope& e, const std::optional<std::filesystem::path>& home) {
    if (e.provider.kind() != AgentProvider::Kind::codex ||
        (e.event_type != HookEventType::pre_tool_use &&
         e.event_type != HookEventType::permission_request)) {
        return std::nullopt;
    }
    const std::string event(hook_event_debug_name(e.event_type));
    if (e.tool_name && is_user_question_tool(*e.tool_name)) {
        ORVANE_LOG_INFO(kLog,
                        "[HookBridge] Codex approval auto-allow skipped for user question tool "
                        "session_id={} event={} tool={}",
                        e.session_id, event, tool_or_dash(e));
        return std::nullopt;
    }
    // The tool input is written by the model, so it can never grant itself approval: only the
    // hook context (written by Codex) and Codex's own state file are consulted.
    const auto mode = find_policy_setting(e.context, kPermissionModeKeys);
    const auto policy = find_policy_setting(e.context, kApprovalPolicyKeys);
    const auto reviewer = find_policy_setting(e.context, kApprovalsReviewerKeys);
    for (const auto* value : {&mode, &policy, &reviewer}) {
        if (*value && is_auto_approval_value(**value)) {
            ORVANE_LOG_INFO(kLog,
                            "[HookBridge] Codex approval auto-allowed from hook metadata "
                            "session_id={} event={} tool={}",
                            e.session_id, event, tool_or_dash(e));
            return BridgeDecision::allow;
        }
    }
    std::string_view thread = e.session_id;
    if (thread.size() >= 6 && thread.starts_with("codex:")) thread.remove_prefix(6);
    const std::string thread_id(orvane::utf8::trim_white_space(thread));
    std::optional<Json> entry;
    if (!thread_id.empty() && home) entry = codex_global_entry(*home, thread_id);
    std::optional<std::string> g_mode, g_policy, g_reviewer;
    if (entry) {
        g_mode = find_policy_setting(*entry, kPermissionModeKeys);
        g_policy = find_policy_setting(*entry, kApprovalPolicyKeys);
        g_reviewer = find_policy_setting(*entry, kApprovalsReviewerKeys);
        for (const auto* value : {&g_mode, &g_policy, &g_reviewer}) {
            if (*value && is_auto_approval_value(**value)) {
                ORVANE_LOG_INFO(kLog,
                                "[HookBridge] Codex approval auto-allowed from global state "
                                "session_id={} event={} tool={} approval_policy={} "
                                "approvals_reviewer={}",
                                e.session_id, event, tool_or_dash(e), or_dash(g_policy),
                                or_dash(g_reviewer));
                return BridgeDecision::allow;
            }
        }
    }
    ORVANE_LOG_INFO(kLog,
                    "[HookBridge] Codex approval requires manual review session_id={} event={} "
                    "tool={} context_permission_mode={} context_approval_policy={} "
                    "context_approvals_reviewer={} global_found={} global_approval_policy={} "
                    "global_approvals_reviewer={}",
                    e.session_id, event, tool_or_dash(e), or_dash(mode), or_dash(policy),
                    or_dash(reviewer), entry ? "true" : "false", or_dash(g_policy),
                    or_dash(g_reviewer));
    return std::nullopt;
}

bool claude_bypass_fallthrough(const BridgeEnvelope& e, BridgeDecision decided) {
    if (decided != BridgeDecision::ask) return false;
    if (e.provider.kind() != AgentProvider::Kind::claude_code) return false;
    if (e.event_type != HookEventType::pre_tool_use) return false;
    if (e.tool_name && (is_user_question_tool(*e.tool_name) ||
                        normalize_hook_token(*e.tool_name) == "exitplanmode")) {
        return false;
    }
    auto mode = find_policy_setting(e.context, kPermissionModeKeys);
    if (!mode || normalize_hook_token(*mode) != "bypasspermissions") return false;
    ORVANE_LOG_INFO(kLog,
                    "[HookBridge] Claude PreToolUse falling through in bypass mode session_id={} "
                    "tool={}",
                    e.session_id, tool_or_dash(e));
    return true;
}

HookSessionTracker::HookSessionTracker(orvane::async::BroadcastSender<HookSessionEvent> events,
                                       std::unique_ptr<ToolApprovalPolicy> policy)
    : events_(std::move(events)), policy_(std::move(policy)) {}

void HookSessionTracker::register_session(SessionTable& table, const std::string& key,
                                          const BridgeEnvelope& envelope, HookSessionStatus status,
                                          bool announce_activity) {
    if (table.contains(key)) return;
    HookSession session;
    session.key = key;
    session.terminal_context = build_terminal_context(envelope);
    session.provider = envelope.provider;
    session.created_at = std::chrono::steady_clock::now();
    session.last_activity = std::chrono::steady_clock::now();
    session.status = status;
    HookSessionEvent started;
    started.kind = HookSessionEvent::Kind::started;
    started.snapshot = snapshot(session);
    started.key = key;
    table.emplace(key, std::move(session));
    send(std::move(started));
    if (announce_activity) emit_activity(key, session_activity_code(status));
}

void HookSessionTracker::emit_activity(const std::string& key, std::uint8_t code) {
    HookSessionEvent event;
    event.kind = HookSessionEvent::Kind::activity;
    event.key = key;
    event.activity = code;
    send(std::move(event));
}

}  // namespace quor::core
