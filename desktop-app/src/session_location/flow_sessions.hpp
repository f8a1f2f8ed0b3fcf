#pragma once

// The session locations as the shortcut flows reach them: opening an agent's session where the
// locations last saw it, and opening a session's link for a voice start into it.

#include <functional>
#include <memory>
#include <string>

#include "platform/app_launcher.hpp"
#include "shortcut_flows/flow_neighbours.hpp"

namespace orvane::session_location {

class SessionLocations;

// Opens an agent's session where `locations` last saw it.
std::shared_ptr<shortcut_flows::AgentSessionActivation> make_location_session_activation(
    std::shared_ptr<SessionLocations> locations);

// Opens a link of a session's owner (a terminal integration or an agent client) with that owner's
// own schemes only; false without a launcher.
std::function<bool(const std::string& owner, const std::string& link)> client_link_opener(
    std::shared_ptr<platform::AppLauncher> launcher);

}  // namespace orvane::session_location
