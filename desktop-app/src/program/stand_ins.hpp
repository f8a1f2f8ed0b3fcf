#pragma once

// The program's stand-ins: one named stand-in for each neighbour whose module has not been built
// yet, all here, so this file is the list of what the program does not do yet. Each answers as a
// program without that module must (a refusal with its reason, or nothing to report) and keeps
// nothing of the user's.
//
//   stand-in                  until the program has
//   unsaved software remap    «Software remap and macros on X11»: the remap rules are kept in
//                             memory only and remap nothing, so no shortcut is set aside for them

#include <functional>
#include <memory>

#include "local_agent/local_agent_domain.hpp"
#include "delivery/neighbours.hpp"
#include "voice_input/seams.hpp"
#include "delivery/target_route_choice.hpp"
#include "shortcut/voice_seams.hpp"
#include "shortcut_flows/flow_neighbours.hpp"
#include "shortcut_flows/flow_runner.hpp"

namespace orvane::shortcut {
class SoftwareRemapRules;
}

namespace orvane::app {

// Software remap rules held in memory and never saved: none until the remap is built.
std::shared_ptr<shortcut::SoftwareRemapRules> make_unsaved_software_remap_rules();

}  // namespace orvane::app
