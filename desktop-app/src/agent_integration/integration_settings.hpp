#pragma once

// Which coding agents the program works with, on which of their surfaces (the command-line tool,
// the desktop application) and through which terminal control interfaces: one record in the
// settings file, brought into line with the built-in catalogue whenever it is read or written.
// Every check reads the file anew, so a change made by another process counts at once.

#include <optional>
#include <string>
#include <string_view>

#include "agent_integration/integration_forms.hpp"
#include "base/error.hpp"
#include "settings_store/settings_store.hpp"

namespace orvane::agent_integration {

// The built-in catalogue: two providers, four surfaces, four terminal integrations, all off.
AgentProviderIntegrationConfig default_agent_provider_integration_config();

// "claude", "claudecode", "claude-code" → "claude-code"; "codex" → "codex"; after trimming and
// lowering ASCII letters. Anything else: none.
std::optional<std::string> normalize_coding_agent_provider_id(std::string_view id);
// "cli" or "desktop", or none.
std::optional<std::string> normalize_agent_surface_kind(std::string_view surface);
// "cmux", "tmux", "iterm2" or "wezterm", or none.
std::optional<std::string> normalize_terminal_integration_id(std::string_view id);

// Catalogue texts restored, missing entries added (off), unknown ids dropped, and each provider on
// exactly when one of its surfaces is. A record from before surfaces existed keeps an enabled
// provider's command-line surface on.
AgentProviderIntegrationConfig normalize_agent_provider_integration_config(AgentProviderIntegrationConfig config);

// The stored record, normalised; the catalogue (all off) when nothing usable is stored.
AgentProviderIntegrationConfig load_agent_provider_integration_config(const settings_store::SettingsStore& settings);
// Stores the normalised form; the other settings stay. Errors are the settings writer's texts.
Result<void> save_agent_provider_integration_config(settings_store::SettingsStore& settings,
                                                    const AgentProviderIntegrationConfig& config);

bool is_agent_provider_enabled(const settings_store::SettingsStore& settings, std::string_view provider);
bool is_agent_surface_integration_enabled(const settings_store::SettingsStore& settings, std::string_view provider,
                                          std::string_view surface);
bool is_terminal_integration_enabled(const settings_store::SettingsStore& settings, std::string_view integration_id);

}  // namespace orvane::agent_integration
