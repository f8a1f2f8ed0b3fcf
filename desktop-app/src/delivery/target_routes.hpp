#pragma once

// The session routes of a delivery: a result addressed to an agent session is checked against what
// was recorded when the turn started, its terminal or application is brought forward and awaited,
// or its text goes straight into a tmux pane. Blocking; waits sleep on the injected clock.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "delivery/records.hpp"
#include "delivery/target_terminal.hpp"
#include "orvane_desktop/app_focus.hpp"
#include "platform/app_launcher.hpp"

namespace orvane::delivery {

namespace route_exit {
struct DirectTarget {
    TerminalTarget target;
};
struct TerminalInputReady {
    FocusedAppIdentity identity;
    std::optional<FocusedTargetStability> stability;
};
struct ProviderAppReady {
    FocusedAppIdentity identity;
};
}  // namespace route_exit

using SessionRouteExit =
    std::variant<route_exit::DirectTarget, route_exit::TerminalInputReady, route_exit::ProviderAppReady>;

// A tmux pane id ("%" and digits) and a WezTerm pane id (digits); anything else is refused before
// a command is built.
bool is_valid_tmux_pane_id(std::string_view pane);
bool is_valid_wezterm_pane_id(std::string_view pane);

// The text of `send-keys -l --` as tmux must be given it. tmux reads an argument that ends in ";"
// as the end of its command and drops that ";" (and turns a final "\;" into ";"), so a text that
// ends in ";" gets a backslash before it, which tmux takes away again: the pane receives the text
// exactly as it was.
std::string tmux_literal_text_argument(std::string_view text);

// Why a text must not be typed into a terminal pane, or nothing when it may. A terminal takes a
// control character (Ctrl-C, Ctrl-D, ESC, DEL, a C1 code) as a key press even when it is typed
// literally, so a dictated or pasted reply holding one could end or steer the pane's program: only
// the line breaks LF and CR are typed. An empty text is refused too, so Enter is never pressed
// alone.
std::optional<std::string> terminal_typing_refusal(std::string_view text);

// The reason a WezTerm route no longer holds, if any.
std::optional<std::string> describe_wezterm_route_invalidation(const std::string& surface_id, bool surface_enabled,
                                                               bool capability_advertised,
                                                               const std::optional<WezTermIdentity>& recorded,
                                                               const std::optional<WezTermIdentity>& current,
                                                               const std::string& recorded_generation,
                                                               const std::string& current_generation);

std::optional<WezTermIdentity> wezterm_identity_from_context(const quor::core::TerminalContext& context);

// The application in front is the provider's desktop application.
bool provider_app_matches(const ProviderDesktopApp& app, const FocusedAppIdentity& observed);

class SessionRoutes {
public:
    SessionRoutes(TerminalTargets& terminals, platform::AppLauncher& launcher, desktop::FocusClock& clock)
        : terminals_(terminals), launcher_(launcher), clock_(clock) {}

    std::expected<SessionRouteExit, std::string> take_session_route(const SessionDeliveryRoute& route);
    // Types the text into the pane, then Enter.
    Result<void> inject_text_into_terminal_target(const TerminalTarget& target, const std::string& text);

private:
    std::expected<SessionRouteExit, std::string> direct(const DirectSessionRoute& route);
    std::expected<SessionRouteExit, std::string> provider_app(const ProviderAppSessionRoute& route);
    std::expected<SessionRouteExit, std::string> wezterm(const TerminalSessionRoute& route);
    std::expected<SessionRouteExit, std::string> terminal_deep_link(const TerminalSessionRoute& route);
    std::expected<SessionRouteExit, std::string> iterm2(const TerminalSessionRoute& route);
    std::expected<SessionRouteExit, std::string> terminal_ready(const TerminalSessionRoute& route);
    bool open_navigation_link(const std::string& client_id, const std::string& link);

    TerminalTargets& terminals_;
    platform::AppLauncher& launcher_;
    desktop::FocusClock& clock_;
};

}  // namespace orvane::delivery
