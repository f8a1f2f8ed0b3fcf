#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <algorithm>
#include <deque>
#include <fstream>
#include <sstream>
#include <system_error>

#include "base/logging.hpp"
#include "base/utf8.hpp"
#include "quor_pallo_core/hook_daemon.hpp"
#include "quor_pallo_core/interaction.hpp"
#include "quor_pallo_core/terminal_identity.hpp"

namespace quor::core {
namespace {
constexpr const char* kHookSessionLog = "quor_pallo_core::hooks::session";

constexpr std::string_view kPermissionModeKeys[] = {"permission_mode", "permissionMode", "permission-mode",
                                                    "approval_mode",   "approvalMode",   "approval-mode"};
constexpr std::string_view kApprovalPolicyKeys[] = {"approval_policy", "approvalPolicy", "approval-policy"};
constexpr std::string_view kApprovalsReviewerKeys[] = {"approvals_reviewer", "approvalsReviewer", "approvals-reviewer",
                                                       "approval_reviewer",  "approvalReviewer",  "approval-reviewer"};
constexpr std::string_view kContainerKeys[] = {"metadata", "permission", "permissions", "approval", "config"};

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

// The per-thread permissions of a parsed state file, or nothing.
std::optional<Json> permissions_by_thread(const Result<Json>& parsed) {
    if (!parsed || !parsed->is_object()) return std::nullopt;
    auto atoms = parsed->find("electron-persisted-atom-state");
    if (atoms == parsed->end() || !atoms->is_object()) return std::nullopt;
    auto by_id = atoms->find("heartbeat-thread-permissions-by-id");
    if (by_id == atoms->end() || !by_id->is_object()) return std::nullopt;
    return *by_id;
}
}  // namespace

// What was read last, and the file facts it was read under. Only ever touched on the blocking
// pool, under its own lock.
struct CodexGlobalState::Cache {
    std::mutex mutex;
    bool filled = false;
    std::filesystem::file_time_type modified;
    std::uintmax_t size = 0;
    std::optional<Json> by_thread;

