#pragma once

// The pages' shortcut commands: capture of a new combination ("begin_shortcut_capture",
// "end_shortcut_capture") and the voice shortcut targets ("set_voice_shortcut_target",
// "remove_voice_shortcut_target"). They are "now" commands, so they run on the main thread, where
// the registry lives; the dispatcher has checked their arguments before they run.

#include <memory>

#include "commands/page_commands.hpp"
#include "shortcut/service.hpp"

namespace orvane::shortcut {

void install_shortcut_page_commands(commands::PageCommandDispatcher& dispatcher,
                                    std::shared_ptr<ShortcutService> service);

}  // namespace orvane::shortcut
