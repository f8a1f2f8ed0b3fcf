#pragma once

// The pages' shortcut commands: capture of a new combination ("begin_shortcut_capture",
// "end_shortcut_capture"), the voice shortcut targets ("set_voice_shortcut_target",
// "remove_voice_shortcut_target") and the launcher buttons ("activate_launcher_voice_action"). They are "now" commands,
// so they run on the main thread, where the registry lives; the dispatcher has checked their arguments before they run.

#include <functional>
#include <memory>
#include <vector>

#include "surfaces/page_commands.hpp"
#include "shortcut/service.hpp"

namespace orvane::shortcut {

// `configured_actions` copies the saved shortcut actions (the translate button's language).
void install_shortcut_page_commands(surfaces::PageCommandDispatcher& dispatcher,
                                    std::shared_ptr<ShortcutService> service,
                                    std::function<std::vector<ShortcutAction>()> configured_actions);

}  // namespace orvane::shortcut
