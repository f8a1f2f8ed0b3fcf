/*
 * Builds quota entries and passes lists of them through two adjustments: failed probes can be
 * filled from cached figures, and entries of switched-off providers are replaced by a bare
 * disabled entry. Both adjustments take the list by value and return it with the same length and
 * order. No state is kept between calls; the cached list and the provider switches come from the
 * caller or the settings store.
 */
#include "agent_integration/quota_entries.hpp"

#include <algorithm>

#include "agent_integration/integration_settings.hpp"
#include "base/json/record.hpp"

namespace orvane::agent_integration {

json::EnumSpec json_spec(const AgentQuotaStatus*) { return json::EnumSpec("AgentQuotaStatus"); }
json::EnumSpec json_spec(const AgentQuotaUnavailableReason*) { return json::EnumSpec("AgentQuotaUnavailableReason"); }
json::RecordSpec json_spec(const AgentQuotaIdentity*) { return json::RecordSpec("AgentQuotaIdentity").camel_case(); }
json::RecordSpec json_spec(const AgentQuotaCredits*) { return json::RecordSpec("AgentQuotaCredits").camel_case(); }
// The seconds are described as doubles in the schema; on the wire they stay integers.
json::RecordSpec json_spec(const AgentQuotaWindow*) {
    return json::RecordSpec("AgentQuotaWindow")
        .camel_case()
        .field("resets_at_unix_seconds", {.schema_as_double = true});
}
json::RecordSpec json_spec(const AgentQuotaProvider*) {
    return json::RecordSpec("AgentQuotaProvider")
        .camel_case()
        .field("updated_at_unix_seconds", {.schema_as_double = true});
}

// No trimming or lowering is done here, so "Claude" gives "Agent". Callers should pass the
// normalised id.
std::string agent_quota_display_name(std::string_view provider) {
    if (provider == "claude-code") return "Claude Code";
    if (provider == "codex") return "Codex";
    return "Agent";
}

AgentQuotaProvider new_agent_quota_provider_entry(std::string provider, bool enabled, AgentQuotaStatus status,
                                                  std::optional<AgentQuotaUnavailableReason> reason,
                                                  std::optional<std::string> message) {
    AgentQuotaProvider entry;
    // The name is looked up before the next line moves the provider string away.
    entry.display_name = agent_quota_display_name(provider);
    entry.provider = std::move(provider);
    entry.enabled = enabled;
    entry.status = status;
    entry.unavailable_reason = reason;
    entry.message = std::move(message);
    return entry;
}

// Optional figures are carried over as they are, so an absent percentage stays absent instead of
// turning into 0.
AgentQuotaWindow agent_quota_window_from_quota_window(const quor::core::QuotaWindow& window) {
    AgentQuotaWindow out;
    out.id = window.id;
    out.title = window.title;
    // The kind is an open name: any text is its own name; no text at all reads as a custom one.
    out.kind = window.kind.empty() ? "custom" : std::string(window.kind);
    out.used_percent = window.used_percent;
    out.remaining_percent = window.remaining_percent;
    out.window_minutes = window.window_minutes;
    out.resets_at_unix_seconds = window.resets_at_unix_seconds;
    out.model = window.model;
    out.usage_known = window.usage_known;
    return out;
}

AgentQuotaProvider agent_quota_provider_from_snapshot(std::string provider, const quor::core::QuotaSnapshot& snapshot) {
    // The "empty" status is provisional; it is settled at the end, once credits and windows have
    // been copied.
    AgentQuotaProvider entry =
        new_agent_quota_provider_entry(std::move(provider), true, AgentQuotaStatus::empty, std::nullopt, std::nullopt);
    // An empty source text is left as none, so it is written as null.
    if (!snapshot.source.empty()) entry.source = std::string(snapshot.source);
    entry.updated_at_unix_seconds = snapshot.updated_at_unix_seconds;
    if (snapshot.identity) {
        entry.identity =
            AgentQuotaIdentity{snapshot.identity->email, snapshot.identity->plan, snapshot.identity->organization};
    }
    if (snapshot.credits) {
        const auto& c = *snapshot.credits;
        entry.credits =
            AgentQuotaCredits{c.remaining, c.balance, c.has_credits, c.unlimited, c.rate_limit_resets_available};
    }
    for (const auto& window : snapshot.windows) entry.windows.push_back(agent_quota_window_from_quota_window(window));
    // The presence of credits is enough, whatever they say: a snapshot with a zero balance and no
    // windows is still "ready".
    entry.status = entry.credits || !entry.windows.empty() ? AgentQuotaStatus::ready : AgentQuotaStatus::empty;
    return entry;
}

// Replaces an entry when its probe failed and the cache holds usable figures for the same
// provider. If codex failed with the message "timeout" and its cached entry is ready with one
// window, the result is ready, shows that window, keeps "timeout", and "codex" is listed in
// filled_from_cache.
CachedQuotaFallback apply_cached_agent_quota_fallback(std::vector<AgentQuotaProvider> fresh,
                                                      const std::optional<std::vector<AgentQuotaProvider>>& cached,
                                                      const std::vector<std::string>& excluded, bool fallback_on) {
    CachedQuotaFallback out;
    if (!fallback_on || !cached) {
        out.entries = std::move(fresh);
        return out;
    }
    for (auto& entry : fresh) {
        // Other reasons, such as not_installed, describe a lasting state that old figures would
        // hide, so those entries stay as they are.
        if (!entry.enabled || entry.status != AgentQuotaStatus::unavailable ||
            entry.unavailable_reason != AgentQuotaUnavailableReason::probe_failed) {
            continue;
        }
        // The comparison is exact, so excluded ids must be spelled as in the entries.
        if (std::find(excluded.begin(), excluded.end(), entry.provider) != excluded.end()) continue;
        auto good = std::find_if(cached->begin(), cached->end(),
                                 [&](const AgentQuotaProvider& c) { return c.provider == entry.provider; });
        // Only the first cached entry for the provider is considered. It must be enabled, ready
        // and carry credits or a window; otherwise the failure stays visible.
        if (good == cached->end() || !good->enabled || good->status != AgentQuotaStatus::ready ||
            (!good->credits && good->windows.empty())) {
            continue;
        }
        // The message is taken out first because the next line overwrites the whole entry,
        // including its update time, which becomes that of the cached figures.
        std::optional<std::string> message = std::move(entry.message);
        entry = *good;
        entry.message = std::move(message);
        out.filled_from_cache.push_back(entry.provider);
    }
    out.entries = std::move(fresh);
    return out;
}

std::vector<AgentQuotaProvider> mark_disabled_agent_quota_providers(
    const std::function<bool(std::string_view provider)>& provider_enabled, std::vector<AgentQuotaProvider> entries) {
    for (auto& entry : entries) {
        if (provider_enabled(entry.provider)) continue;
        // The provider id is copied into the call before the entry is assigned, so replacing the
        // entry from its own id works. Figures, identity and source are dropped.
        entry = new_agent_quota_provider_entry(entry.provider, false, AgentQuotaStatus::disabled, std::nullopt,
                                               std::string("Agent provider is disabled"));
    }
    return entries;
}

std::vector<AgentQuotaProvider> mark_disabled_agent_quota_providers(const settings_store::SettingsStore& settings,
                                                                    std::vector<AgentQuotaProvider> entries) {
    // The settings are asked once per entry, so a switch changed midway can affect later entries
    // but not earlier ones. An id that does not normalise counts as off, and its entry becomes
    // disabled.
    return mark_disabled_agent_quota_providers(
        [&settings](std::string_view provider) { return is_agent_provider_enabled(settings, provider); },
        std::move(entries));
}

std::string write_agent_quota_provider_json(const AgentQuotaProvider& entry) { return json::to_text(entry); }

}  // namespace orvane::agent_integration
