#pragma once

// A voice start aimed at a coding agent's session: before the turn records, the session is brought
// forward along a fixed order of routes (its WezTerm pane, its multiplexer pane, its iTerm2
// session, then the session's own location), and where the route can prove it, the answer carries
// the route the text is to be delivered along. Every step re-checks that the voice start that
// asked is still current.
//
// On this desktop a terminal has no input probe (a WezTerm pane or a terminal deep link ends
// navigated only, after its readiness wait), an iTerm2 session cannot be reached, and a tmux pane
// or the agent's desktop application in front are the routes that end ready. A tmux pane is ready
// once its pane is selected and the terminal window that carries it is in front: the window of the
// terminal program its context names or, when the context names only tmux, the window of the
// terminal a tmux client of the pane's session runs in.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "delivery/records.hpp"
#include "base/runtime.hpp"
#include "delivery/target_terminal.hpp"
#include "orvane_desktop/desktop_primitives.hpp"
#include "platform/process_facts.hpp"
#include "shortcut_flows/flow_neighbours.hpp"

namespace orvane::shortcut_flows {

namespace asio = boost::asio;

enum class SessionVoiceMethod : std::uint8_t { Tmux, Cmux, ITerm2, WezTerm, ProviderApp, TerminalDeepLink, Process };
std::string_view session_voice_method_name(SessionVoiceMethod method);

struct SessionVoiceStartRequest {
    std::string provider;
    std::string session_id;
    std::string origin_key;
    std::string origin_scope;
};

// The start request of a shortcut action configured to speak into one agent session: the
// provider and session id as given, the source "configured:" followed directly by the action's
// id (nothing trimmed), the origin "configured".
SessionVoiceStartRequest configured_source_record(std::string provider, std::string session_id,
                                                  std::string_view action_id);

// How long a readiness wait reads, and how often; a desktop application counts as ready once it
// stayed in front this long.
inline constexpr std::chrono::milliseconds kSessionReadinessLimit{1500};
inline constexpr std::chrono::milliseconds kSessionReadinessPoll{100};
inline constexpr std::chrono::milliseconds kProviderAppSteady{250};
inline constexpr std::chrono::milliseconds kTerminalInputSteady{150};

struct SessionVoiceRoute {
    std::string provider;
    std::string session_id;
    std::string origin_key;
    std::string origin_scope;
    SessionVoiceMethod method = SessionVoiceMethod::Tmux;
    std::string integration_id;
    std::string generation;
    std::optional<std::string> terminal_target;
    // A terminal deep link: its integration and the link.
    std::optional<delivery::SessionDeepLinkRoute> deep_link;
    // The application the readiness wait saw ready (none for a multiplexer pane).
    std::optional<delivery::FocusedAppIdentity> focused_app;
    // The route the delivery takes the text along.
    delivery::SessionDeliveryRoute delivery_route;
};

namespace session_voice {
struct Ready {
    SessionVoiceRoute route;
};
struct NavigatedOnly {
    SessionVoiceMethod method;
};
struct SetupRequired {
    std::string integration_id;
    std::string display_name;
};
struct Unavailable {};
struct Cancelled {};
}  // namespace session_voice
using SessionVoiceStartOutcome =
    std::variant<session_voice::Ready, session_voice::NavigatedOnly, session_voice::SetupRequired,
                 session_voice::Unavailable, session_voice::Cancelled>;

// "codex" for Codex; "claude-code" for "claude", "claude-code" or "Claude Code" (case and the
// space aside); none for anything else.
std::optional<std::string> normalize_session_provider_id(std::string_view provider);

// The desktop's own window activation of an application, awaited: in the program it runs on the
// blocking pool, since it walks the windows and asks the window manager.
using CarrierActivation =
    std::function<asio::awaitable<desktop::FocusResult<std::string>>(desktop::DesktopAppIdentity)>;

// `activate` run on the runtime's blocking pool; a job that throws rethrows in the awaiting task.
CarrierActivation carrier_activation_on_blocking_pool(
    Runtime& runtime, std::function<desktop::FocusResult<std::string>(const desktop::DesktopAppIdentity&)> activate);

// Brings forward the terminal window that carries a tmux target's pane; none when it came to the
// front, else the error text. In the program it runs on the blocking pool: it runs tmux, reads
// the processes and asks the window manager.
using PaneCarrierActivation = std::function<asio::awaitable<std::optional<std::string>>(delivery::TerminalTarget)>;

// `activate` run on the runtime's blocking pool; a job that throws rethrows in the awaiting task.
PaneCarrierActivation pane_carrier_activation_on_blocking_pool(
    Runtime& runtime, std::function<std::optional<std::string>(const delivery::TerminalTarget&)> activate);

// Blocking. The window of the terminal a tmux client of the pane's session runs in, brought
// forward: the clients in `terminals`' order (the most recently active first), each client's
// process and then its ancestors, nearest first, up to this program's own process; the first of
// them that owns a window wins. None when it came forward; else why not (no client attached, no
// window among them, tmux or the window manager failed).
std::optional<std::string> activate_pane_client_window(delivery::TerminalTargets& terminals,
                                                       const delivery::TerminalTarget& target,
                                                       const platform::ProcessFactsReader& processes,
                                                       desktop::DesktopPrimitives& desktop);

// The terminal application that carries a session, as its context names it: the terminal
// program (an executable name) and the bundle id, each trimmed; none when it names neither. A
// terminal program of "tmux" (what a tmux pane reports) names no terminal.
std::optional<desktop::DesktopAppIdentity> carrier_application(const quor::core::TerminalContext& context);

// Brings the session's carrier to the front. None when it was brought forward; otherwise the
// activation's error text, or "join carrier activation: " and the failure when the activation
// task itself failed. A context that names only tmux has its pane's client terminal brought
// forward through `activate_pane`, its failures being errors too. A context that names no
// terminal at all asks for the client terminal as well, but is never an error: the pane alone
// carries the delivery.
asio::awaitable<std::optional<std::string>> ensure_carrier_visible(quor::core::TerminalContext context,
                                                                   std::optional<delivery::TerminalTarget> pane,
                                                                   const CarrierActivation& activate,
                                                                   const PaneCarrierActivation& activate_pane);

// Activates a session's WezTerm pane and brings WezTerm's window forward (the terminals'
// `activate_wezterm_pane`), awaited: pane id and socket as the session's context names them.
using WezTermPaneActivation =
    std::function<asio::awaitable<Result<void>>(std::string pane_id, std::optional<std::string> socket)>;

// The terminals' activation, on their own copies of the pane id and socket, run on the runtime's
// blocking pool; a job that throws rethrows in the awaiting task.
WezTermPaneActivation wezterm_pane_activation_on_blocking_pool(Runtime& runtime,
                                                               std::shared_ptr<delivery::TerminalTargets> terminals);

class SessionVoiceStart {
public:
    struct Parts {
        std::shared_ptr<delivery::TerminalTargets> terminals;
        // The session's own location (the last step), when nothing before it reached the session.
        std::shared_ptr<AgentSessionActivation> navigation;
        // Opens a link with the schemes of the named terminal integration or agent client only;
        // false when it was refused or not opened. Absent: the link steps are passed over.
        std::function<bool(const std::string& owner, const std::string& link)> open_link;
        // The pause between two readings of a readiness wait.
        std::function<asio::awaitable<void>(std::chrono::milliseconds)> sleep;
        // Brings a tmux pane's terminal window to the front. Absent: a context that names its
        // terminal ends the pane's start navigated only.
        CarrierActivation activate_carrier;
        // The same for a context that names only tmux: the window of a client's terminal.
        // Absent: such a context ends the pane's start navigated only.
        PaneCarrierActivation activate_pane_carrier;
        // Brings the session's WezTerm pane and its window forward. Absent: the terminals'
        // activation runs on the awaiting thread (tests).
        WezTermPaneActivation activate_wezterm_pane;
    };
    explicit SessionVoiceStart(Parts parts) : parts_(std::move(parts)) {}

    // `current`: whether the voice start that asked is still the active one.
    asio::awaitable<SessionVoiceStartOutcome> start_voice_into_agent_session(std::function<bool()> current,
                                                                             SessionVoiceStartRequest request);

private:
    // The WezTerm activation awaited; a task that failed answers "join WezTerm activation: " and
    // the failure.
    asio::awaitable<Result<void>> activate_wezterm(std::string pane_id, std::optional<std::string> socket);
    enum class ReadinessEnd : std::uint8_t { Ready, TimedOut, Cancelled };
    struct Readiness {
        ReadinessEnd end = ReadinessEnd::TimedOut;
        std::optional<delivery::FocusedAppIdentity> seen;
    };
    // Reads `read` every poll for at most the limit: ready once `matches` held for `steady`,
    // cancelled at the first reading that finds the start no longer current.
    asio::awaitable<Readiness> wait_until_ready(const std::function<bool()>& current,
                                                std::function<Result<delivery::FocusedAppIdentity>()> read,
                                                std::function<bool(const delivery::FocusedAppIdentity&)> matches,
                                                std::chrono::milliseconds steady, std::string timed_out_line);
    Parts parts_;
};

}  // namespace orvane::shortcut_flows
