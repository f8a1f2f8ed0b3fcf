#include "delivery/target_deep_link.hpp"

#include "quor_pallo_core/agent.hpp"
#include "quor_pallo_core/interaction.hpp"

// Kept apart from the checks so that they can be built and fuzzed without the companion library.

namespace orvane::delivery {

std::expected<ValidatedAgentDesktopNavigation, std::string> validate_agent_desktop_navigation(
    std::string_view provider_name, const std::string& text) {
    if (is_blank_conversation_text(text)) return std::unexpected("conversation text cannot be empty");
    const auto provider = quor::core::AgentProvider::from_str(provider_name);
    return check_agent_desktop_navigation(
        provider_name, quor::core::agent_new_session_deep_link(provider, std::optional<std::string>(text)), text);
}

}  // namespace orvane::delivery