    std::optional<Json> entry(const std::filesystem::path& file, const std::string& thread) {
        std::lock_guard lock(mutex);
        std::error_code error;
        const auto now_modified = std::filesystem::last_write_time(file, error);
        const auto now_size = error ? 0 : std::filesystem::file_size(file, error);
        if (error) {
            filled = false;
            by_thread.reset();
            return std::nullopt;
        }
        if (!filled || now_modified != modified || now_size != size) {
            std::ifstream in(file, std::ios::binary);
            std::stringstream buffer;
            buffer << in.rdbuf();
            by_thread = in ? permissions_by_thread(parse_json_text(buffer.str(), 128)) : std::nullopt;
            filled = true;
            modified = now_modified;
            size = now_size;
        }
        if (!by_thread) return std::nullopt;
        auto found = by_thread->find(thread);
        if (found == by_thread->end()) return std::nullopt;
        return *found;
    }
};

CodexGlobalState::CodexGlobalState(std::optional<std::filesystem::path> home, asio::any_io_executor blocking)
    : blocking_(std::move(blocking)), cache_(std::make_shared<Cache>()) {
    if (home) file_ = *home / ".codex" / ".codex-global-state.json";
}

asio::awaitable<std::optional<Json>> CodexGlobalState::thread_entry(std::string thread) {
    if (!file_) co_return std::nullopt;
    auto read = [cache = cache_, file = *file_, thread = std::move(thread)]() -> asio::awaitable<std::optional<Json>> {
        co_return cache->entry(file, thread);
    };
    co_return co_await asio::co_spawn(blocking_, std::move(read), asio::use_awaitable);
}

std::uint8_t session_activity_code(HookSessionStatus status) {
    switch (status) {
        case HookSessionStatus::idle: return 0;
        case HookSessionStatus::resuming:
        case HookSessionStatus::processing:
        case HookSessionStatus::thinking: return 1;
        case HookSessionStatus::waiting_approval:
        case HookSessionStatus::waiting_input: return 3;
        case HookSessionStatus::ended: return 0;
    }
    return 0;
}

HookSessionSnapshot snapshot(const HookSession& s) {
    return {s.key, s.pending_tool, s.terminal_context, s.provider, s.status};
}

bool is_auto_approval_value(std::string_view setting) {
    const std::string n = normalize_hook_token(setting);
    for (std::string_view word : {"auto", "never", "bypass", "autoallow", "onfailure", "autoreview", "fullaccess",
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

BridgeDecision DefaultToolApprovalPolicy::decide(const AgentProvider& /*agent*/, std::string_view /*tool_name*/,
                                                 const std::optional<Json>& /*tool_input*/) const {
    // An agent asks only once it has decided its user must approve the call, so an allow here
    // would be an approval nobody gave: whatever the tool, the user answers (or the agent asks
    // in its own way when nobody can be asked here).
    return BridgeDecision::ask;
}

asio::awaitable<std::optional<BridgeDecision>> codex_auto_approval(const BridgeEnvelope& e, CodexGlobalState& global) {
    if (e.provider.kind() != AgentProvider::Kind::codex ||
        (e.event_type != HookEventType::pre_tool_use && e.event_type != HookEventType::permission_request)) {
        co_return std::nullopt;
    }
    const std::string event(hook_event_debug_name(e.event_type));
    if (e.tool_name && is_user_question_tool(*e.tool_name)) {
        ORVANE_LOG_INFO(kHookSessionLog,
                        "[HookBridge] Codex approval auto-allow skipped for user question tool "
                        "session_id={} event={} tool={}",
                        e.session_id, event, tool_or_dash(e));
        co_return std::nullopt;
    }
    // The tool input is written by the model, so it can never grant itself approval: only the
    // hook context (written by Codex) and Codex's own state file are consulted.
    const auto mode = find_policy_setting(e.context, kPermissionModeKeys);
    const auto policy = find_policy_setting(e.context, kApprovalPolicyKeys);
    const auto reviewer = find_policy_setting(e.context, kApprovalsReviewerKeys);
    for (const auto* value : {&mode, &policy, &reviewer}) {
        if (*value && is_auto_approval_value(**value)) {
            ORVANE_LOG_INFO(kHookSessionLog,
                            "[HookBridge] Codex approval auto-allowed from hook metadata "
                            "session_id={} event={} tool={}",
                            e.session_id, event, tool_or_dash(e));
            co_return BridgeDecision::allow;
        }
    }
    std::string_view thread = e.session_id;
    if (thread.size() >= 6 && thread.starts_with("codex:")) thread.remove_prefix(6);
    const std::string thread_id(orvane::utf8::trim_white_space(thread));
    std::optional<Json> entry;
    if (!thread_id.empty()) entry = co_await global.thread_entry(thread_id);
    std::optional<std::string> g_mode, g_policy, g_reviewer;
    if (entry) {
        g_mode = find_policy_setting(*entry, kPermissionModeKeys);
        g_policy = find_policy_setting(*entry, kApprovalPolicyKeys);
        g_reviewer = find_policy_setting(*entry, kApprovalsReviewerKeys);
        for (const auto* value : {&g_mode, &g_policy, &g_reviewer}) {
            if (*value && is_auto_approval_value(**value)) {
                ORVANE_LOG_INFO(kHookSessionLog,
                                "[HookBridge] Codex approval auto-allowed from global state "
                                "session_id={} event={} tool={} approval_policy={} "
                                "approvals_reviewer={}",
                                e.session_id, event, tool_or_dash(e), or_dash(g_policy), or_dash(g_reviewer));
                co_return BridgeDecision::allow;
            }
        }
    }
    ORVANE_LOG_INFO(kHookSessionLog,
                    "[HookBridge] Codex approval requires manual review session_id={} event={} "
                    "tool={} context_permission_mode={} context_approval_policy={} "
                    "context_approvals_reviewer={} global_found={} global_approval_policy={} "
                    "global_approvals_reviewer={}",
                    e.session_id, event, tool_or_dash(e), or_dash(mode), or_dash(policy), or_dash(reviewer),
                    entry ? "true" : "false", or_dash(g_policy), or_dash(g_reviewer));
    co_return std::nullopt;
}

bool claude_bypass_fallthrough(const BridgeEnvelope& e, BridgeDecision decided) {
    if (decided != BridgeDecision::ask) return false;
    if (e.provider.kind() != AgentProvider::Kind::claude_code) return false;
    if (e.event_type != HookEventType::pre_tool_use) return false;
    if (e.tool_name && (is_user_question_tool(*e.tool_name) || normalize_hook_token(*e.tool_name) == "exitplanmode")) {
        return false;
    }
    auto mode = find_policy_setting(e.context, kPermissionModeKeys);
    if (!mode || normalize_hook_token(*mode) != "bypasspermissions") return false;
    ORVANE_LOG_INFO(kHookSessionLog,
                    "[HookBridge] Claude PreToolUse falling through in bypass mode session_id={} "
                    "tool={}",
                    e.session_id, tool_or_dash(e));
    return true;
}

bool codex_own_approval_fallthrough(const BridgeEnvelope& e, BridgeDecision decided) {
    if (decided != BridgeDecision::ask) return false;
    if (e.provider.kind() != AgentProvider::Kind::codex) return false;
    if (e.event_type != HookEventType::pre_tool_use) return false;
    // Codex sends its permission request for what it would ask its user; its pre-tool-use hook
    // comes before every call, also those its sandbox and approval rules let through, and says
    // nothing of the call's escalation. Its questions are the exception: they are answered from
    // this hook alone.
    if (e.tool_name && is_user_question_tool(*e.tool_name)) return false;
    ORVANE_LOG_INFO(kHookSessionLog, "[HookBridge] Codex PreToolUse left to Codex's own approval session_id={} tool={}",
                    e.session_id, tool_or_dash(e));
    return true;
}

std::optional<std::string> codex_helper_agent(const BridgeEnvelope& e) {
    if (e.provider.kind() != AgentProvider::Kind::codex) return std::nullopt;
    return hook_agent_id(e.context);
}

HookSessionStatus working_status(const HookSession& session, bool codex_helper) {
    return codex_helper && !session.main_turn ? HookSessionStatus::idle : HookSessionStatus::processing;
}

ApprovalConsumers::Registration::Registration(std::shared_ptr<std::atomic<std::size_t>> count)
    : count_(std::move(count)) {
    ++*count_;
}

ApprovalConsumers::Registration::Registration(Registration&& other) noexcept : count_(std::move(other.count_)) {}

ApprovalConsumers::Registration& ApprovalConsumers::Registration::operator=(Registration&& other) noexcept {
    if (this != &other) {
        reset();
        count_ = std::move(other.count_);
    }
    return *this;
}

ApprovalConsumers::Registration::~Registration() { reset(); }

void ApprovalConsumers::Registration::reset() {
    if (count_) --*count_;
    count_.reset();
}

ApprovalConsumers::Registration ApprovalConsumers::add() { return Registration(count_); }

HookSessionTracker::HookSessionTracker(orvane::async::BroadcastSender<HookSessionEvent> events,
                                       std::unique_ptr<ToolApprovalPolicy> policy, Clock clock,
                                       std::chrono::milliseconds idle_time)
    : clock_(std::move(clock)), idle_time_(idle_time), events_(std::move(events)), policy_(std::move(policy)) {}

void HookSessionTracker::forget(SessionTable& table, SessionTable::iterator session) {
    HookSessionEvent ended;
    ended.kind = HookSessionEvent::Kind::ended;
    ended.key = session->first;
    table.erase(session);
    send(std::move(ended));
}

void HookSessionTracker::forget_stale(SessionTable& table) {
    const auto at = now();
    if (!last_sweep_ || at - *last_sweep_ >= idle_time_ / 30 || table.size() > kMaxHookSessions) {
        last_sweep_ = at;
        for (auto it = table.begin(); it != table.end();) {
            auto next = std::next(it);
            if (at - it->second.last_activity >= idle_time_) forget(table, it);
            it = next;
        }
    }
    // Past the bound: ended sessions first, those waiting for the user's answer last, and the one
    // heard from longest ago within each.
    const auto rank = [](const HookSession& s) {
        if (s.pending_request) return 2;
        return s.status == HookSessionStatus::ended ? 0 : 1;
    };
    while (table.size() > kMaxHookSessions) {
        auto first = table.begin();
        for (auto it = table.begin(); it != table.end(); ++it) {
            const int r = rank(it->second), first_r = rank(first->second);
            if (r != first_r ? r < first_r : it->second.last_activity < first->second.last_activity) first = it;
        }
        forget(table, first);
    }
}

void HookSessionTracker::register_session(SessionTable& table, const std::string& key, const BridgeEnvelope& envelope,
                                          HookSessionStatus status, bool announce_activity) {
    if (table.contains(key)) return;
    HookSession session;
    session.key = key;
    session.terminal_context = build_terminal_context(envelope);
    session.provider = envelope.provider;
    session.agent_process = envelope.agent_process;
    session.created_at = session.last_activity = now();
    session.status = status;
    HookSessionEvent started;
    started.kind = HookSessionEvent::Kind::started;
    started.snapshot = snapshot(session);
    started.event_type = envelope.event_type;
    started.key = key;
    table.emplace(key, std::move(session));
    send(std::move(started));
    if (announce_activity) emit_activity(key, session_activity_code(status));
}

bool is_approval_event(HookSessionEvent::Kind kind) {
    return kind == HookSessionEvent::Kind::tool_approval_pending || kind == HookSessionEvent::Kind::approval_withdrawn;
}

struct ApprovalQueue::State {
    mutable std::mutex mutex;
    std::deque<HookSessionEvent> unread;
    std::size_t unread_requests = 0;
    bool reader_gone = false;

    // Takes a copy of the event, or, for the withdrawal of a request still unread, drops the
    // request instead. False once the reader is gone.
    bool offer(const HookSessionEvent& event) {
        std::lock_guard lock(mutex);
        if (reader_gone) return false;
        if (event.kind == HookSessionEvent::Kind::approval_withdrawn) {
            auto request = std::find_if(unread.begin(), unread.end(), [&](const HookSessionEvent& queued) {
                return queued.kind == HookSessionEvent::Kind::tool_approval_pending &&
                       queued.envelope_id == event.envelope_id;
            });
            if (request != unread.end()) {
                unread.erase(request);
                --unread_requests;
                return true;
            }
        } else {
            ++unread_requests;
        }
        unread.push_back(event);
        return true;
    }
};

ApprovalQueue::ApprovalQueue(std::shared_ptr<State> state) : state_(std::move(state)) {}

ApprovalQueue::~ApprovalQueue() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->reader_gone = true;
    state_->unread.clear();
    state_->unread_requests = 0;
}

std::optional<HookSessionEvent> ApprovalQueue::take_through(std::uint64_t sequence) {
    std::lock_guard lock(state_->mutex);
    if (state_->unread.empty() || state_->unread.front().sequence > sequence) return std::nullopt;
    HookSessionEvent taken = std::move(state_->unread.front());
    state_->unread.pop_front();
    if (taken.kind == HookSessionEvent::Kind::tool_approval_pending) --state_->unread_requests;
    return taken;
}

std::size_t ApprovalQueue::unread_requests() const {
    std::lock_guard lock(state_->mutex);
    return state_->unread_requests;
}

void HookSessionTracker::send(HookSessionEvent event) {
    std::lock_guard lock(send_mutex_);
    event.sequence = next_sequence_++;
    if (is_approval_event(event.kind)) {
        // A queue whose reader is gone refuses the copy and leaves.
        std::erase_if(approval_queues_, [&](const auto& queue) { return !queue->offer(event); });
    }
    events_.send(std::move(event));
}

ApprovalQueue HookSessionTracker::subscribe_approvals() {
    auto state = std::make_shared<ApprovalQueue::State>();
    std::lock_guard lock(send_mutex_);
    approval_queues_.push_back(state);
    return ApprovalQueue(std::move(state));
}

bool HookSessionTracker::approvals_unread_full() {
    std::lock_guard lock(send_mutex_);
    return std::any_of(approval_queues_.begin(), approval_queues_.end(), [](const auto& queue) {
        std::lock_guard queue_lock(queue->mutex);
        return !queue->reader_gone && queue->unread_requests >= kMaxUnreadApprovals;
    });
}

void HookSessionTracker::set_status(HookSession& session, HookSessionStatus status) {
    if (session.waiting.empty()) {
        session.status = status;
        session.pending_tool.reset();
        session.pending_request.reset();
        return;
    }
    // A request still waits for the user: the session waits, and does this meanwhile.
    session.status = HookSessionStatus::waiting_approval;
    session.status_after = status;
    session.pending_tool = session.waiting.back().tool;
    session.pending_request = session.waiting.back().id;
}

void HookSessionTracker::announce_agent_gone(const std::string& key, HookSession& s) {
    // Its agent's process is gone, and every call of the session with it.
    s.waiting.clear();
    s.status = HookSessionStatus::ended;
    s.pending_tool.reset();
    s.pending_request.reset();
    emit_activity(key, 0);
    HookSessionEvent ended;
    ended.kind = HookSessionEvent::Kind::ended;
    ended.key = key;
    ended.snapshot = snapshot(s);
    // No hook of the agent's ended it, and its turn is nobody's: told as a notice, which shows the
    // session in no other state on its way out.
    ended.event_type = HookEventType::notification;
    send(std::move(ended));
}

bool HookSessionTracker::end_with_agent_gone(SessionTable& table, const std::string& key, const AgentProcess& agent) {
    auto it = table.find(key);
    if (it == table.end()) return false;
    HookSession& s = it->second;
    if (s.status == HookSessionStatus::ended || !s.waiting.empty() || s.agent_process != agent) return false;
    std::erase(s.processes, agent);
    if (!s.processes.empty()) {
        // Another process of the session is still there: the session goes on with it, and is
        // looked at by it next.
        s.agent_process = s.processes.back();
        return false;
    }
    s.last_activity = now();
    announce_agent_gone(key, s);
    return true;
}

void HookSessionTracker::settle_request(SessionTable& table, const std::string& key, Uuid id, RequestEnd end,
                                        const std::optional<AgentProcess>& process) {
    auto it = table.find(key);
    if (it == table.end()) return;
    HookSession& s = it->second;
    // A Codex helper agent's request: once it is answered the helper goes on, which the session
    // shows only while the main agent's turn runs.
    const bool codex_helper =
        s.provider.kind() == AgentProvider::Kind::codex &&
        std::any_of(s.waiting.begin(), s.waiting.end(), [&](const WaitingRequest& w) { return w.id == id && w.agent; });
    const auto before = std::erase_if(s.waiting, [&](const WaitingRequest& w) { return w.id == id; });
    if (before == 0 && end != RequestEnd::agent_gone) return;
    s.last_activity = now();
    if (end == RequestEnd::agent_gone) {
        if (process) std::erase(s.processes, *process);
        if (!process || s.processes.empty() || s.status == HookSessionStatus::ended) {
            announce_agent_gone(key, s);
            return;
        }
        // Only the asking process is gone (a second `claude --continue` killed): the session goes
        // on with the others, as they left it.
        s.agent_process = s.processes.back();
    }
    HookSessionStatus status = s.status_after;
    switch (end) {
        case RequestEnd::allowed:
        case RequestEnd::denied:
        case RequestEnd::answered_in_terminal: status = working_status(s, codex_helper); break;
        // The agent asks in its own terminal now: the session still waits, there.
        case RequestEnd::asked_in_terminal:
        case RequestEnd::expired: status = HookSessionStatus::waiting_approval; break;
        // Interrupted at its prompt: the agent's turn is over, and it waits for the next prompt.
        case RequestEnd::interrupted:
            status = HookSessionStatus::idle;
            s.main_turn = false;
            break;
        case RequestEnd::agent_left:
        case RequestEnd::agent_gone: break;
    }
    const HookSessionStatus was = s.status;
    const std::optional<Uuid> was_pending = s.pending_request;
    set_status(s, status);
    if (s.waiting.empty() && status == HookSessionStatus::waiting_approval) {
        // Waiting in the terminal, for no request of the program's.
        s.pending_tool.reset();
        s.pending_request.reset();
    }
    // Still waiting, but now in its terminal for none of the program's requests: told too.
    if (s.status == was && s.pending_request == was_pending) return;
    static constexpr std::string_view kStatusNames[] = {
        "idle", "resuming", "processing", "thinking", "waiting_approval", "waiting_input", "ended"};
    ORVANE_LOG_INFO(kHookSessionLog, "session follows its ended request session={} status={} program_request={}", key,
                    kStatusNames[static_cast<std::size_t>(s.status)], s.pending_request ? "waiting" : "none");
    HookSessionEvent event;
    event.kind = HookSessionEvent::Kind::updated;
    event.snapshot = snapshot(s);
    event.event_type = HookEventType::notification;
    event.key = key;
    send(std::move(event));
    emit_activity(key, session_activity_code(s.status));
}

void HookSessionTracker::emit_activity(const std::string& key, std::uint8_t code) {
    HookSessionEvent event;
    event.kind = HookSessionEvent::Kind::activity;
    event.key = key;
    event.activity = code;
    send(std::move(event));
}

}  // namespace quor::core
