#include "agent_runtime/observed_sessions.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <variant>

#include "agent_integration/integration_settings.hpp"
#include "codex_runtime/codex_runtime_manager.hpp"
#include "quor_pallo_core/agent_session_event.hpp"

namespace orvane::agent_runtime {

namespace {

std::string trimmed_session_text(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n\v\f");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n\v\f");
    return std::string(text.substr(first, last - first + 1));
}

}  // namespace

std::optional<std::pair<std::string, std::string>> normalize_agent_session_key(std::string_view provider,
                                                                               std::string_view session_id) {
    auto canonical = agent_integration::normalize_coding_agent_provider_id(provider);
    if (!canonical) return std::nullopt;
    std::string id = trimmed_session_text(session_id);
    const auto strip = [&id](std::string_view prefix) {
        if (!id.starts_with(prefix)) return false;
        id.erase(0, prefix.size());
        return true;
    };
    if (*canonical == "codex") {
        if (id.starts_with("claude:") || id.starts_with("claude-code:")) return std::nullopt;
        strip("codex:");
    } else {
        if (id.starts_with("codex:")) return std::nullopt;
        if (!strip("claude-code:")) strip("claude:");
    }
    id = trimmed_session_text(id);
    if (id.empty()) return std::nullopt;
    return std::pair(std::move(*canonical), std::move(id));
}

bool ObservedAgentSessions::observe(std::string_view provider, std::string_view session_id,
                                    std::optional<ObservedPhase> phase,
                                    const std::optional<quor::core::TerminalContext>& terminal,
                                    std::int64_t now_unix_ms) {
    auto key = normalize_agent_session_key(provider, session_id);
    if (!key) return false;
    std::lock_guard lock(mutex_);
    if (sequence_ < std::numeric_limits<std::uint64_t>::max()) ++sequence_;
    auto [it, inserted] = sessions_.try_emplace(*key);
    ObservedAgentSession& session = it->second;
    if (inserted) {
        session.provider = key->first;
        session.session_id = key->second;
        session.first_sequence = sequence_;
        session.phase = phase.value_or(ObservedPhase::idle);
    } else if (phase) {
        session.phase = *phase;
    }
    session.reported_session_id = std::string(session_id);
    if (terminal) session.terminal_context = terminal;
    session.last_sequence = sequence_;
    session.last_seen_unix_ms = now_unix_ms;
    if (inserted) evict_locked();
    return true;
}

void ObservedAgentSessions::evict_locked() {
    if (sessions_.size() > kObservedEndedEvictionThreshold) {
        std::vector<decltype(sessions_)::iterator> ended;
        for (auto it = sessions_.begin(); it != sessions_.end(); ++it)
            if (it->second.phase == ObservedPhase::ended) ended.push_back(it);
        std::sort(ended.begin(), ended.end(),
                  [](const auto& a, const auto& b) { return a->second.last_sequence < b->second.last_sequence; });
        const std::size_t excess = sessions_.size() - kObservedEndedEvictionThreshold;
        for (std::size_t i = 0; i < ended.size() && i < excess; ++i) sessions_.erase(ended[i]);
    }
    while (sessions_.size() > kObservedSessionCap) {
        auto oldest = std::min_element(sessions_.begin(), sessions_.end(), [](const auto& a, const auto& b) {
            return a.second.last_sequence < b.second.last_sequence;
        });
        sessions_.erase(oldest);
    }
}

bool ObservedAgentSessions::set_terminal(std::string_view provider, std::string_view session_id,
                                         const quor::core::TerminalContext& terminal) {
    auto key = normalize_agent_session_key(provider, session_id);
    if (!key) return false;
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(*key);
    if (it == sessions_.end() || it->second.terminal_context == terminal) return false;
    it->second.terminal_context = terminal;
    return true;
}

bool ObservedAgentSessions::forget(std::string_view provider, std::string_view session_id) {
    auto key = normalize_agent_session_key(provider, session_id);
    if (!key) return false;
    std::lock_guard lock(mutex_);
    return sessions_.erase(*key) > 0;
}

std::vector<ObservedAgentSession> ObservedAgentSessions::snapshot() const {
    std::lock_guard lock(mutex_);
    std::vector<ObservedAgentSession> copy;
    copy.reserve(sessions_.size());
    for (const auto& [key, session] : sessions_) copy.push_back(session);
    return copy;
}

std::size_t ObservedAgentSessions::size() const {
    std::lock_guard lock(mutex_);
    return sessions_.size();
}

std::int64_t unix_now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

asio::awaitable<void> observe_codex_session_events(std::shared_ptr<codex_runtime::CodexRuntimeManager> manager,
                                                   std::shared_ptr<ObservedAgentSessions> observed,
                                                   std::function<void()> changed) {
    using Event = quor::core::AgentSessionEvent;
    auto events = manager->subscribe();
    for (;;) {
        auto received = co_await events.recv();
        if (!received) {
            if (received.error().code == async::AsyncErrc::lagged) continue;
            co_return;
        }
        std::optional<std::string> session;
        std::optional<ObservedPhase> phase;
        std::visit(
            [&](const auto& kind) {
                using T = std::decay_t<decltype(kind)>;
                if constexpr (std::is_same_v<T, Event::Status>) {
                    session = kind.session_id;
                    phase = kind.code == quor::core::kActivityBusy      ? ObservedPhase::processing
                            : kind.code == quor::core::kActivityPending ? ObservedPhase::waiting_approval
                                                                        : ObservedPhase::idle;
                } else if constexpr (std::is_same_v<T, Event::TurnCompleted>) {
                    session = kind.session_id;
                    phase = ObservedPhase::idle;
                } else if constexpr (std::is_same_v<T, Event::ToolStarted> ||
                                     std::is_same_v<T, Event::AssistantMessage>) {
                    session = kind.session_id;
                }
            },
            received->kind);
        if (session && observed->observe("codex", *session, phase, std::nullopt, unix_now_ms()) && changed) changed();
    }
}

}  // namespace orvane::agent_runtime
