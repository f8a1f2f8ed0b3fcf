#pragma once

// The pages' shortcut commands: capture of a new combination ("begin_shortcut_capture",
// "end_shortcut_capture") and the voice shortcut targets ("set_voice_shortcut_target",
// "remove_voice_shortcut_target"). Handlers run on the main thread, where the registry lives.

#include <memory>

#include "shell/command_bridge.hpp"
#include "shortcut/service.hpp"

namespace orvane::shortcut {

void install_shortcut_page_commands(shell::CommandBridge& bridge, std::shared_ptr<ShortcutService> service);

}  // namespace orvane::shortcut
