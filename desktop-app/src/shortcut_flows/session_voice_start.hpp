#pragma once

// A voice start aimed at a coding agent's session: before the turn records, the session is brought
// forward along a fixed order of routes (its WezTerm pane, its multiplexer pane, its iTerm2
// session, then the session's own location), and where the route can prove it, the answer carries
// the route the text is to be delivered along. Every step re-checks that the voice start that
// asked is still current.
//
// On this desktop a WezTerm pane has no input probe (it ends navigated only), an iTerm2 session
// cannot be reached, and a tmux pane is the route that ends ready.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "delivery/records.hpp"
#include "delivery/target_terminal.hpp"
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

struct SessionVoiceRoute {
    std::string provider;
    std::string session_id;
    std::string origin_key;
    std::string origin_scope;
    SessionVoiceMethod method = SessionVoiceMethod::Tmux;
    std::string integration_id;
    std::string generation;
    std::optional<std::string> terminal_target;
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

class SessionVoiceStart {
public:
    struct Parts {
        std::shared_ptr<delivery::TerminalTargets> terminals;
        // The session's own location (the last step), when nothing before it reached the session.
        std::shared_ptr<AgentSessionActivation> navigation;
    };
    explicit SessionVoiceStart(Parts parts) : parts_(std::move(parts)) {}

    // `current`: whether the voice start that asked is still the active one.
    asio::awaitable<SessionVoiceStartOutcome> start_voice_into_agent_session(std::function<bool()> current,
                                                                             SessionVoiceStartRequest request);

private:
    Parts parts_;
};

}  // namespace orvane::shortcut_flows
