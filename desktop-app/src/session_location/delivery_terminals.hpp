#pragma once

// The session locations as the delivery's session routes see them: where a session was bound,
// its terminal target, its links, and tmux and WezTerm run through the same checked drivers.

#include <functional>
#include <memory>

#include "delivery/target_terminal.hpp"

namespace orvane::session_location {

class SessionLocations;

// `frontmost` answers the application in front other than this program; without one the
// provider application's readiness never settles.
std::shared_ptr<delivery::TerminalTargets> make_delivery_terminal_targets(
    std::shared_ptr<SessionLocations> locations,
    std::function<Result<delivery::FocusedAppIdentity>()> frontmost = nullptr);

}  // namespace orvane::session_location
