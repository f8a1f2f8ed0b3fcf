#include "agent_runtime/agent_session_identity.hpp"

#include <algorithm>
#include <optional>

#include "agent_runtime/agent_sessions_domain.hpp"
#include "base/utf8.hpp"
#include "quor_pallo_core/hook_daemon.hpp"

namespace orvane::agent_runtime {

namespace {

std::string without_prefix(std::string text, std::string_view prefix) {
    if (text.starts_with(prefix)) text.erase(0, prefix.size());
    return text;
}

// Newer first; a session without an update time after every one with it.
std::weak_ordering newer_update_first(const std::optional<std::int64_t>& a, const std::optional<std::int64_t>& b) {
    if (a.has_value() != b.has_value()) return a ? std::weak_ordering::less : std::weak_ordering::greater;
    if (!a || *a == *b) return std::weak_ordering::equivalent;
    return *a > *b ? std::weak_ordering::less : std::weak_ordering::greater;
}

}  // namespace

std::string provider_local_session_key(std::string_view provider, std::string_view session_id) {
    std::string id = utf8::trimmed(session_id);
    if (provider == "codex") {
        if (id.starts_with("claude:") || id.starts_with("claude-code:")) return id;
        return without_prefix(std::move(id), "codex:");
    }
    if (provider == "claude-code") {
        if (id.starts_with("codex:")) return id;
        if (id.starts_with("claude-code:")) return without_prefix(std::move(id), "claude-code:");
        return without_prefix(std::move(id), "claude:");
    }
    return id;
}

std::vector<std::string> collect_agent_session_aliases(const std::vector<quor::core::HookSession>& sessions) {
    std::vector<std::string> aliases;
    for (const auto& session : sessions) {
        if (session.status == quor::core::HookSessionStatus::ended) continue;
        const bool codex = session.provider.kind() == AgentProvider::Kind::codex;
        if (!codex && session.provider.kind() != AgentProvider::Kind::claude_code) continue;
        const std::string_view provider = codex ? "codex" : "claude-code";
        const auto key = normalize_provider_session_id(provider, session.key);
        if (!key) continue;
        const std::string& bare = *key;
        aliases.push_back(utf8::trimmed(session.key));
        aliases.push_back(bare);
        aliases.push_back(std::string(provider) + ":" + bare);
        if (!codex) aliases.push_back("claude:" + bare);
    }
    std::sort(aliases.begin(), aliases.end());
    aliases.erase(std::unique(aliases.begin(), aliases.end()), aliases.end());
    return aliases;
}

std::weak_ordering compare_activation_sessions(std::string_view provider, const UnifiedAgentSession& a,
                                               const UnifiedAgentSession& b) {
    const std::string key_a = provider_local_session_key(provider, a.session_id);
    const std::string key_b = provider_local_session_key(provider, b.session_id);
    const bool same_session = key_a == key_b;
    if (same_session && a.active != b.active) return a.active ? std::weak_ordering::less : std::weak_ordering::greater;
    if (auto by_update = newer_update_first(a.updated_at_unix_seconds, b.updated_at_unix_seconds); by_update != 0)
        return by_update;
    if (a.last_active != b.last_active)
        return a.last_active > b.last_active ? std::weak_ordering::less : std::weak_ordering::greater;
    if (!same_session) return key_a < key_b ? std::weak_ordering::less : std::weak_ordering::greater;
    if (a.session_id == b.session_id) return std::weak_ordering::equivalent;
    return a.session_id < b.session_id ? std::weak_ordering::less : std::weak_ordering::greater;
}

}  // namespace orvane::agent_runtime
