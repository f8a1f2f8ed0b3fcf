#pragma once

// Links into coding agents' desktop applications. Before a conversation link is opened it must be
// exactly the link the agent companion library builds for the provider: the provider's scheme,
// host and path, one query parameter holding the text, nothing else. Every link we hand to the
// system goes through the launcher with the schemes of its client only.

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "delivery/records.hpp"
#include "platform/app_launcher.hpp"
#include "quor_pallo_core/hook_records.hpp"

namespace orvane::delivery {

struct ValidatedAgentDesktopNavigation {
    quor::core::AgentNavigation navigation;
    ProviderDesktopApp provider_app;
    std::string text;
    bool operator==(const ValidatedAgentDesktopNavigation&) const = default;
};

inline constexpr std::string_view kPrefillFailed = "Agent Desktop conversation delivery failed before prefill";

// Empty once Unicode white space is trimmed away.
bool is_blank_conversation_text(std::string_view text);

// The desktop application behind a client id: Claude's and the Codex app.
std::optional<ProviderDesktopApp> provider_desktop_app_for_client(std::string_view client_id);

// Builds the navigation for `provider_name` and `text` with the agent companion library and
// checks it; the error is the first failed check's text.
std::expected<ValidatedAgentDesktopNavigation, std::string> validate_agent_desktop_navigation(
    std::string_view provider_name, const std::string& text);

// The checks after the library answered, on a navigation given from outside.
std::expected<ValidatedAgentDesktopNavigation, std::string> check_agent_desktop_navigation(
    std::string_view provider_name, const std::optional<quor::core::AgentNavigation>& navigation,
    const std::string& text);

// The schemes a client's links may use (lower case); empty for an unknown client.
std::set<std::string> deep_link_schemes_for_client(std::string_view client_id);

// Opens `link` through the launcher with the schemes of `client_id` only.
Result<void> open_client_link(platform::AppLauncher& launcher, std::string_view client_id, const std::string& link);

}  // namespace orvane::delivery
