#pragma once

// The pages' three session commands: where a session runs, bring it forward, and type a reply
// into its pane. Each runs on the blocking pool (they start tmux, WezTerm or a link's handler,
// each bounded by the drivers' deadline) and answers when done.

#include <memory>

#include "base/runtime.hpp"
#include "surfaces/page_commands.hpp"

namespace orvane::session_location {

class SessionLocations;

void install_session_location_page_commands(surfaces::PageCommandDispatcher& dispatcher,
                                            std::shared_ptr<SessionLocations> locations, Runtime& runtime);

}  // namespace orvane::session_location
