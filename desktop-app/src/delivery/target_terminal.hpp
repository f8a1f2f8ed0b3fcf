#pragma once

// What the session routes ask of the terminals and agent sessions on this desktop: where a
// session was last seen, its terminal target, the agent's own links, the focus. The terminal and
// agent-session code fills this in; tmux and WezTerm are driven by argument lists only.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "delivery/records.hpp"
#include "quor_pallo_core/hook_records.hpp"

namespace orvane::delivery {

// What a WezTerm activation answers when its task itself failed (it threw or was abandoned),
// followed by the failure.
inline constexpr std::string_view kWezTermActivationJoinFailure = "join WezTerm activation: ";

// Where a session was bound; the context is absent when the binding lost it.
struct SessionBinding {
    std::optional<quor::core::TerminalContext> context;
};

enum class TerminalBackend : std::uint8_t { Tmux, TerminalApp, Cmux };

// A terminal a session runs in, as resolved now.
struct TerminalTarget {
    TerminalBackend backend = TerminalBackend::TerminalApp;
    std::optional<std::string> tmux_pane;    // "%3"
    std::optional<std::string> tmux_socket;  // the session's own tmux server
    std::optional<std::string> cmux_surface;
    std::optional<FocusedAppIdentity> app;  // the terminal application
    std::string json;                       // its record as the logs show it
    bool operator==(const TerminalTarget&) const = default;
};

// A tmux client attached to a session: the process the user's terminal window runs.
struct TmuxClient {
    std::uint32_t pid = 0;
    std::string tty;
    std::int64_t activity = 0;  // its last input, in seconds since the epoch
    bool operator==(const TmuxClient&) const = default;
};

// The agent's own link into a session, and the link of a terminal integration.
struct SessionNavigation {
    std::string client_id;
    std::string deep_link;
};
struct SessionDeepLinkRoute {
    std::string integration_id;
    std::string deep_link;
};

class TerminalTargets {
public:
    virtual ~TerminalTargets() = default;
    virtual std::optional<SessionBinding> resolve_session_location_route(const std::string& provider_id,
                                                                         const std::string& session_id) = 0;
    // The context advertises the integration `surface_id` with its delivery capability.
    virtual bool find_terminal_entry_with_flag(const quor::core::TerminalContext& context,
                                               const std::string& surface_id) = 0;
    virtual bool is_agent_surface_enabled(const std::string& surface_id) = 0;
    virtual std::expected<std::optional<TerminalTarget>, std::string> resolve_session_terminal_target(
        const std::string& provider_id, const std::string& session_id) = 0;
    virtual Result<void> activate_terminal_target(const TerminalTarget& target) = 0;
    // Runs tmux with these arguments against `socket` (the default server when absent).
    virtual Result<void> run_tmux(const std::optional<std::string>& socket, const std::vector<std::string>& args) = 0;
    // The clients attached to the session of a tmux target's pane, on the target's own server, the
    // most recently active first; an empty list when none is attached.
    virtual Result<std::vector<TmuxClient>> tmux_pane_clients(const TerminalTarget& target) = 0;
    // Activates the WezTerm pane `pane_id` on the server at `socket` (WezTerm's default server
    // when absent) and then brings WezTerm's window to the front. An invalid pane id, a failing
    // `wezterm cli` or a window that did not come forward is the error. Blocking: it waits for
    // WezTerm and the window manager.
    virtual Result<void> activate_wezterm_pane(const std::string& pane_id,
                                               const std::optional<std::string>& socket) = 0;
    virtual std::optional<SessionNavigation> find_agent_session_record(const std::string& provider_id,
                                                                       const std::string& session_id) = 0;
    virtual std::optional<SessionDeepLinkRoute> first_matching_session_route(const std::string& provider_id,
                                                                             const std::string& session_id) = 0;
    virtual std::optional<std::string> find_iterm2_session_entry(const quor::core::TerminalContext& context) = 0;
    // The route generation of a surface and a pane identity, as recorded at capture.
    virtual std::string hash_terminal_key_pair(const std::string& first, const std::string& second) = 0;
    // The application whose text input has the focus, when the terminal can tell.
    virtual Result<FocusedAppIdentity> probe_terminal_focused_input() = 0;
    virtual Result<FocusedAppIdentity> frontmost_app_excluding_self() = 0;
};

}  // namespace orvane::delivery
