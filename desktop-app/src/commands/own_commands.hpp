#pragma once

// The commands the dispatcher carries out itself, over managed states of other owners: the
// software remap's state for the pages, and switching transcription audio capture off.

#include "base/state_registry.hpp"
#include "commands/page_commands.hpp"

namespace orvane::commands {

// `registry` must hold the software remap state and the voice rows, and outlive the dispatcher.
void install_own_page_commands(PageCommandDispatcher& dispatcher, const StateRegistry& registry);

}  // namespace orvane::commands
