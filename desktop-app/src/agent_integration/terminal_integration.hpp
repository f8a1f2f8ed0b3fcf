#pragma once

// The terminal control interfaces a session's exact pane can be selected through: a descriptor
// found by a terminal's name, and the pane target (a pane and, for some terminals, the socket of
// the server that owns it).

#include <optional>
#include <string>
#include <string_view>

#include "agent_integration/integration_forms.hpp"

namespace orvane::agent_integration {

// The built-in descriptor of the terminal named `name` (trimmed, ASCII case aside): "wezterm",
// "iterm2", "cmux" or "tmux"; none for any other name.
std::optional<TerminalApiIntegration> find_terminal_api_integration(std::string_view name);

struct TerminalPaneTarget {
    std::string pane;
    std::optional<std::string> socket;
    friend bool operator==(const TerminalPaneTarget&, const TerminalPaneTarget&) = default;
};

// A target when the trimmed pane is not empty; a blank socket is none.
std::optional<TerminalPaneTarget> terminal_pane_target(const std::optional<std::string>& pane,
                                                       const std::optional<std::string>& socket);
// "pane=<pane>;socket=<socket>", the socket empty when there is none.
std::string format_terminal_pane_target(const TerminalPaneTarget& target);

}  // namespace orvane::agent_integration
