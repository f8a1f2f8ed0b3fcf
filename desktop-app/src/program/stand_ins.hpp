#pragma once

// The program's stand-ins: one named stand-in for each neighbour whose module has not been built
// yet, all here, so this file is the list of what the program does not do yet. Each answers as a
// program without that module must (a refusal with its reason, or nothing to report) and keeps
// nothing of the user's.
//
//   stand-in                  until the program has
//   (none: every neighbour the program takes has its module)

#include <functional>
#include <memory>

#include "local_agent/local_agent_domain.hpp"
#include "delivery/neighbours.hpp"
#include "voice_input/seams.hpp"
#include "delivery/target_route_choice.hpp"
#include "shortcut/voice_seams.hpp"
#include "shortcut_flows/flow_neighbours.hpp"
#include "shortcut_flows/flow_runner.hpp"
