/*
 * Looks up a built-in terminal descriptor by name, and builds and prints the target that says
 * which pane to select. Both normalize or trim their input first and answer with nothing when no
 * usable name or pane is left.
 */
#include "agent_integration/terminal_integration.hpp"

#include "agent_integration/integration_settings.hpp"
#include "base/utf8.hpp"

namespace orvane::agent_integration {

std::optional<TerminalApiIntegration> find_terminal_api_integration(std::string_view name) {
    const auto id = normalize_terminal_integration_id(name);
    if (!id) return std::nullopt;
    // Searches the defaults and not the stored settings, so a terminal that was switched off is
    // still found here.
    for (auto& entry : default_agent_provider_integration_config().terminal_integrations)
        if (entry.integration_id == *id) return std::move(entry);
    return std::nullopt;
}

std::optional<TerminalPaneTarget> terminal_pane_target(const std::optional<std::string>& pane,
                                                       const std::optional<std::string>& socket) {
    if (!pane) return std::nullopt;
    std::string trimmed = utf8::trimmed(*pane);
    if (trimmed.empty()) return std::nullopt;
    TerminalPaneTarget target{std::move(trimmed), std::nullopt};
    if (socket) {
        // A pane " %3 " with a socket of blanks gives pane "%3" and no socket, printed as
        // "pane=%3;socket=".
        if (std::string s = utf8::trimmed(*socket); !s.empty()) target.socket = std::move(s);
    }
    return target;
}

std::string format_terminal_pane_target(const TerminalPaneTarget& target) {
    return "pane=" + target.pane + ";socket=" + target.socket.value_or("");
}

}  // namespace orvane::agent_integration
