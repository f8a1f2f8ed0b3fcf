/*
 * Gives the agent value types their text forms and their lookups. Capabilities, surface kinds and
 * connector errors share one pattern: a switch returns fixed words for the known kinds, while the
 * custom or catch-all kind breaks out and falls through to the text stored in the object. The
 * searches are linear and compare with the types' own equality, and a session selector combines
 * its optional filters so that a reference must pass each one that is set.
 */
#include "quor_pallo_core/agent_types.hpp"

#include <algorithm>

namespace quor::core {

AgentCapability AgentCapability::custom(std::string text) {
    AgentCapability capability(Kind::custom);
    capability.text_ = std::move(text);
    return capability;
}

// For a custom capability the view points into this object, so it must not outlive it; the fixed
// names are literals and have no such limit.
std::string_view AgentCapability::text() const {
    switch (kind_) {
        case Kind::headless_process: return "headless_process";
        case Kind::app_server: return "app_server";
        case Kind::configure_hooks: return "configure_hooks";
        case Kind::observe_sessions: return "observe_sessions";
        case Kind::query_quota: return "query_quota";
        case Kind::desktop_navigation: return "desktop_navigation";
        case Kind::resume_session: return "resume_session";
        case Kind::custom: break;
    }
    return text_;
}

// Custom text is inserted unescaped between the quotes: custom("x") gives Custom("x").
std::string AgentCapability::debug_name() const {
    switch (kind_) {
        case Kind::headless_process: return "HeadlessProcess";
        case Kind::app_server: return "AppServer";
        case Kind::configure_hooks: return "ConfigureHooks";
        case Kind::observe_sessions: return "ObserveSessions";
        case Kind::query_quota: return "QueryQuota";
        case Kind::desktop_navigation: return "DesktopNavigation";
        case Kind::resume_session: return "ResumeSession";
        case Kind::custom: break;
    }
    return "Custom(\"" + text_ + "\")";
}

bool capability_list_contains(std::span<const AgentCapability> list, const AgentCapability& wanted) {
    return std::find(list.begin(), list.end(), wanted) != list.end();
}

// The result points into the caller's span and is valid only as long as those elements are. With
// duplicates the first one wins; null means no entry.
const CapabilityStatus* find_capability_status(std::span<const CapabilityStatus> statuses,
                                               const AgentCapability& wanted) {
    for (const auto& status : statuses) {
        if (status.capability == wanted) return &status;
    }
    return nullptr;
}

std::string_view AgentSurfaceKind::text() const {
    switch (kind) {
        case Kind::cli: return "cli";
        case Kind::desktop: return "desktop";
        case Kind::custom: break;
    }
    return custom_text;
}

std::string ConnectorError::display() const {
    switch (kind_) {
        case Kind::connection_failed: return "connection failed: " + text_;
        case Kind::protocol: return "protocol error: " + text_;
        case Kind::auth: return "auth error: " + text_;
        case Kind::transport: return "transport error: " + text_;
        // This kind and timeout ignore text_, so a detail stored with them does not show up here.
        case Kind::not_connected: return "not connected";
        case Kind::timeout: return "timeout";
        case Kind::io: return "io error: " + text_;
        case Kind::session_spawn_failed: return "session spawn failed: " + text_;
        case Kind::session_not_found: return "session not found: " + text_;
        case Kind::quota_unavailable:
            // Why, where the connector knows more than the usual reason (an API-key sign-in).
            if (!text_.empty()) return "quota unavailable: " + text_;
            return "quota unavailable: the current authentication mode does not expose quota data";
        case Kind::other: break;
    }
    return text_;
}

// An empty list or an unset session id places no restriction. With source_ids {"a"} and the rest
// unset, a reference from source "a" matches whatever its provider or session; a default selector
// with nothing set matches any reference.
bool SessionSelector::matches(const SessionRef& ref) const {
    if (!providers.empty() && std::find(providers.begin(), providers.end(), ref.provider) == providers.end()) {
        return false;
    }
    if (!source_ids.empty() && std::find(source_ids.begin(), source_ids.end(), ref.source_id) == source_ids.end()) {
        return false;
    }
    return !session_id || *session_id == ref.session_id;
}

}  // namespace quor::core
