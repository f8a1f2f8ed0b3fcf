#pragma once

// From a session's terminal context to the terminal target it runs in: cmux first (macOS only,
// so here its fixed error), then the tmux pane the context names, then the terminal window of its
// process. Plus the checks of a context's advertised terminal integrations. Blocking (the tmux
// step lists panes).

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quor_pallo_core/hook_records.hpp"
#include "session_location/session_location_forms.hpp"
#include "session_location/terminal_programs.hpp"

namespace orvane::session_location {

inline constexpr std::string_view kCmuxOnlyOnMacos = "CMUX is only available on macOS.";

// An error text, no target, or a target.
using TargetResolution = std::expected<std::optional<SessionLocationTarget>, std::string>;

// "wezterm", "iterm2", "cmux" or "tmux" for an id that is one of them once trimmed and ASCII
// lower-cased; none otherwise.
std::optional<std::string> normalize_terminal_integration_id(std::string_view id);
// Some entry's normalised id is `kind` and it advertises the API integration.
bool has_terminal_api_integration(const std::vector<quor::core::TerminalIntegration>& integrations,
                                  std::string_view kind);
// The trimmed iTerm2 session of a context that advertises iTerm2's API integration.
std::optional<std::string> iterm2_api_session_id(const quor::core::TerminalContext& context);
bool iterm2_session_matches(std::string_view kind, std::string_view left, std::string_view right);

bool tmux_pane_matches_context(const TmuxPane& pane, const quor::core::TerminalContext& context);

// The tmux server a context names: its checked socket. An error when it names one that is not a
// socket of this user; none when it names none (the default server).
std::expected<std::optional<std::string>, std::string> context_tmux_socket(const TerminalMachine& machine,
                                                                           const quor::core::TerminalContext& context);

class TerminalTargetResolver {
public:
    TerminalTargetResolver(const TmuxDriver& tmux, const TerminalMachine& machine) : tmux_(tmux), machine_(machine) {}

    TargetResolution resolve(const quor::core::TerminalContext& context) const;
    TargetResolution resolve_cmux(const quor::core::TerminalContext& context) const;
    TargetResolution resolve_tmux(const quor::core::TerminalContext& context) const;
    TargetResolution resolve_terminal_app(const quor::core::TerminalContext& context) const;

private:
    const TmuxDriver& tmux_;
    const TerminalMachine& machine_;
};

// The tmux server of a resolved tmux target is the context's: kept beside the target.
struct ResolvedTerminal {
    SessionLocationTarget target;
    std::optional<std::string> tmux_socket;
};

}  // namespace orvane::session_location
