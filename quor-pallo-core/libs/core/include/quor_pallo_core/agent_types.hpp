#pragma once

// What the connectors have in common: capabilities, application kinds, their one error type and
// session selection.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quor_pallo_core/agent.hpp"

namespace quor::core {

class AgentCapability {
public:
    enum class Kind {
        headless_process,
        app_server,
        configure_hooks,
        observe_sessions,
        query_quota,
        desktop_navigation,
        resume_session,
        custom
    };
    AgentCapability(Kind kind) : kind_(kind) {}  // NOLINT: enum values read naturally
    static AgentCapability custom(std::string text);

    Kind kind() const { return kind_; }
    std::string_view text() const;   // "query_quota", or the custom text
    std::string debug_name() const;  // QueryQuota, Custom("x")

    // Known variants compare by variant, custom ones by exact text; never across the two.
    friend bool operator==(const AgentCapability& a, const AgentCapability& b) {
        return a.kind_ == b.kind_ && (a.kind_ != Kind::custom || a.text_ == b.text_);
    }

private:
    Kind kind_;
    std::string text_;
};

struct CapabilityStatus {
    AgentCapability capability;
    bool available = false;
};

bool capability_list_contains(std::span<const AgentCapability> list, const AgentCapability& wanted);
const CapabilityStatus* find_capability_status(std::span<const CapabilityStatus> statuses,
                                               const AgentCapability& wanted);

struct AgentSurfaceKind {
    enum class Kind { cli, desktop, custom };
    Kind kind = Kind::cli;
    std::string custom_text;
    std::string_view text() const;
};

class ConnectorError {
public:
    enum class Kind {
        connection_failed,
        protocol,
        auth,
        transport,
        not_connected,
        timeout,
        io,
        session_spawn_failed,
        session_not_found,
        quota_unavailable,
        other
    };
    ConnectorError(Kind kind, std::string text = {}) : kind_(kind), text_(std::move(text)) {}
    Kind kind() const { return kind_; }
    // "connection failed: ...", "not connected", "quota unavailable: the current ...", ...
    std::string display() const;

private:
    Kind kind_;
    std::string text_;  // QuotaUnavailable carries a text only where its reason is not the usual one
};

struct SessionRef {
    std::string source_id;
    std::string session_id;
    AgentProvider provider;
};

struct SessionSelector {
    std::vector<AgentProvider> providers;  // empty: any
    std::vector<std::string> source_ids;   // empty: any
    std::optional<std::string> session_id;
    bool matches(const SessionRef& ref) const;
};

}  // namespace quor::core
