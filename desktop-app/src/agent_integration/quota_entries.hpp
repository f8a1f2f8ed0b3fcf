#pragma once

// The per-agent entries of the quota overview: how much of each coding agent's usage allowance is
// left, made from a probe's usage snapshot, from the last good entry when a probe fails, or
// marked off when the user switched the agent off. Their JSON form is the one the quota overview
// answers: camelCase, every member written, absent optionals as null.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/describe/class.hpp>
#include <boost/describe/enum.hpp>

#include "base/json/record.hpp"
#include "quor_pallo_core/quota.hpp"
#include "settings_store/settings_store.hpp"

namespace orvane::agent_integration {

enum class AgentQuotaStatus : std::uint8_t { disabled, ready, empty, unavailable };
enum class AgentQuotaUnavailableReason : std::uint8_t {
    not_installed,
    snapshot_missing,
    unsupported_authentication,
    probe_failed
};
BOOST_DESCRIBE_ENUM(AgentQuotaStatus, disabled, ready, empty, unavailable)
BOOST_DESCRIBE_ENUM(AgentQuotaUnavailableReason, not_installed, snapshot_missing, unsupported_authentication,
                    probe_failed)
orvane::json::EnumSpec json_spec(const AgentQuotaStatus*);
orvane::json::EnumSpec json_spec(const AgentQuotaUnavailableReason*);

struct AgentQuotaIdentity {
    std::optional<std::string> email;
    std::optional<std::string> plan;
    std::optional<std::string> organization;
};
BOOST_DESCRIBE_STRUCT(AgentQuotaIdentity, (), (email, plan, organization))
orvane::json::RecordSpec json_spec(const AgentQuotaIdentity*);

struct AgentQuotaCredits {
    std::optional<double> remaining;
    std::optional<std::string> balance;
    bool has_credits = false;
    bool unlimited = false;
    std::optional<std::uint32_t> rate_limit_resets_available;
};
BOOST_DESCRIBE_STRUCT(AgentQuotaCredits, (), (remaining, balance, has_credits, unlimited, rate_limit_resets_available))
orvane::json::RecordSpec json_spec(const AgentQuotaCredits*);

struct AgentQuotaWindow {
    std::string id;
    std::string title;
    std::string kind;
    std::optional<double> used_percent;
    std::optional<double> remaining_percent;
    std::optional<std::uint32_t> window_minutes;
    std::optional<std::int64_t> resets_at_unix_seconds;
    std::optional<std::string> model;
    bool usage_known = false;
};
BOOST_DESCRIBE_STRUCT(AgentQuotaWindow, (),
                      (id, title, kind, used_percent, remaining_percent, window_minutes, resets_at_unix_seconds, model,
                       usage_known))
orvane::json::RecordSpec json_spec(const AgentQuotaWindow*);

struct AgentQuotaProvider {
    std::string provider;
    std::string display_name;
    bool enabled = false;
    AgentQuotaStatus status = AgentQuotaStatus::unavailable;
    std::optional<AgentQuotaUnavailableReason> unavailable_reason;
    std::optional<std::string> message;
    std::optional<std::string> source;
    std::optional<std::int64_t> updated_at_unix_seconds;
    std::optional<AgentQuotaIdentity> identity;
    std::optional<AgentQuotaCredits> credits;
    std::vector<AgentQuotaWindow> windows;
};
BOOST_DESCRIBE_STRUCT(AgentQuotaProvider, (),
                      (provider, display_name, enabled, status, unavailable_reason, message, source,
                       updated_at_unix_seconds, identity, credits, windows))
orvane::json::RecordSpec json_spec(const AgentQuotaProvider*);

// "Claude Code" for "claude-code", "Codex" for "codex", "Agent" for anything else (exact match).
std::string agent_quota_display_name(std::string_view provider);

AgentQuotaProvider new_agent_quota_provider_entry(std::string provider, bool enabled, AgentQuotaStatus status,
                                                  std::optional<AgentQuotaUnavailableReason> reason,
                                                  std::optional<std::string> message);
// A successful probe: "ready" with credits or a window, else "empty"; the source errors stay out.
AgentQuotaProvider agent_quota_provider_from_snapshot(std::string provider, const quor::core::QuotaSnapshot& snapshot);
AgentQuotaWindow agent_quota_window_from_quota_window(const quor::core::QuotaWindow& window);

struct CachedQuotaFallback {
    std::vector<AgentQuotaProvider> entries;
    std::vector<std::string> filled_from_cache;  // provider ids, in entry order
};
// A failed probe shows the last good figures, with the failure's own message.
CachedQuotaFallback apply_cached_agent_quota_fallback(std::vector<AgentQuotaProvider> fresh,
                                                      const std::optional<std::vector<AgentQuotaProvider>>& cached,
                                                      const std::vector<std::string>& excluded, bool fallback_on);

// Every entry whose provider the user switched off becomes "disabled" ("Agent provider is disabled").
std::vector<AgentQuotaProvider> mark_disabled_agent_quota_providers(
    const std::function<bool(std::string_view provider)>& provider_enabled, std::vector<AgentQuotaProvider> entries);
// The same, asking the stored integration settings.
std::vector<AgentQuotaProvider> mark_disabled_agent_quota_providers(const settings_store::SettingsStore& settings,
                                                                    std::vector<AgentQuotaProvider> entries);

// The JSON form of one entry.
std::string write_agent_quota_provider_json(const AgentQuotaProvider& entry);

}  // namespace orvane::agent_integration
